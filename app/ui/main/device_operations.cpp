/*
 * Starts the model's operations for the pages, so that their handlers stay plain calls. Functions
 * that take a device id first look up the current record and do nothing when it is gone; those
 * given a record use it as it is. Where one call of the model is enough, its task goes straight to
 * model.run; where a result or several steps are involved, a small local coroutine is put around
 * it.
 */
#include "app/ui/main/device_operations.h"

#include "app/kit/model/app_model.h"

namespace marn::ui::main::device_ops {

using kit::model::AppModel;
using kit::protocol::TrustedDevice;

namespace {

// The device's current record, when it is still paired.
template <typename Act>
void onShownDevice(AppModel& model, const std::string& deviceId, Act act) {
  // act runs at once and at most once, so callers may capture their arguments by reference and
  // move from them. The record it gets lives only until act returns.
  if (std::optional<TrustedDevice> device = model.device(deviceId)) act(*device);
}

}  // namespace

void rename(AppModel& model, const std::string& deviceId, std::string typed) {
  onShownDevice(model, deviceId, [&](const TrustedDevice& d) { model.run(model.rename(d, std::move(typed))); });
}

void setReceivePolicy(AppModel& model, const std::string& deviceId, std::string policy) {
  onShownDevice(model, deviceId,
                [&](const TrustedDevice& d) { model.run(model.setReceivePolicy(std::move(policy), d)); });
}

void setReceiveFolder(AppModel& model, const std::string& deviceId, std::optional<std::string> folder) {
  onShownDevice(model, deviceId,
                [&](const TrustedDevice& d) { model.run(model.setReceiveFolder(std::move(folder), d)); });
}

void connect(AppModel& model, const std::string& deviceId) {
  onShownDevice(model, deviceId, [&](const TrustedDevice& d) { model.run(model.connect(d)); });
}

void cancelConnect(AppModel& model, const std::string& deviceId) {
  onShownDevice(model, deviceId, [&](const TrustedDevice& d) { model.run(model.cancelConnect(d)); });
}

void check(AppModel& model, const std::string& deviceId) {
  onShownDevice(model, deviceId, [&](const TrustedDevice& d) { model.run(model.check(d)); });
}

void removeAddress(AppModel& model, const std::string& deviceId, std::string address) {
  onShownDevice(model, deviceId,
                [&](const TrustedDevice& d) { model.run(model.removeAddress(std::move(address), d)); });
}

void pairAgain(AppModel& model, const std::string& deviceId) {
  // Called directly and not through model.run, unlike its neighbours.
  onShownDevice(model, deviceId, [&](const TrustedDevice& d) { model.pairAgain(d); });
}

void removeTrust(AppModel& model, const TrustedDevice& device) { model.run(model.removeTrust(device)); }

void cancelWaiting(AppModel& model, const TrustedDevice& device) { model.run(model.cancelWaiting(device)); }

void pair(AppModel& model, const kit::protocol::NearbyDevice& nearby) { model.run(model.pair(nearby)); }

void applyConnectionDetails(AppModel& model, std::string details) {
  // The lambda captures nothing and takes what it needs as parameters: those are kept in the
  // coroutine's frame, while captures would go with the lambda when this function returns. The
  // model is held by reference and must outlive the task.
  auto apply = [](AppModel& m, std::string text) -> AppModel::Task {
    (void)co_await m.applyConnectionDetails(std::move(text));
  };
  model.run(apply(model, std::move(details)));
}

void createInvitation(AppModel& model) {
  // The sheet opens before the daemon answers.
  auto invite = [](AppModel& m) -> AppModel::Task {
    m.addDevice();
    // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
    std::optional<std::vector<std::string>> addresses;
    co_await m.createInvitation(AppModel::invitationSeconds, std::move(addresses));
  };
  model.run(invite(model));
}

void addAddress(AppModel& model, const std::string& deviceId, std::string typed, std::function<void(bool)> done) {
  auto add = [](AppModel& m, TrustedDevice d, std::string text, std::function<void(bool)> then) -> AppModel::Task {
    // d came in by value, since the record that onShownDevice looked up may be gone once the task
    // has waited.
    const bool added = co_await m.addAddress(std::move(text), std::move(d));
    then(added);
  };
  // When the device is no longer paired, no task starts and done is not called.
  onShownDevice(model, deviceId,
                [&](const TrustedDevice& d) { model.run(add(model, d, std::move(typed), std::move(done))); });
}

void connectionDetails(AppModel& model, std::function<void(std::optional<std::string>)> done) {
  auto ask = [](AppModel& m, std::function<void(std::optional<std::string>)> then) -> AppModel::Task {
    then(co_await m.connectionDetails());
  };
  model.run(ask(model, std::move(done)));
}

}  // namespace marn::ui::main::device_ops

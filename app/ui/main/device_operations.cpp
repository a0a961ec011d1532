#include "app/ui/main/device_operations.h"

#include "app/kit/model/app_model.h"

namespace marn::ui::device_ops {

using kit::AppModel;
using kit::TrustedDevice;

void rename(AppModel& model, const TrustedDevice& device, std::string typed) {
  model.run(model.rename(device, std::move(typed)));
}

void setReceivePolicy(AppModel& model, const TrustedDevice& device, std::string policy) {
  model.run(model.setReceivePolicy(std::move(policy), device));
}

void setReceiveFolder(AppModel& model, const TrustedDevice& device, std::optional<std::string> folder) {
  model.run(model.setReceiveFolder(std::move(folder), device));
}

void removeTrust(AppModel& model, const TrustedDevice& device) { model.run(model.removeTrust(device)); }

void cancelWaiting(AppModel& model, const TrustedDevice& device) { model.run(model.cancelWaiting(device)); }

void pair(AppModel& model, const kit::NearbyDevice& nearby) { model.run(model.pair(nearby)); }

void connect(AppModel& model, const TrustedDevice& device) { model.run(model.connect(device)); }

void cancelConnect(AppModel& model, const TrustedDevice& device) { model.run(model.cancelConnect(device)); }

void check(AppModel& model, const TrustedDevice& device) { model.run(model.check(device)); }

void removeAddress(AppModel& model, const TrustedDevice& device, std::string address) {
  model.run(model.removeAddress(std::move(address), device));
}

void applyConnectionDetails(AppModel& model, std::string details) {
  auto apply = [](AppModel& m, std::string text) -> AppModel::Task {
    (void)co_await m.applyConnectionDetails(std::move(text));
  };
  model.run(apply(model, std::move(details)));
}

void createInvitation(AppModel& model) {
  // The sheet opens before the daemon answers.
  auto invite = [](AppModel& m) -> AppModel::Task {
    m.addDevice();
    co_await m.createInvitation(AppModel::invitationSeconds, std::nullopt);
  };
  model.run(invite(model));
}

void addAddress(AppModel& model, const TrustedDevice& device, std::string typed, std::function<void(bool)> done) {
  auto add = [](AppModel& m, TrustedDevice d, std::string text, std::function<void(bool)> then) -> AppModel::Task {
    const bool added = co_await m.addAddress(std::move(text), std::move(d));
    then(added);
  };
  model.run(add(model, device, std::move(typed), std::move(done)));
}

void connectionDetails(AppModel& model, std::function<void(std::optional<std::string>)> done) {
  auto ask = [](AppModel& m, std::function<void(std::optional<std::string>)> then) -> AppModel::Task {
    then(co_await m.connectionDetails());
  };
  model.run(ask(model, std::move(done)));
}

}  // namespace marn::ui::device_ops

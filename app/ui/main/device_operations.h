#pragma once
// The model operations the device pages start. Each runs as a task of the model and the page
// keeps no handle to it: what comes of it shows through the model's state. Kept apart from
// the widgets so that the operations' coroutines are compiled in this one place.
#include <functional>
#include <optional>
#include <string>

namespace marn::kit::model {
class AppModel;
}  // namespace marn::kit::model
namespace marn::kit::protocol {
struct NearbyDevice;
struct TrustedDevice;
}  // namespace marn::kit::protocol

namespace marn::ui::main::device_ops {

// On the device a page shows, by its id: its current record, and nothing at all when the
// device went meanwhile.
void rename(kit::model::AppModel& model, const std::string& deviceId, std::string typed);
void setReceivePolicy(kit::model::AppModel& model, const std::string& deviceId, std::string policy);
void setReceiveFolder(kit::model::AppModel& model, const std::string& deviceId, std::optional<std::string> folder);
void connect(kit::model::AppModel& model, const std::string& deviceId);
void cancelConnect(kit::model::AppModel& model, const std::string& deviceId);
void check(kit::model::AppModel& model, const std::string& deviceId);
void removeAddress(kit::model::AppModel& model, const std::string& deviceId, std::string address);
void pairAgain(kit::model::AppModel& model, const std::string& deviceId);

// On the record a question was asked about.
void removeTrust(kit::model::AppModel& model, const kit::protocol::TrustedDevice& device);
void cancelWaiting(kit::model::AppModel& model, const kit::protocol::TrustedDevice& device);
void pair(kit::model::AppModel& model, const kit::protocol::NearbyDevice& nearby);
void applyConnectionDetails(kit::model::AppModel& model, std::string details);
// Opens the pairing sheet, then asks for an invitation valid for ten minutes.
void createInvitation(kit::model::AppModel& model);

// These hand their result to `done` on the main thread once the model has it; `done` must
// check that whoever it writes to is still there.
void addAddress(kit::model::AppModel& model, const std::string& deviceId, std::string typed,
                std::function<void(bool added)> done);
void connectionDetails(kit::model::AppModel& model, std::function<void(std::optional<std::string> details)> done);

}  // namespace marn::ui::main::device_ops

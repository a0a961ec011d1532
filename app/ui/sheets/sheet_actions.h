#pragma once
// The sheets' operations that wait on the daemon, each started as one task of the model so
// that the widgets return at once and follow the outcome through the model. `done` runs when
// the operation returns, whatever its outcome: the steps clear their busy flags there.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/protocol/devices.h"
#include "app/kit/protocol/transfers.h"

namespace marn::kit::model {
class AppModel;
}  // namespace marn::kit::model

namespace marn::ui::sheets::sheet_actions {

using Done = std::function<void()>;

void cancelPairing(kit::model::AppModel& model);
void generateCode(kit::model::AppModel& model);
void turnOnNearby(kit::model::AppModel& model);
void pair(kit::model::AppModel& model, kit::protocol::NearbyDevice nearby);
void createInvitation(kit::model::AppModel& model, std::optional<std::vector<std::string>> addresses);
void submitInvitation(kit::model::AppModel& model, std::string typed, Done done);
void submitCode(kit::model::AppModel& model, std::string typed, Done done);
void useService(kit::model::AppModel& model, Done done);
void resetIdentity(kit::model::AppModel& model, bool keepDevices, Done done);
void answerRequest(kit::model::AppModel& model, bool approve);
void confirmCode(kit::model::AppModel& model, bool matches);

void declineOffer(kit::model::AppModel& model, kit::protocol::Offer offer);
// Accepts into `destination` (created first when missing; a failure is left to the daemon's
// own checks) and, when the settings name no download folder, makes it theirs.
void acceptOffer(kit::model::AppModel& model, kit::protocol::Offer offer, std::optional<std::string> destination,
                 std::optional<std::string> collisionRule);

}  // namespace marn::ui::sheets::sheet_actions

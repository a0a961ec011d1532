/*
 * Turns the model's awaitable operations into plain calls: each function builds a task and hands
 * it to model.run, and the result does not come back to the caller. Where a step passes a Done,
 * thenDone puts it behind the operation in the same task. Accepting an offer can make two
 * requests, the answer and then a settings change, and acceptThenKeepFolder keeps them in that
 * order.
 */
#include "app/ui/sheets/sheet_actions.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "app/kit/model/app_model.h"
#include "app/ui/sheets/receive_rules.h"

namespace marn::ui::sheets::sheet_actions {
namespace {

using Task = kit::model::AppModel::Task;

// Both parameters are held by value, so they live in the coroutine's frame while it waits;
// references to the caller's temporaries would dangle. An empty `done` is allowed and skipped.
Task thenDone(Task operation, Done done) {
  co_await std::move(operation);
  if (done) done();
}

Task acceptThenKeepFolder(kit::model::AppModel& model, kit::protocol::Offer offer, std::optional<std::string> destination,
                          std::optional<std::string> collisionRule) {
  // The offer and the rule are moved, but the destination is copied, because it is read again once
  // the answer has returned.
  co_await model.answer(std::move(offer), true, destination, std::move(collisionRule));
  // Read after the answer: the settings may have arrived meanwhile.
  if (!destination || !takesDownloadFolder(model.settings.get())) co_return;
  kit::protocol::SettingsChange change;
  // Reached only with a destination, so the dereference holds: without one the coroutine has
  // already returned.
  change.downloadDir = *destination;
  co_await model.update(std::move(change));
}

}  // namespace

void cancelPairing(kit::model::AppModel& model) { model.run(model.cancelPairing()); }
void generateCode(kit::model::AppModel& model) { model.run(model.generateCode()); }

void turnOnNearby(kit::model::AppModel& model) {
  kit::protocol::SettingsChange change;
  change.lanVisible = true;
  model.run(model.update(std::move(change)));
}

void pair(kit::model::AppModel& model, kit::protocol::NearbyDevice nearby) { model.run(model.pair(std::move(nearby))); }

void createInvitation(kit::model::AppModel& model, std::optional<std::vector<std::string>> addresses) {
  model.run(model.createInvitation(kit::model::AppModel::invitationSeconds, std::move(addresses)));
}

void submitInvitation(kit::model::AppModel& model, std::string typed, Done done) {
  model.run(thenDone(model.submitInvitation(std::move(typed)), std::move(done)));
}

void submitCode(kit::model::AppModel& model, std::string typed, Done done) {
  model.run(thenDone(model.submitCode(std::move(typed)), std::move(done)));
}

void useService(kit::model::AppModel& model, Done done) { model.run(thenDone(model.useService(), std::move(done))); }

void resetIdentity(kit::model::AppModel& model, bool keepDevices, Done done) {
  model.run(thenDone(model.confirmResetIdentity(keepDevices), std::move(done)));
}

void answerRequest(kit::model::AppModel& model, bool approve) { model.run(model.answerRequest(approve)); }
void confirmCode(kit::model::AppModel& model, bool matches) { model.run(model.confirmCode(matches)); }

void declineOffer(kit::model::AppModel& model, kit::protocol::Offer offer) {
  model.run(model.answer(std::move(offer), false, std::nullopt, std::nullopt));
}

void acceptOffer(kit::model::AppModel& model, kit::protocol::Offer offer, std::optional<std::string> destination,
                 std::optional<std::string> collisionRule) {
  if (destination) {
    std::error_code ignored;
    // The error_code overload does not throw on a filesystem failure, so the answer is still sent.
    // This has to come before the run below, which moves the destination away.
    std::filesystem::create_directories(*destination, ignored);
  }
  model.run(acceptThenKeepFolder(model, std::move(offer), std::move(destination), std::move(collisionRule)));
}

}  // namespace marn::ui::sheets::sheet_actions

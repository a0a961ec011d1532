// The pairing sheet in each of its steps, and the receive sheet for files and for a text.
#include "app/ui/sheets/pairing_sheet.h"
#include "app/ui/sheets/receive_sheet.h"
#include "tests/ui/support/screens.h"

namespace {

using Flow = marn::kit::model::PairingFlow;
using marn::ui::test::UiWorld;

// Jumps straight to a step by writing it into the model; the sheet is built afterwards and so
// opens there.
QWidget* pairing(UiWorld& world, Flow flow) {
  world.model().pairing.set(std::move(flow));
  return marn::ui::sheets::makePairingSheet(world.context());
}

// Reaches the request step through the model and the simulated service instead of writing the
// flow. The order matters: adding a device comes first, then the request, and the sheet is built
// only once the request has been settled.
QWidget* requested(UiWorld& world) {
  world.model().addDevice();
  world.settle();
  world.service().simulatePairingRequest("Ben's Laptop", "linux", "lan");
  world.settle();
  return marn::ui::sheets::makePairingSheet(world.context());
}

// Lets the first device offer a text or seven items, then opens the sheet on the result.
QWidget* receiving(UiWorld& world, bool text) {
  const std::string device = world.model().devices.get().front().deviceId;
  if (text) {
    world.service().simulateTextOffer(device, "The door code is 4711.");
  } else {
    world.service().simulateOffer(device, {"Holiday 2026", "IMG_2041.jpg", "IMG_2042.jpg", "notes.txt", "plan.pdf",
                                           "budget.ods", "map.png"},
                                  734003200);
  }
  // The offer has to be in the model before the last entry is read below; back() on an empty list
  // is not allowed.
  world.settle();
  // Set before the sheet is built, so the sheet is made with this preference already on.
  world.model().preferences().setAskCollision(true);
  return marn::ui::sheets::makeReceiveSheet(world.context(), world.model().offers.get().back());
}

}  // namespace

// Stops after adding a device, with no request simulated, so the sheet stays at the first step.
MARN_UI_SCREEN(pairing_choose, "pairing-choose") {
  world.model().addDevice();
  world.settle();
  return marn::ui::sheets::makePairingSheet(world.context());
}

MARN_UI_SCREEN(pairing_invitation, "pairing-invitation") {
  return pairing(world, {Flow::Invitation{"marn1.eyJhIjpbIjE5Mi4xNjguMS4yMDo0NzQ3MCIsIlsyMDAxOmRiODo6MzBdOjQ3NDcwIl0sImYiOiJJS1dCLU9EV0ItWFdONy0zTkNCIiwibiI6Ik9mZmljZSBQQyJ9",
                                          world.model().now() + 587}});
}

MARN_UI_SCREEN(pairing_paste, "pairing-paste") {
  return pairing(world, {Flow::Paste{"This is not an invitation or an address list."}});
}

MARN_UI_SCREEN(pairing_service_info, "pairing-service-info") {
  return pairing(world, {Flow::ServiceInfo{marn::kit::model::CodeAction::generate}});
}

MARN_UI_SCREEN(pairing_code, "pairing-code") {
  // The code expires 212.4 seconds after the model's present time, so the remaining time is the
  // same in each run.
  return pairing(world, {Flow::Code{"K7Q-42M", world.model().now() + 212.4, 300}});
}

// The expired step is set directly, so the clock need not be moved past a code's end.
MARN_UI_SCREEN(pairing_code_expired, "pairing-code-expired") { return pairing(world, {Flow::CodeExpired{}}); }

MARN_UI_SCREEN(pairing_enter_code, "pairing-enter-code") {
  // The time and the message have to agree: 60 seconds from now is the "1 minute" in the text.
  return pairing(world, {Flow::EnterCode{"Too many attempts. Try again in 1 minute.", world.model().now() + 60}});
}

MARN_UI_SCREEN(pairing_reset, "pairing-reset") { return pairing(world, {Flow::ResetIdentity{false}}); }

MARN_UI_SCREEN(pairing_reset_lost, "pairing-reset-lost") { return pairing(world, {Flow::ResetIdentity{true}}); }

MARN_UI_SCREEN(pairing_request, "pairing-request") { return requested(world); }

MARN_UI_SCREEN(pairing_verify, "pairing-verify") {
  // The initializers must follow the order in which the struct declares its fields. codeDisplay is
  // the same code with a blank after the third digit, 482915 as "482 915", and has to be changed
  // together with it.
  marn::kit::protocol::PairingVerify verify{.pairingId = "p1",
                                  .fingerprint = "ODWB-XWN7-3NCB-WJU2-ZLB7-ISOH-XIZD-IKWB",
                                  .peerName = "Ben's Laptop",
                                  .code = "482915",
                                  .codeDisplay = "482 915"};
  return pairing(world, {Flow::Verify{verify, world.model().now(), false}});
}

MARN_UI_SCREEN(pairing_verify_confirmed, "pairing-verify-confirmed") {
  // The fingerprint is left at its default here, and the flag below is true instead of false.
  marn::kit::protocol::PairingVerify verify{.pairingId = "p1", .peerName = "Ben's Laptop", .code = "482915", .codeDisplay = "482 915"};
  return pairing(world, {Flow::Verify{verify, world.model().now(), true}});
}

MARN_UI_SCREEN(pairing_waiting, "pairing-waiting") { return pairing(world, {Flow::Connecting{}}); }

MARN_UI_SCREEN(pairing_done, "pairing-done") {
  // Uses a device the model already knows, so at least one must exist.
  return pairing(world, {Flow::Done{world.model().devices.get().front()}});
}

MARN_UI_SCREEN(pairing_failed, "pairing-failed") {
  return pairing(world, {Flow::Failed{"Pairing failed", "\"Ben's Laptop\" did not answer in time."}});
}

MARN_UI_SCREEN(pairing_service_off, "pairing-service-off") { return pairing(world, {Flow::ServiceOff{}}); }

MARN_UI_SCREEN(receive_files, "receive-files") { return receiving(world, false); }

// Shares its whole path with receive_files; the flag only selects which offer is simulated.
MARN_UI_SCREEN(receive_text, "receive-text") { return receiving(world, true); }

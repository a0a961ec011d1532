// The pairing and guest sheets as a user meets them: each opened at its first step, shown,
// and then moved on by the flow while open, photographed after the last step change.
#include <QPlainTextEdit>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/sheet.h"
#include "app/ui/sheets/guest_sheet.h"
#include "app/ui/sheets/pairing_sheet.h"
#include "app/ui/sheets/receive_sheet.h"
#include "tests/ui/support/guest_steps.h"
#include "tests/ui/support/screens.h"

namespace {

using Flow = marn::kit::model::PairingFlow;
using marn::kit::model::GuestFlow;
using marn::kit::strings::L10n;
using marn::ui::test::UiWorld;

// The pairing sheet shown at its first step, as Add Device opens it.
QWidget* shownPairing(UiWorld& world) {
  world.model().addDevice();
  world.settle();
  QWidget* sheet = marn::ui::sheets::makePairingSheet(world.context());
  sheet->show();
  world.settle();
  return sheet;
}

QWidget* shownGuest(UiWorld& world) {
  world.model().guestTransfer();
  QWidget* sheet = marn::ui::sheets::makeGuestSheet(world.context());
  sheet->show();
  world.settle();
  return sheet;
}

// A request approved: its sheet moved from the first step through the request to the code.
QWidget* toVerify(UiWorld& world, std::string* id) {
  QWidget* sheet = shownPairing(world);
  *id = world.service().simulatePairingRequest("Ben's Laptop", "linux", "lan");
  world.settle();
  world.run(world.model().answerRequest(true));
  return sheet;
}

}  // namespace

MARN_UI_SCREEN(pairing_changed_request, "pairing-changed-request") {
  QWidget* sheet = shownPairing(world);
  world.service().simulatePairingRequest("Ben's Laptop", "linux", "lan");
  world.settle();
  return sheet;
}

MARN_UI_SCREEN(pairing_changed_verify, "pairing-changed-verify") {
  std::string id;
  return toVerify(world, &id);
}

MARN_UI_SCREEN(pairing_changed_done, "pairing-changed-done") {
  std::string id;
  QWidget* sheet = toVerify(world, &id);
  world.run(world.model().confirmCode(true));
  world.service().simulatePeerConfirmed(id);
  world.settle();
  return sheet;
}

MARN_UI_SCREEN(pairing_changed_invitation, "pairing-changed-invitation") {
  QWidget* sheet = shownPairing(world);
  world.run(world.model().createInvitation(marn::kit::model::AppModel::invitationSeconds, std::nullopt));
  return sheet;
}

MARN_UI_SCREEN(pairing_changed_code, "pairing-changed-code") {
  QWidget* sheet = shownPairing(world);
  world.run(world.model().generateCode());
  if (world.model().pairing.get()->get<Flow::ServiceInfo>()) world.run(world.model().useService());
  return sheet;
}

MARN_UI_SCREEN(pairing_changed_code_expired, "pairing-changed-code-expired") {
  QWidget* sheet = shownPairing(world);
  world.run(world.model().generateCode());
  if (world.model().pairing.get()->get<Flow::ServiceInfo>()) world.run(world.model().useService());
  world.advance(world.model().pairing.get()->get<Flow::Code>()->expires - world.model().now() + 4);
  world.model().tick();
  world.settle();
  return sheet;
}

// The window for requests ran out while the first step stayed open: its Wait Again line.
MARN_UI_SCREEN(pairing_changed_not_waiting, "pairing-changed-not-waiting") {
  QWidget* sheet = shownPairing(world);
  world.model().pairingOpenUntil.set(world.model().now() - 1);
  world.settle();
  return sheet;
}

MARN_UI_SCREEN(pairing_changed_not_paired, "pairing-changed-failed") {
  QWidget* sheet = shownPairing(world);
  world.model().pairing.set(Flow{Flow::Failed{L10n::pairFailedTitle(), L10n::errorPairingClosed()}});
  world.settle();
  return sheet;
}

MARN_UI_SCREEN(guest_changed_invitation, "guest-changed-invitation") {
  QWidget* sheet = shownGuest(world);
  world.run(world.model().inviteGuest());
  return sheet;
}

MARN_UI_SCREEN(guest_changed_request, "guest-changed-request") {
  QWidget* sheet = shownGuest(world);
  marn::ui::test::guestAskedToJoin(world);
  return sheet;
}

MARN_UI_SCREEN(guest_changed_verify, "guest-changed-verify") {
  QWidget* sheet = shownGuest(world);
  marn::ui::test::guestAskedToJoin(world);
  world.run(world.model().answerGuest(true));
  return sheet;
}

// The host's session after the code, with four lines typed into its text box.
MARN_UI_SCREEN(guest_changed_session, "guest-changed-session") {
  QWidget* sheet = shownGuest(world);
  const std::string id = marn::ui::test::guestAskedToJoin(world);
  world.run(world.model().answerGuest(true));
  world.run(world.model().confirmGuestCode(true));
  world.service().simulateGuestConfirmed(id);
  world.settle();
  if (auto* field = sheet->findChild<QPlainTextEdit*>()) field->setPlainText("Door code 4711\nFloor 3\nLeft door\nSee you at 8");
  world.settle();
  return sheet;
}

// The guest's session, joined by code, after two offers arrived.
MARN_UI_SCREEN(guest_changed_offers, "guest-changed-offers") {
  QWidget* sheet = shownGuest(world);
  const std::string id = marn::ui::test::guestSessionJoined(world);
  world.service().simulateGuestOffer(id, {"plan.pdf"}, 52000);
  world.service().simulateGuestOffer(id, {"Holiday 2026", "notes.txt"}, 7340032);
  world.settle();
  return sheet;
}

// A folder of many entries offered alone: its folder icon, not a document's.
MARN_UI_SCREEN(receive_folder, "receive-folder") {
  marn::kit::protocol::Offer offer;
  offer.transfer.transferId = "r1";
  offer.transfer.direction = "receive";
  offer.transfer.deviceId = world.model().devices.get().front().deviceId;
  offer.transfer.deviceName = "Ben's Laptop";
  offer.transfer.entryCount = 214;
  offer.transfer.totalBytes = 734003200;
  offer.topLevel = {"Holiday 2026"};
  return marn::ui::sheets::makeReceiveSheet(world.context(), offer);
}

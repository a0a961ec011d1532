// The guest sheet in each of its steps, the diagnostics sheet, the text sheet and the
// clipboard preview.
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include "app/ui/sheets/clipboard_preview.h"
#include "app/ui/sheets/diagnostics_sheet.h"
#include "app/ui/sheets/guest_sheet.h"
#include "app/ui/sheets/text_send_box.h"
#include "app/ui/sheets/text_sheet.h"
#include "tests/ui/support/screens.h"

namespace {

using marn::kit::model::GuestFlow;
using marn::ui::test::UiWorld;

// The step goes into the model before the sheet is built. The sheet gets only the context, so the
// model is the one way the chosen step reaches it, and no earlier step has to be played through.
QWidget* guestSheetOn(UiWorld& world, GuestFlow flow) {
  world.model().guest.set(std::move(flow));
  return marn::ui::sheets::makeGuestSheet(world.context());
}

// Fills in just the fields this screen needs and leaves the rest of the transfer at its defaults.
// The same text is put in the model's list and handed to the sheet, so both agree on the id "t1".
QWidget* textSheetOn(UiWorld& world, std::string content, bool guest) {
  marn::kit::protocol::TransferInfo info;
  info.transferId = "t1";
  info.deviceName = "Ben's Laptop";
  info.payload = "text";
  info.text = std::move(content);
  info.guest = guest;
  // This replaces the whole list, so the text is the only arrived one. The braces copy info, which
  // is therefore still complete for the call below.
  world.model().arrivedTexts.set({info});
  return marn::ui::sheets::makeTextSheet(world.context(), info);
}

}  // namespace

MARN_UI_SCREEN(guest_intro, "guest-intro") { return guestSheetOn(world, {GuestFlow::Intro{}}); }

MARN_UI_SCREEN(guest_invitation, "guest-invitation") {
  // The end is counted from the model's own clock, not written as a fixed time, so it is 41.3
  // seconds ahead whenever the screen is made.
  return guestSheetOn(world, {GuestFlow::Inviting{"K7Q-42M", "https://pair.ondrix.example/guest#K7Q-42M", world.model().now() + 41.3, 60}});
}

MARN_UI_SCREEN(guest_invitation_text, "guest-invitation-text") {
  // The invitation is one long run without a blank, so the sheet has to fit it without a word gap
  // to break at.
  return guestSheetOn(world, {GuestFlow::InvitationText{"marn1.eyJhIjpbIjE5Mi4xNjguMS4yMDo0NzQ3MCIsIlsyMDAxOmRiODo6MzBdOjQ3NDcwIl0sImYiOiJJS1dCLU9EV0ItWFdONy0zTkNCIiwibiI6Ik9mZmljZSBQQyIsImciOnRydWV9",
                                            world.model().now() + 52}});
}

MARN_UI_SCREEN(guest_request, "guest-request") { return guestSheetOn(world, {GuestFlow::Request{"Ben's Laptop"}}); }
MARN_UI_SCREEN(guest_expired, "guest-expired") { return guestSheetOn(world, {GuestFlow::Expired{}}); }

MARN_UI_SCREEN(guest_ended, "guest-ended") {
  return guestSheetOn(world, {GuestFlow::Ended{"\"Ben's Laptop\" ended the guest session."}});
}

MARN_UI_SCREEN(guest_join, "guest-join") {
  return guestSheetOn(world, {GuestFlow::Join{"This invitation is not valid any more, or it was mistyped. Ask for a new invitation."}});
}

MARN_UI_SCREEN(guest_connecting, "guest-connecting") { return guestSheetOn(world, {GuestFlow::Connecting{}}); }
MARN_UI_SCREEN(guest_awaiting, "guest-awaiting") { return guestSheetOn(world, {GuestFlow::AwaitingApproval{"Office PC"}}); }
MARN_UI_SCREEN(guest_verify, "guest-verify") { return guestSheetOn(world, {GuestFlow::Verify{"482915", "Ben's Laptop", false}}); }

// Differs from guest_verify in the last flag alone, so the two pictures show what that flag
// changes.
MARN_UI_SCREEN(guest_verify_confirmed, "guest-verify-confirmed") {
  return guestSheetOn(world, {GuestFlow::Verify{"482915", "Ben's Laptop", true}});
}

MARN_UI_SCREEN(guest_session_host, "guest-session-host") {
  return guestSheetOn(world, {GuestFlow::Active{"Ben's Laptop", true, "lan", "ready", std::nullopt}});
}

MARN_UI_SCREEN(guest_session_interrupted, "guest-session-interrupted") {
  // Here the last value is a time, 600 seconds from now, where the two ready sessions pass
  // std::nullopt.
  return guestSheetOn(world, {GuestFlow::Active{"Ben's Laptop", true, "wan", "interrupted", world.model().now() + 600}});
}

MARN_UI_SCREEN(guest_session_guest, "guest-session-guest") {
  marn::kit::protocol::Offer offer;
  offer.transfer.transferId = "r1";
  offer.transfer.deviceName = "Office PC";
  // 734003200 is 700 x 1024 x 1024, a size large enough to need a bigger unit than bytes.
  offer.transfer.totalBytes = 734003200;
  offer.transfer.guest = true;
  offer.topLevel = {"Holiday 2026", "IMG_2041.jpg", "notes.txt"};
  // The offer must be in the model before the sheet is made, since guestSheetOn passes on only the
  // flow. Setting the list also drops whatever offers it held.
  world.model().offers.set({offer});
  return guestSheetOn(world, {GuestFlow::Active{"Office PC", false, "lan", "ready", std::nullopt}});
}

MARN_UI_SCREEN(diagnostics, "diagnostics") { return marn::ui::sheets::makeDiagnosticsSheet(world.context(), [] {}); }

MARN_UI_SCREEN(text_sheet, "text-sheet") {
  return textSheetOn(world, "The door code is 4711.\nThe parcel is with the neighbours at number 12.", false);
}

// The whole content is a single web address, and the guest flag is true, unlike in text_sheet.
MARN_UI_SCREEN(text_sheet_link, "text-sheet-link") { return textSheetOn(world, "https://example.com/plans/2026?view=all", true); }

MARN_UI_SCREEN(clipboard_preview_files, "clipboard-preview") {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  for (const char* name : {"IMG_2041.jpg", "IMG_2042.jpg", "notes.txt", "plan.pdf", "budget.ods", "map.png", "a.zip"}) {
    urls << QUrl::fromLocalFile(QStringLiteral("/home/ben/") + QString::fromLatin1(name));
  }
  data->setUrls(urls);
  // The clipboard takes ownership of data, so it must not be deleted here. It has to be filled
  // before the preview is made, because the preview is not given the files as an argument.
  QApplication::clipboard()->setMimeData(data);
  auto* frame = new QWidget;
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  // front() needs at least one device in the simulated world. The frame is passed as parent, so it
  // owns the preview and deletes it along with itself.
  layout->addWidget(marn::ui::sheets::makeClipboardPreview(world.context(), world.model().devices.get().front(),
                                                   marn::kit::model::SendRequest::Origin::devices, [] {}, frame));
  return frame;
}

MARN_UI_SCREEN(text_send_box, "text-send-box") {
  auto* frame = new QWidget;
  // Only the width is fixed; the height stays free to follow the content.
  frame->setFixedWidth(420);
  auto* layout = new QVBoxLayout(frame);
  layout->addWidget(marn::ui::sheets::makeTextSendBox(world.context(), world.model().devices.get().front(), frame));
  // The text is entered after the box is built, as typing would do it. findChild searches all
  // levels below the frame, so the field is found wherever the box nests it, but the box must
  // contain one.
  frame->findChild<QPlainTextEdit*>()->setPlainText("https://example.com/plans/2026");
  return frame;
}

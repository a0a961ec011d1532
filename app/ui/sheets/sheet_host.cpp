/*
 * Keeps at most one sheet open. The redraw's callback is follow, which compares the model's choice
 * with the one last shown and, when they differ, closes the old sheet before making the next.
 */
#include "app/ui/sheets/sheet_host.h"

#include "app/ui/sheets/guest_sheet.h"
#include "app/ui/sheets/pairing_sheet.h"
#include "app/ui/sheets/receive_sheet.h"
#include "app/ui/sheets/text_sheet.h"

namespace marn::ui::sheets {

SheetHost::SheetHost(base::Context& context) : context_(context), redraw_([this] { follow(); }) {}

SheetHost::~SheetHost() {
  if (sheet_) sheet_->closeFromModel();
  delete sheet_.data();
}

void SheetHost::start() { redraw_.now(); }

void SheetHost::follow() {
  const SheetChoice next = chooseSheet(context_.model());
  // The same choice still gets a new sheet if its own has gone, since the QPointer then reads
  // null.
  if (next == shown_ && (sheet_ || next.kind == SheetChoice::Kind::none)) return;
  if (sheet_) {
    sheet_->closeFromModel();
    // Deletion waits for the event loop, because a click inside this very sheet may have led here.
    sheet_->deleteLater();
    sheet_ = nullptr;
  }
  shown_ = next;
  if (next.kind == SheetChoice::Kind::none) return;
  sheet_ = make(next);
  if (sheet_) sheet_->open();
}

base::Sheet* SheetHost::make(const SheetChoice& choice) {
  kit::model::AppModel& model = context_.model();
  switch (choice.kind) {
    case SheetChoice::Kind::pairing:
      return makePairingSheet(context_);
    case SheetChoice::Kind::guest:
      return makeGuestSheet(context_);
    case SheetChoice::Kind::receive:
      for (const kit::protocol::Offer& offer : model.offers.get()) {
        if (offer.id() == choice.id) return makeReceiveSheet(context_, offer);
      }
      break;
    case SheetChoice::Kind::text:
      for (const kit::protocol::TransferInfo& text : model.arrivedTexts.get()) {
        if (text.transferId == choice.id) return makeTextSheet(context_, text);
      }
      break;
    case SheetChoice::Kind::none:
      break;
  }
  // No sheet when the offer or text has left the model's list; the next follow tries again.
  return nullptr;
}

}  // namespace marn::ui::sheets

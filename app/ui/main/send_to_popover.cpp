/*
 * Shows a chooser popover for the model's send request when its origin is one of origins_, and
 * closes it when that request goes or is replaced.
 */
#include "app/ui/main/send_to_popover.h"

#include <algorithm>

#include <QVBoxLayout>

#include "app/ui/main/send_to_view.h"

namespace marn::ui::main {

SendToPopover::SendToPopover(base::Context& context, QWidget* anchor, std::vector<kit::model::SendRequest::Origin> origins)
    : context_(context), anchor_(anchor), origins_(std::move(origins)), redraw_([this] { follow(); }) {
  redraw_.now();
}

SendToPopover::~SendToPopover() {
  if (shown_) shown_->closeFromModel();
}

void SendToPopover::follow() {
  const std::optional<kit::model::SendRequest>& request = context_.model().sendRequest.get();
  const bool ours = request && std::find(origins_.begin(), origins_.end(), request->origin) != origins_.end();
  // The same id means the popover already shows this request; building it again would lose the
  // ticks made in it.
  if (ours && shown_ && shownId_ == request->id) return;
  if (shown_) shown_->closeFromModel();
  shown_ = nullptr;
  shownId_.clear();
  if (!ours) return;
  kit::model::AppModel& model = context_.model();
  // The callback keeps its own copy of the id, since the request can be replaced while the popover
  // is open: hiding the one for "a" leaves a request "b" in place.
  const std::string id = request->id;
  // Hidden by a click outside: the request is dropped, unless a newer one replaced it.
  auto* popover = new base::Popover(anchor_, [&model, id] {
    if (model.sendRequest.get() && model.sendRequest.get()->id == id) model.sendRequest.set(std::nullopt);
  });
  auto* layout = new QVBoxLayout(popover);
  layout->addWidget(makeSendToView(context_, *request, popover));
  shown_ = popover;
  shownId_ = id;
  popover->open();
}

}  // namespace marn::ui::main

#pragma once
// The device chooser's popover: shown under its anchor while the model holds a send request
// of one of its origins. A click outside drops the request (nothing is sent); a new request
// replaces the one shown. Each origin belongs to exactly one anchor: the toolbar's Send
// button (toolbar, menuBar), the devices view (devices), the transfers view (transfers).
#include <string>
#include <vector>

#include <QPointer>

#include "app/ui/base/context.h"
#include "app/ui/base/popover.h"
#include "app/ui/base/redraw.h"

namespace marn::ui::main {

class SendToPopover {
public:
  SendToPopover(base::Context& context, QWidget* anchor, std::vector<kit::model::SendRequest::Origin> origins);
  ~SendToPopover();
  SendToPopover(const SendToPopover&) = delete;
  SendToPopover& operator=(const SendToPopover&) = delete;

  base::Popover* shown() const { return shown_; }

private:
  void follow();

  base::Context& context_;
  QWidget* anchor_;
  std::vector<kit::model::SendRequest::Origin> origins_;
  QPointer<base::Popover> shown_;
  std::string shownId_;
  base::Redraw redraw_;
};

}  // namespace marn::ui::main

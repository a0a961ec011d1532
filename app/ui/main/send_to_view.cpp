#include "app/ui/main/send_to_view.h"

#include "app/ui/base/placeholder.h"

namespace marn::ui {

QWidget* makeSendToView(Context&, const kit::SendRequest&, QWidget* parent) {
  return placeholderView("SendToView", parent);
}

}  // namespace marn::ui

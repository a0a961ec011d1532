#include "app/ui/sheets/clipboard_preview.h"

#include "app/ui/base/placeholder.h"

namespace marn::ui {

QWidget* makeClipboardPreview(Context&, std::optional<kit::TrustedDevice>, kit::SendRequest::Origin,
                              std::function<void()>, QWidget* parent) {
  return placeholderView("ClipboardPreview", parent);
}

}  // namespace marn::ui

#pragma once
// The clipboard preview: what the clipboard holds, sent to the given device or, without one,
// to devices the user picks; it calls close when it is done. The guest session shows the
// same view with its own send.
#include <functional>
#include <optional>
#include <string>

#include "app/kit/strings/content.h"
#include "app/ui/base/context.h"
#include "app/ui/base/popover.h"

namespace marn::ui::sheets {

QWidget* makeClipboardPreview(base::Context& context, std::optional<kit::protocol::TrustedDevice> device,
                              kit::model::SendRequest::Origin origin, std::function<void()> close, QWidget* parent);

// What goes when the clipboard's content is sent: a text or a link as a text, a picture as
// its file; none for an empty clipboard.
std::optional<kit::strings::SendContent> sendableContent(const kit::strings::ClipboardContent& content);

struct ClipboardSend {
  std::string label;      // the send button's
  bool canSendText;       // false: a text or a link shows why it cannot go, and stays
  std::function<void(kit::strings::SendContent)> send;
};
// The preview of one reading: the send button calls close first, then send.
QWidget* makeClipboardView(const kit::strings::ClipboardContent& content, ClipboardSend send, std::function<void()> close,
                           QWidget* parent);

}  // namespace marn::ui::sheets

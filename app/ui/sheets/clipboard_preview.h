#pragma once
// The clipboard preview: what the clipboard holds, sent to the given device or, without one,
// to devices the user picks; it calls close when it is done.
#include <functional>
#include <optional>

#include "app/ui/base/context.h"

namespace marn::ui {

QWidget* makeClipboardPreview(Context& context, std::optional<kit::TrustedDevice> device,
                              kit::SendRequest::Origin origin, std::function<void()> close, QWidget* parent);

}  // namespace marn::ui

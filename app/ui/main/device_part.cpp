#include "app/ui/main/device_part.h"

#include "app/ui/base/context.h"

namespace marn::ui {

DevicePart::DevicePart(Context& context, std::string deviceId, QWidget* parent)
    : QWidget(parent), context_(context), deviceId_(std::move(deviceId)), redraw_([this] {
        if (const std::optional<kit::TrustedDevice> device = context_.model().device(deviceId_)) draw(*device);
      }) {}

}  // namespace marn::ui

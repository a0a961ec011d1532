/*
 * Ties a widget to one device id: each redraw looks up the current record and passes it to the
 * subclass's draw, or leaves the part as it stands when the device is gone.
 */
#include "app/ui/main/device_part.h"

#include <QBoxLayout>

#include "app/ui/base/context.h"
#include "app/ui/widgets/detail_group.h"

namespace marn::ui::main {

DevicePart::DevicePart(base::Context& context, std::string deviceId, QWidget* parent)
    : QWidget(parent), context_(context), deviceId_(std::move(deviceId)), redraw_([this] {
        if (const std::optional<kit::protocol::TrustedDevice> device = context_.model().device(deviceId_)) draw(*device);
      }) {}

// For one call per part, since it sets the part's own layout.
QVBoxLayout* DevicePart::groupColumn(const QString& title) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* group = new widgets::DetailGroup(title, this);
  outer->addWidget(group);
  auto* inside = new QWidget(group);
  auto* column = new QVBoxLayout(inside);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(8);
  group->add(inside);
  return column;
}

}  // namespace marn::ui::main

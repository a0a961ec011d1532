#pragma once
// A part of a paired device's page (a box, a row, the identity banner): it draws from that
// device's current record in the model and redraws when what it read changes.
#include <string>

#include <QWidget>

class QVBoxLayout;

#include "app/kit/protocol/devices.h"
#include "app/ui/base/redraw.h"

namespace marn::ui::base {
class Context;
}  // namespace marn::ui::base

namespace marn::ui::main {

class DevicePart : public QWidget {
public:
  DevicePart(base::Context& context, std::string deviceId, QWidget* parent);

protected:
  // Not called once the device went: its page is about to be replaced.
  virtual void draw(const kit::protocol::TrustedDevice& device) = 0;
  // Fills the part with a titled group and gives the column inside it (inset 12 points
  // left and right, 10 top and bottom, 8 between elements), as the page's boxes are laid out.
  QVBoxLayout* groupColumn(const QString& title);
  // For the end of the subclass's constructor, once everything it draws on exists.
  void drawNow() { redraw_.now(); }

  base::Context& context_;
  const std::string deviceId_;

private:
  base::Redraw redraw_;
};

}  // namespace marn::ui::main

#pragma once
// "Connection Details…": asks the daemon for this computer's connection-details text and
// shows it in a popover for copying. The popover is open exactly while a text is held.
#include <optional>
#include <string>

#include <QPointer>
#include <QPushButton>

#include "app/ui/base/popover.h"

namespace marn::ui::base {
class Context;
}  // namespace marn::ui::base

namespace marn::ui::main {

class ConnectionDetailsButton : public QPushButton {
public:
  explicit ConnectionDetailsButton(base::Context& context, QWidget* parent = nullptr);

  const std::optional<std::string>& details() const { return details_; }
  base::Popover* popover() const { return popover_; }

private:
  // Each finished request replaces the text, so a later failure closes an open popover.
  void present(std::optional<std::string> details);

  base::Context& context_;
  std::optional<std::string> details_;
  QPointer<base::Popover> popover_;
};

}  // namespace marn::ui::main

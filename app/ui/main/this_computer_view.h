#pragma once
// This computer: its name, identity and reachability, shown by the devices section, with the
// three ways to let another computer in (an invitation, connection details, the network
// settings). Everything it shows comes from the daemon's status.
#include "app/ui/base/context.h"
#include "app/ui/base/redraw.h"

#include <QScrollArea>

class QLabel;
class QVBoxLayout;

namespace marn::ui::base {
class StatusMark;
class WrappingLabel;
}  // namespace marn::ui::base

namespace marn::ui::widgets {
class FingerprintLine;
}  // namespace marn::ui::widgets

namespace marn::ui::main {

class ThisComputerView : public QScrollArea {
public:
  ThisComputerView(base::Context& context, QWidget* parent = nullptr);

private:
  void refresh();

  base::Context& context_;
  base::WrappingLabel* name_;
  base::StatusMark* visibilityMark_;
  QLabel* visibility_;
  widgets::FingerprintLine* fingerprint_;
  QVBoxLayout* addresses_;
  std::vector<std::string> shownAddresses_;
  base::Redraw redraw_;
};

QWidget* makeThisComputerView(base::Context& context, QWidget* parent);

}  // namespace marn::ui::main

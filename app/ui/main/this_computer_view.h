#pragma once
// This computer: its name, identity and reachability, shown by the devices section, with the
// three ways to let another computer in (an invitation, connection details, the network
// settings). Everything it shows comes from the daemon's status.
#include "app/ui/base/context.h"
#include "app/ui/base/redraw.h"

#include <QScrollArea>

class QLabel;
class QVBoxLayout;

namespace marn::ui {

class FingerprintLine;
class StatusMark;
class WrappingLabel;

class ThisComputerView : public QScrollArea {
public:
  ThisComputerView(Context& context, QWidget* parent = nullptr);

private:
  void refresh();

  Context& context_;
  WrappingLabel* name_;
  StatusMark* visibilityMark_;
  QLabel* visibility_;
  FingerprintLine* fingerprint_;
  QVBoxLayout* addresses_;
  std::vector<std::string> shownAddresses_;
  Redraw redraw_;
};

QWidget* makeThisComputerView(Context& context, QWidget* parent);

}  // namespace marn::ui

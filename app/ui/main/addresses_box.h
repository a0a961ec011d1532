#pragma once
// The "Addresses" group of a paired device: the addresses the daemon tries, those the user
// added marked, each removable; adding addresses, applying connection details copied from
// another computer, and the connection test with its last result.
#include <string>

#include <QPointer>

#include "app/ui/base/popover.h"
#include "app/ui/main/device_part.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace marn::ui::base {
class Context;
class WrappingLabel;
}  // namespace marn::ui::base

namespace marn::ui::main {

class AddressesBox : public DevicePart {
public:
  AddressesBox(base::Context& context, std::string deviceId, QWidget* parent = nullptr);

  // The popovers, while open (for tests and the screenshots).
  base::Popover* addPopover() const { return adding_; }
  base::Popover* pastePopover() const { return pasting_; }
  void openAdd();
  void openPaste();

private:
  void draw(const kit::protocol::TrustedDevice& device) override;
  void add(const std::string& typed);

  QLabel* none_;
  QVBoxLayout* rows_;
  std::vector<std::string> shownRows_;
  QPushButton* addButton_;
  QPushButton* pasteButton_;
  QProgressBar* spinner_;
  QPushButton* check_;
  base::WrappingLabel* checkText_;
  // The typed texts outlive their popovers until an add succeeds or a paste is done.
  std::string address_;
  std::string details_;
  QPointer<base::Popover> adding_;
  QPointer<base::Popover> pasting_;
};

}  // namespace marn::ui::main

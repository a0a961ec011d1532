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

namespace marn::ui {

class Context;
class WrappingLabel;

class AddressesBox : public DevicePart {
public:
  AddressesBox(Context& context, std::string deviceId, QWidget* parent = nullptr);

  // The popovers, while open (for tests and the screenshots).
  Popover* addPopover() const { return adding_; }
  Popover* pastePopover() const { return pasting_; }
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
  WrappingLabel* checkText_;
  // The typed texts outlive their popovers until an add succeeds or a paste is done.
  std::string address_;
  std::string details_;
  QPointer<Popover> adding_;
  QPointer<Popover> pasting_;
};

}  // namespace marn::ui

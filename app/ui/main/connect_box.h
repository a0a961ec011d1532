#pragma once
// The "Internet" group of a paired device: Connect (both users press it at about the same
// time), the attempt's course with Cancel while it runs, the path once connected, and why
// Connect cannot be used; for a device without a pair secret only the way to pair again.
#include <string>


#include "app/ui/main/device_part.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace marn::ui::base {
class Context;
class WrappingLabel;
class StatusMark;
}  // namespace marn::ui::base

namespace marn::ui::main {

class ConnectBox : public DevicePart {
public:
  ConnectBox(base::Context& context, std::string deviceId, QWidget* parent = nullptr);

private:
  void draw(const kit::protocol::TrustedDevice& device) override;

  QWidget* pairAgainForm_;
  QWidget* connectForm_;
  QPushButton* connect_;
  QProgressBar* spinner_;
  QPushButton* cancel_;
  base::StatusMark* mark_;
  QLabel* path_;
  base::WrappingLabel* sentence_;
  QLabel* explanation_;
};

}  // namespace marn::ui::main

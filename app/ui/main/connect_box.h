#pragma once
// The "Internet" group of a paired device: Connect (both users press it at about the same
// time), the attempt's course with Cancel while it runs, the path once connected, and why
// Connect cannot be used; for a device without a pair secret only the way to pair again.
#include <string>


#include "app/ui/main/device_part.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace marn::ui {

class Context;
class WrappingLabel;
class StatusMark;

class ConnectBox : public DevicePart {
public:
  ConnectBox(Context& context, std::string deviceId, QWidget* parent = nullptr);

private:
  void draw(const kit::protocol::TrustedDevice& device) override;

  QWidget* pairAgainForm_;
  QWidget* connectForm_;
  QPushButton* connect_;
  QProgressBar* spinner_;
  QPushButton* cancel_;
  StatusMark* mark_;
  QLabel* path_;
  WrappingLabel* sentence_;
  QLabel* explanation_;
};

}  // namespace marn::ui

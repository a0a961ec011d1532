#pragma once
// The "Internet" group of a paired device: Connect (both users press it at about the same
// time), the attempt's course with Cancel while it runs, the path once connected, and why
// Connect cannot be used; for a device without a pair secret only the way to pair again.
#include <string>

#include <QWidget>

#include "app/ui/base/redraw.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace marn::ui {

class Context;
class StatusMark;

class ConnectBox : public QWidget {
public:
  ConnectBox(Context& context, std::string deviceId, QWidget* parent = nullptr);

private:
  void refresh();

  Context& context_;
  std::string deviceId_;
  QWidget* pairAgainForm_;
  QWidget* connectForm_;
  QPushButton* connect_;
  QProgressBar* spinner_;
  QPushButton* cancel_;
  StatusMark* mark_;
  QLabel* path_;
  QLabel* sentence_;
  QLabel* explanation_;
  Redraw redraw_;
};

}  // namespace marn::ui

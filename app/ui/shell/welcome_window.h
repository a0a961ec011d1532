#pragma once
// The welcome window: the three steps of using the application, with the visibility switch
// and "Add Device…" right there, and a notice when discovery is off although this computer
// should be visible. Made once and kept; however it is left, the welcome counts as seen.
#include <functional>

#include <QWidget>

#include "app/ui/base/context.h"
#include "app/ui/base/redraw.h"

namespace marn::ui {

class WelcomeWindow : public QWidget {
  Q_OBJECT

public:
  // `showMain` brings the main window forward (reopening it).
  WelcomeWindow(Context& context, std::function<void()> showMain);

  // Brings the window forward; centred only the first time, then where the user left it.
  void present();

protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  void drawNotice();

  Context& context_;
  QWidget* notice_;
  bool placed_ = false;
  Redraw noticeRedraw_;
};

}  // namespace marn::ui

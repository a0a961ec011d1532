#pragma once
// The welcome window: the three steps of using the application, with the visibility switch
// and "Add Device…" right there, and a notice when discovery is off although this computer
// should be visible, whose button opens the diagnostics over it. Made once and kept; however
// it is left, the welcome counts as seen. A dialog window without a parent, never modal.
#include <functional>

#include <QDialog>
#include <QPointer>

#include "app/ui/base/context.h"
#include "app/ui/base/redraw.h"

class QLabel;
class QLayout;
class QVBoxLayout;

namespace marn::ui::base {
class Sheet;
}  // namespace marn::ui::base

namespace marn::ui::shell {

class WelcomeWindow : public QDialog {
  Q_OBJECT

public:
  // `showMain` brings the main window forward (reopening it).
  WelcomeWindow(base::Context& context, std::function<void()> showMain);

  // Brings the window forward; centred only the first time, then where the user left it.
  void present();

  // However the window goes (close button, Esc, a button): the welcome counts as seen.
  void done(int result) override;

protected:
  void changeEvent(QEvent* event) override;

private:
  void drawNotice();
  // The window's parts, top to bottom: the icon with the title and lead, the three steps,
  // the note with the local-network notice, the promise with the start button.
  void addGreeting(QVBoxLayout& column);
  QLayout* makeSteps(std::function<void()> showMain);
  QLayout* makeNote();
  void addClosing(QVBoxLayout& column);
  void colourNotice();
  void openDiagnostics();

  base::Context& context_;
  QWidget* notice_ = nullptr;
  QLabel* denied_ = nullptr;
  QPointer<base::Sheet> diagnostics_;
  bool placed_ = false;
  base::Redraw noticeRedraw_;
};

}  // namespace marn::ui::shell

/*
 * Builds the quit question and carries out its keep-running answer. The caller supplies what each
 * button does, and the dialog itself holds no state.
 */
#include "app/ui/shell/quit_dialog.h"

#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/alert.h"

namespace marn::ui::shell {

std::string QuitDialog::text(std::int64_t active, std::int64_t open) {
  using kit::strings::L10n;
  // With 2 active of 5 open the sentence is about the 2; with 0 active it is about the 5 waiting.
  const std::string first = active >= 1 ? L10n::quitActive(active) : L10n::quitWaiting(open);
  return first + "\n\n" + L10n::quitExplain() + "\n\n" + L10n::quitResume();
}

QMessageBox* QuitDialog::show(QWidget* window, std::int64_t active, std::int64_t open,
                              std::function<void()> keepRunning, std::function<void()> quitAnyway,
                              std::function<void()> cancel) {
  using kit::strings::L10n;
  // The cancel action is copied into the button and passed again for the dialog being closed
  // without a button; the other two are used once and moved.
  base::Alert alert{L10n::quitTitle(), text(active, open),
              {{L10n::quitKeepRunning(), QMessageBox::AcceptRole, std::move(keepRunning)},
               {L10n::quitAnyway(), QMessageBox::DestructiveRole, std::move(quitAnyway)},
               {L10n::commonCancel(), QMessageBox::RejectRole, cancel}},
              cancel,
              QMessageBox::Question};
  QMessageBox* box = base::showAlert(window, std::move(alert));
  // Keep Running is the default answer.
  for (QAbstractButton* button : box->buttons()) {
    if (box->buttonRole(button) == QMessageBox::AcceptRole) box->setDefaultButton(qobject_cast<QPushButton*>(button));
  }
  return box;
}

void QuitDialog::keepRunning(kit::model::Preferences& preferences, bool hideWindows) {
  // Both preferences are set before the first window closes, so whatever reacts to a close finds
  // them on.
  preferences.setShowMenuBarIcon(true);
  preferences.setKeepRunning(true);
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    // Without a panel that shows the status item a closed window could not be found again.
    if (hideWindows) {
      window->close();
    } else if (window->windowType() == Qt::Window) {
      // Only plain windows are minimized; dialogs and other window types stay as they are.
      window->showMinimized();
    }
  }
}

}  // namespace marn::ui::shell

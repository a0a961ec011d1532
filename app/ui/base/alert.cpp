/*
 * Builds a message box from an Alert, opens it without blocking and returns it at once; the
 * outcome arrives later through the box's finished signal. The buttons' callbacks move into a
 * shared list beside their button pointers. When the box finishes, the handler looks the clicked
 * button up in that list and falls back to the dismissed callback if nothing matches.
 */
#include "app/ui/base/alert.h"

#include <QAbstractButton>
#include <QPushButton>

#include "app/ui/base/plain_label.h"

namespace marn::ui::base {

QMessageBox* showAlert(QWidget* window, Alert alert) {
  auto* box = new QMessageBox(window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
  box->setTextFormat(Qt::PlainText);
  box->setIcon(alert.icon);
  box->setWindowTitle(plainText(alert.title));
  box->setText(plainText(alert.title));
  if (!alert.text.empty()) box->setInformativeText(plainText(alert.text));
  // QMessageBox takes its informative text's format from its guess; keep it plain.
  for (QLabel* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);

  auto actions = std::make_shared<std::vector<std::pair<QAbstractButton*, std::function<void()>>>>();
  for (AlertButton& b : alert.buttons) {
    QPushButton* button = box->addButton(plainText(b.text), b.role);
    actions->emplace_back(button, std::move(b.chosen));
  }
  // This button is not in the list of actions, so clicking it ends in `dismissed`.
  if (alert.buttons.empty()) box->addButton(QMessageBox::Close);
  auto done = std::make_shared<bool>(false);
  QObject::connect(box, &QMessageBox::finished, box,
                   [box, actions, done, dismissed = std::move(alert.dismissed)](int) {
                     // The flag is set before an action runs, so a second finished signal, even
                     // one raised from within that action, does nothing.
                     if (std::exchange(*done, true)) return;
                     QAbstractButton* clicked = box->clickedButton();
                     for (auto& [button, action] : *actions) {
                       if (button == clicked) {
                         if (action) action();
                         return;
                       }
                     }
                     if (dismissed) dismissed();
                   });
  box->open();
  return box;
}

}  // namespace marn::ui::base

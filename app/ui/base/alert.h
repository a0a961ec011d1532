#pragma once
// Alerts: a QMessageBox opened window-modal with open(), never exec(), so the flow behind it
// goes on. Its texts are plain text. However it ends (a button, Esc, the close button), the
// matching action runs once: the chosen button's, else `dismissed`.
#include <functional>
#include <string>
#include <vector>

#include <QMessageBox>

namespace marn::ui::base {

struct AlertButton {
  std::string text;
  QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
  std::function<void()> chosen{};
};

struct Alert {
  std::string title;
  std::string text{};
  std::vector<AlertButton> buttons{};
  // Runs when the alert ends without a button, as by Esc.
  std::function<void()> dismissed{};
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// The box deletes itself when it closes.
QMessageBox* showAlert(QWidget* window, Alert alert);

}  // namespace marn::ui::base

#pragma once
// What the update tests share: the application, the alerts it shows (read and answered as a
// user would), and a preferences store that outlives one run of the application.
#include <string>
#include <vector>

#include <QMessageBox>

namespace marn::ui::test {

// The alerts open now, oldest first.
std::vector<QMessageBox*> openAlerts();
// Their titles, and closes them all as Esc does.
std::vector<std::string> takeAlerts();
// The labels of an alert's buttons, in order.
std::vector<std::string> buttonTexts(QMessageBox* box);
// Presses the button of that label on the one open alert.
void press(const std::string& label);

}  // namespace marn::ui::test

/*
 * Finds the message boxes on screen among the application's top-level widgets, reads their texts
 * and answers them as a user would. No list is kept between calls: each search starts afresh, so a
 * box that has closed drops out by itself. The functions that answer a box settle the event loop
 * afterwards, so the caller sees the result of the click or the close.
 */
#include "tests/ui/updates/updates_fixture.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>

#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {

std::vector<QMessageBox*> openAlerts() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) boxes.push_back(box);
  return boxes;
}

std::vector<std::string> takeAlerts() {
  std::vector<std::string> titles;
  // The loop runs over a list collected beforehand, so closing a box does not disturb it.
  for (QMessageBox* box : openAlerts()) {
    titles.push_back(box->text().toStdString());
    box->reject();
  }
  settle();
  return titles;
}

std::vector<std::string> buttonTexts(QMessageBox* box) {
  std::vector<std::string> texts;
  for (QAbstractButton* button : box->buttons()) texts.push_back(button->text().toStdString());
  return texts;
}

void press(const std::string& label) {
  const std::vector<QMessageBox*> boxes = openAlerts();
  // A fatal failure leaves only this function; the calling test goes on.
  ASSERT_EQ(boxes.size(), 1u);
  for (QAbstractButton* button : boxes.front()->buttons())
    if (button->text().toStdString() == label) {
      button->click();
      settle();
      return;
    }
  FAIL() << "no button " << label;
}

}  // namespace marn::ui::test

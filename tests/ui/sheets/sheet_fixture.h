#pragma once
// A sheet of this area over the simulated world, the keys a user presses in it, and the
// daemon calls it caused.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "app/ui/base/sheet.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

class SheetTest : public ::testing::Test {
protected:
  void SetUp() override { world_.start(); }
  void TearDown() override {
    delete sheet_.data();
    world_.settle();
  }

  void show(base::Sheet* sheet) {
    sheet_ = sheet;
    sheet_->show();
    world_.settle();
  }
  // A key as the user presses it: to the widget that has the focus in the sheet.
  void press(int key) {
    QWidget* target = sheet_->focusWidget() ? sheet_->focusWidget() : sheet_.data();
    QTest::keyClick(target, static_cast<Qt::Key>(key));
    world_.settle();
  }
  void click(const QString& name) {
    auto* button = find<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    button->click();
    world_.settle();
  }
  // The control of that kind and name: a label may carry the same text as a field's name,
  // and Qt on Linux reads a combo box's current text as its name, so the name it was given
  // counts too.
  template <typename T = QWidget>
  T* find(const QString& name) {
    for (T* widget : sheet_->findChildren<T*>()) {
      if (accessibleName(widget) == name || widget->accessibleName() == name) return widget;
    }
    return nullptr;
  }
  // The daemon calls since the last look, as the simulated service logs them.
  std::vector<std::string> calls() {
    std::vector<std::string> all = world_.service().calls();
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
  }
  bool called(const std::vector<std::string>& list, const std::string& call) {
    return std::find(list.begin(), list.end(), call) != list.end();
  }

  UiWorld world_;
  QPointer<base::Sheet> sheet_;
  std::size_t seen_ = 0;
};

}  // namespace marn::ui::test

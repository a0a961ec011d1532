#pragma once
// Controls that follow the model: each shows the value its reader returns, redrawn when what
// the reader read changes, and hands a user's change to its request callback without moving
// itself. Only a change of the model's value moves it, so a refused or cancelled change
// leaves the old value showing.
#include <functional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>

#include "app/ui/base/redraw.h"

namespace marn::ui {

class FollowCheckBox : public QCheckBox {
  Q_OBJECT

public:
  FollowCheckBox(const std::string& label, std::function<bool()> read, std::function<void(bool)> request,
                 QWidget* parent = nullptr);

protected:
  void nextCheckState() override;

private:
  std::function<bool()> read_;
  std::function<void(bool)> request_;
  Redraw redraw_;
};

class FollowComboBox : public QComboBox {
  Q_OBJECT

public:
  // `read` gives the index of the model's value among `items` (-1 for none).
  FollowComboBox(const std::string& accessibleName, const std::vector<std::string>& items, std::function<int()> read,
                 std::function<void(int)> request, QWidget* parent = nullptr);

private:
  void chosen(int index);

  std::function<int()> read_;
  std::function<void(int)> request_;
  Redraw redraw_;
};

}  // namespace marn::ui

#pragma once
// Controls that follow the model: each shows the value its reader returns, redrawn when what
// the reader read changes, and hands a user's change to its request callback without moving
// itself. Only a change of the model's value moves it, so a refused or cancelled change
// leaves the old value showing.
//
// However the user operates a control (mouse, keyboard, or the action a screen reader calls:
// "Toggle" on a switch, a pick in a picker's list), any move the model did not make is a
// request: the control goes back to the model's value and asks.
#include <functional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include "app/ui/base/redraw.h"

namespace marn::ui::base {

// The state a checkable button shows: the model's, whatever moved the button.
class CheckFollower {
public:
  CheckFollower(QAbstractButton& button, std::function<bool()> read, std::function<void(bool)> request);
  // The user wants `on`: the button stays on the model's value and the request goes out.
  void ask(bool on);

private:
  void show(bool on);

  QAbstractButton& button_;
  std::function<bool()> read_;
  std::function<void(bool)> request_;
  // Set while the button is being put on the model's value: those moves are not requests.
  bool showing_ = false;
  Redraw redraw_;
};

class FollowCheckBox : public QCheckBox {
  Q_OBJECT

public:
  FollowCheckBox(const std::string& label, std::function<bool()> read, std::function<void(bool)> request,
                 QWidget* parent = nullptr);

protected:
  // A click or Space asks without toggling first.
  void nextCheckState() override;

private:
  CheckFollower follower_;
};

// One choice of several shown as a row of buttons (a segmented picker): checked while
// `read` says it is the model's value; picking it any way (click, Space, "Toggle") calls
// `pick`, even on the one shown checked, which changes nothing.
class FollowChoiceButton : public QPushButton {
  Q_OBJECT

public:
  FollowChoiceButton(const std::string& label, std::function<bool()> read, std::function<void()> pick,
                     QWidget* parent = nullptr);

protected:
  void nextCheckState() override;

private:
  CheckFollower follower_;
};

// What a picker shows: its entries and the index of the model's value (-1 for none).
struct PickerChoices {
  std::vector<std::string> items;
  int selected = -1;
  bool operator==(const PickerChoices&) const = default;
};

// A picker that follows the model. Its accessible name is the name given (the row's title),
// never the entry it shows: a screen reader says what the picker is for, then its value.
class FollowComboBox : public QComboBox {
  Q_OBJECT

public:
  // Entries that follow the model too (a value not offered may bring one of its own).
  FollowComboBox(const std::string& accessibleName, std::function<PickerChoices()> read,
                 std::function<void(int)> request, QWidget* parent = nullptr);
  // Fixed entries; `read` gives the index of the model's value among `items` (-1 for none).
  FollowComboBox(const std::string& accessibleName, const std::vector<std::string>& items, std::function<int()> read,
                 std::function<void(int)> request, QWidget* parent = nullptr);

private:
  void draw();
  void ask(int index);

  std::function<PickerChoices()> read_;
  std::function<void(int)> request_;
  PickerChoices shown_;
  Redraw redraw_;
};

}  // namespace marn::ui::base

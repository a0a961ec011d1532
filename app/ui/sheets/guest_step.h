#pragma once
// The frame of every guest step: the title with the "Guest" badge beside it, the step's
// content and a row of buttons at the trailing edge. A step lives while the guest flow stays
// in its case; `show` hands it the case's current values. Return presses the focused button;
// with the focus on no button, Return and Esc press only the buttons the step names for them,
// and only while those are enabled.
#include <functional>
#include <string>

#include "app/kit/model/flows.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/sheets/sheet_look.h"
#include "app/ui/sheets/step_frame.h"

namespace marn::ui::sheets {

class GuestStep : public StepFrame {
  Q_OBJECT

public:
  GuestStep(base::Context& context, const std::string& title, QWidget* parent);

  // Runs inside the sheet's read tracker: what it reads of the model redraws the step.
  virtual void show(const kit::model::GuestFlow& flow);
  void setTitle(const std::string& title);

protected:
  QPushButton* addButton(const std::string& text, std::function<void()> action);
  using StepFrame::addButton;
  // A row of its own above the buttons, at the trailing edge too, for a step whose buttons
  // would not fit the sheet's width side by side.
  QPushButton* addUpperButton(const std::string& text, std::function<void()> action);
  // The step's keys; none by default.
  void setReturnButton(QPushButton* button) { return_ = button; }
  void setEscapeButton(QPushButton* button) { escape_ = button; }
  // A note of our own that wraps and grows the sheet downwards.
  QLabel* addText(const std::string& text, Look look);

  void returnPressed() override;
  void escapePressed() override;

private:
  QHBoxLayout* upperButtons_;
  QPushButton* return_ = nullptr;
  QPushButton* escape_ = nullptr;
};

// The big code of the invitation and verify steps: selectable, read out character by character.
QLabel* guestCodeLabel(int pointSize, QWidget* parent);
void showGuestCode(QLabel& label, const std::string& shown, const std::string& code);

}  // namespace marn::ui::sheets

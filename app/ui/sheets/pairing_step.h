#pragma once
// The frame of every pairing step: a title, the step's content and a row of buttons at the
// trailing edge. A step lives while the flow stays in its case: `show` hands it the case's
// current values (a new error, a new invitation) and it keeps its own state. Return on a
// focused button presses it; otherwise the step decides what Return and Esc do: by default
// Return does nothing and Esc cancels.
#include <functional>
#include <optional>
#include <string>

#include "app/kit/model/flows.h"
#include "app/ui/sheets/step_frame.h"

namespace marn::ui::sheets {

class Step : public StepFrame {
  Q_OBJECT

public:
  Step(base::Context& context, const std::string& title, QWidget* parent);

  // The flow's current value of this step's case; runs inside the sheet's read tracker, so
  // whatever the step reads of the model redraws it.
  virtual void show(const kit::model::PairingFlow& flow) = 0;
  void setTitle(const std::string& title);

protected:
  QPushButton* addButton(const std::string& text);
  using StepFrame::addButton;
  // At the leading edge of the row, before the space that pushes the rest to the trailing one.
  QPushButton* addLeadingButton(const std::string& text);
  // The button that Return presses, in its default look.
  QPushButton* addDefaultButton(const std::string& text, std::function<void()> action);
  // A red line under the step's fields, hidden until there is an error to show.
  QLabel* addErrorLine();
  static void showError(QLabel* line, const std::optional<std::string>& error);
  // "Cancel": Esc presses it too. It ends the pairing and asks the daemon what the case needs.
  QPushButton* addCancelButton();

  void escapePressed() override;

private:
  QPushButton* cancel_ = nullptr;
};

}  // namespace marn::ui::sheets

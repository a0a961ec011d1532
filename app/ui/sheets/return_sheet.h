#pragma once
// A sheet whose Return presses the focused button, else one button of its own while it is
// enabled; Esc still does nothing.
#include <QPushButton>

#include "app/ui/base/sheet.h"

namespace marn::ui::sheets {

class ReturnSheet : public base::Sheet {
public:
  using base::Sheet::Sheet;

protected:
  void setReturnButton(QPushButton* button) { return_ = button; }
  void keyPressEvent(QKeyEvent* event) override;

private:
  QPushButton* return_ = nullptr;
};

}  // namespace marn::ui::sheets

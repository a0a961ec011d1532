#pragma once
// A sheet: a window-modal dialog over the main window that follows the model alone. Esc and
// the window's close button do nothing; the sheet's own buttons change the model, and the
// sheet closes when the model's state it shows is cleared (closeFromModel).
#include <QDialog>

namespace marn::ui {

class Sheet : public QDialog {
  Q_OBJECT

public:
  explicit Sheet(QWidget* window);

  // Hides the sheet for good; whoever shows it calls this when the model's state ends.
  void closeFromModel();
  bool closedByModel() const { return closing_; }

  void reject() override;

protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  bool closing_ = false;
};

}  // namespace marn::ui

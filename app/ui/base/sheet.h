#pragma once
// A sheet: a dialog over the main window that follows the model alone. Esc and the window's
// close button do nothing; the sheet's own buttons change the model, and the sheet closes when
// the model's state it shows is cleared (closeFromModel).
//
// While it shows, the window under it takes no input but through its menu bar: the menu
// commands (Quit among them) and their shortcuts stay in reach, as beside a sheet on other
// desktops. A click elsewhere on that window brings the sheet back to the front. The window
// system's modality would block the menu bar as well, so the sheet does not use it.
#include <QDialog>
#include <QPointer>

namespace marn::ui::base {

class Sheet : public QDialog {
  Q_OBJECT

public:
  explicit Sheet(QWidget* window);
  ~Sheet() override;

  // Shows the sheet without the window system's modality (see above).
  void open() override;
  // Hides the sheet for good; whoever shows it calls this when the model's state ends.
  void closeFromModel();
  bool closedByModel() const { return closing_; }

  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  // Whether input to `widget` is held back: it is in the window under the sheet, outside its
  // menu bar.
  bool heldBack(const QWidget& widget) const;

  QPointer<QWidget> window_;
  bool guarding_ = false;
  bool closing_ = false;
};

}  // namespace marn::ui::base

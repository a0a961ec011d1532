#pragma once
// A popover: a frameless tool window hung below a control. However it goes away (a click
// outside it, Esc, its own buttons), `dismissed` runs once, and clears the model state it
// shows; a popover closed because that state already went (closeFromModel) runs nothing. It
// takes the keyboard focus on its first field when it opens. A tool window, not a Qt::Popup:
// popups are left out of the application's accessibility tree, so a screen reader would
// never find one; the closing on a click outside is the popover's own.
#include <functional>

#include <QFrame>

namespace marn::ui::base {

class Popover : public QFrame {
  Q_OBJECT

public:
  Popover(QWidget* anchor, std::function<void()> dismissed);

  // Shows the popover with its top edge on the anchor's bottom edge, kept on the screen.
  void open();
  void closeFromModel();
  QWidget* anchor() const { return anchor_; }

  bool eventFilter(QObject* watched, QEvent* event) override;

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  QWidget* anchor_;
  std::function<void()> dismissed_;
  bool fromModel_ = false;
};

// A popover under `anchor` holding what `content` builds (the content brings its own
// margins); the close it hands over closes the popover as done, not as dismissed.
using PopoverContent = std::function<QWidget*(std::function<void()> close, QWidget* parent)>;
Popover* openPopover(QWidget* anchor, const PopoverContent& content);

}  // namespace marn::ui::base

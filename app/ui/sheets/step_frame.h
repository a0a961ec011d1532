#pragma once
// The frame a pairing or guest step is drawn in: a title (with a badge beside it where the flow
// has one), the step's content and a row of buttons at the trailing edge. It takes the keys no
// field of it uses, so that the sheet never acts on them, and the focus when it is shown.
// Return presses the button that has the focus (sheet_keys.h); with the focus on no button,
// and for Esc, the step's own rule holds.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "app/ui/base/context.h"

namespace marn::ui::sheets {

class StepFrame : public QWidget {
  Q_OBJECT

protected:
  // `badge`, if any, stands at the title's trailing edge; the frame takes it over.
  StepFrame(base::Context& context, QWidget* parent, QWidget* badge = nullptr);

  kit::model::AppModel& model() const { return context_.model(); }
  base::Context& context() const { return context_; }
  QLabel* titleLabel() const { return title_; }
  QVBoxLayout* content() const { return content_; }
  QHBoxLayout* buttons() const { return buttons_; }
  QPushButton* addButton(QPushButton* button);
  // Another row of buttons at the trailing edge, above the ones there are.
  QHBoxLayout* addButtonRowAbove();

  // The step's rules for Return (with no button focused) and Esc; both do nothing by default.
  virtual void returnPressed() {}
  virtual void escapePressed() {}

  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  base::Context& context_;
  QLabel* title_;
  QVBoxLayout* column_;
  QVBoxLayout* content_;
  QHBoxLayout* buttons_;
};

}  // namespace marn::ui::sheets

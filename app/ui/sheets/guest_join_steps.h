#pragma once
// The steps between the wish to join and the running session: typing the invitation, the
// wait while it is set up or approved, and the comparison of the code on both computers.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/ui/sheets/guest_step.h"

namespace marn::ui::sheets {

class GuestJoin : public GuestStep {
public:
  GuestJoin(base::Context& context, QWidget* parent);
  void show(const kit::model::GuestFlow& flow) override;
  // Hands the text as typed to the model, which ignores one without a letter or digit.
  void submit();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QPlainTextEdit* field_;
  QLabel* error_;
  QPushButton* continue_;
};

class GuestWaiting : public GuestStep {
public:
  GuestWaiting(base::Context& context, QWidget* parent);
  void show(const kit::model::GuestFlow& flow) override;

private:
  QLabel* line_;
};

class GuestVerify : public GuestStep {
public:
  GuestVerify(base::Context& context, QWidget* parent);
  void show(const kit::model::GuestFlow& flow) override;

private:
  QLabel* text_;
  QLabel* code_;
  QWidget* waiting_;
  QLabel* waitingLine_;
  QPushButton* different_;
  QPushButton* match_;
};

}  // namespace marn::ui::sheets

#pragma once
// Pairing by a short code through the pairing service: the code this computer shows, the
// notice that it ran out, typing the other computer's code, and the notice about the service
// before its first use.
#include <QLineEdit>

#include "app/ui/sheets/pairing_step.h"
#include "app/ui/widgets/countdown.h"

namespace marn::ui::sheets {

class CodeStep : public Step {
public:
  CodeStep(base::Context& context, QWidget* parent);
  void show(const kit::model::PairingFlow& flow) override;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  // A long code shrinks to fit beside its copy button, down to 60% of its size.
  void fitCode();

  std::string code_;
  QLabel* codeLabel_;
  QPushButton* copy_;
  QHBoxLayout* codeRow_;
  qreal codeSize_ = 0;
  widgets::CountdownLine* countdown_;
};

class CodeExpiredStep : public Step {
public:
  CodeExpiredStep(base::Context& context, QWidget* parent);
  void show(const kit::model::PairingFlow&) override {}

protected:
  void returnPressed() override;

private:
  QPushButton* newCode_;
};

class EnterCodeStep : public Step {
public:
  EnterCodeStep(base::Context& context, QWidget* parent);
  void show(const kit::model::PairingFlow& flow) override;

protected:
  void returnPressed() override { submit(); }
  void showEvent(QShowEvent* event) override;

private:
  void submit();
  void enable();

  QLineEdit* field_;
  QPushButton* paste_;
  QLabel* error_;
  QPushButton* continue_;
  bool locked_ = false;
  bool busy_ = false;
};

class ServiceInfoStep : public Step {
public:
  ServiceInfoStep(base::Context& context, QWidget* parent);
  void show(const kit::model::PairingFlow&) override {}

protected:
  void returnPressed() override;

private:
  QPushButton* continue_;
  bool busy_ = false;
};

}  // namespace marn::ui::sheets

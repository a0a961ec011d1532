#pragma once
// The steps around the moment of trust: waiting for a connection or an approval, another
// computer's request (only a click approves), the verification code (Return confirms only
// once the code has been on screen for 2 seconds), and the closing message of a pairing.
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>

#include "app/ui/sheets/pairing_steps.h"
#include "app/ui/sheets/pairing_step.h"
#include "app/ui/widgets/countdown.h"

namespace marn::ui::sheets {

class WaitingStep : public Step {
public:
  WaitingStep(base::Context& context, QWidget* parent);
  void show(const kit::model::PairingFlow& flow) override;

private:
  QLabel* text_;
};

class RequestStep : public Step {
public:
  RequestStep(base::Context& context, QWidget* parent);
  void show(const kit::model::PairingFlow& flow) override;

protected:
  void returnPressed() override { reject_->click(); }
  void escapePressed() override { reject_->click(); }

private:
  QVBoxLayout* rows_;
  QWidget* details_ = nullptr;
  std::optional<kit::protocol::PairingRequest> shown_;
  widgets::CountdownLine* countdown_;
  QPushButton* reject_;
};

class VerifyStep : public Step {
public:
  VerifyStep(base::Context& context, QWidget* parent);
  void show(const kit::model::PairingFlow& flow) override;
  bool armed() const;

protected:
  void returnPressed() override;

private:
  void arm();

  kit::model::Date shown_ = 0;
  bool confirmed_ = false;
  QLabel* code_;
  QToolButton* detailsToggle_;
  QWidget* details_;
  QLabel* thisFingerprint_;
  QLabel* otherTitle_;
  QLabel* otherFingerprint_;
  QWidget* waiting_;
  QLabel* waitingText_;
  QLabel* warning_;
  QPushButton* noMatch_;
  QPushButton* match_;
  QTimer arming_;
};

class MessageStep : public Step {
public:
  MessageStep(base::Context& context, QWidget* parent);
  void show(const kit::model::PairingFlow& flow) override;

protected:
  void returnPressed() override { model().closePairing(); }
  // No cancel here: Esc does nothing, and the closing button ends the flow.
  void escapePressed() override {}

private:
  std::optional<PairingMessage> message_;
  QLabel* symbol_;
  QLabel* text_;
  QPushButton* settings_;
  QPushButton* back_;
  QPushButton* close_;
};

}  // namespace marn::ui::sheets

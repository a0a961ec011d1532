#pragma once
// Confirming a new identity for this computer, and whether the paired devices stay listed.
// Return and Esc cancel: only a click resets.
#include <QRadioButton>

#include "app/ui/sheets/pairing_step.h"

namespace marn::ui::sheets {

class ResetIdentityStep : public Step {
public:
  ResetIdentityStep(base::Context& context, QWidget* parent);
  void show(const kit::model::PairingFlow& flow) override;

protected:
  void returnPressed() override { model().closePairing(); }
  void escapePressed() override { model().closePairing(); }

private:
  void explain();

  QLabel* lostText_;
  QRadioButton* keep_;
  QRadioButton* forget_;
  QLabel* help_;
  QPushButton* reset_;
  bool busy_ = false;
};

}  // namespace marn::ui::sheets

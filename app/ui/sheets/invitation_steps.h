#pragma once
// Pairing by invitation: the invitation this computer made, with the address it names and
// how long it stays valid; and the box where the other computer's invitation, or an address,
// is pasted.
#include <QComboBox>
#include <QPlainTextEdit>

#include "app/ui/sheets/pairing_rules.h"
#include "app/ui/sheets/pairing_step.h"
#include "app/ui/widgets/countdown.h"

namespace marn::ui::sheets {

class InvitationStep : public Step {
public:
  InvitationStep(base::Context& context, QWidget* parent);
  void show(const kit::model::PairingFlow& flow) override;

protected:
  void returnPressed() override;

private:
  void chosen(int index);

  std::vector<AddressChoice> choices_;
  // The address the shown invitation was asked for; empty for all.
  std::string address_;
  std::string text_;
  QComboBox* addresses_;
  QLabel* validFor_;
  QPlainTextEdit* box_;
  QPushButton* copy_;
  widgets::Countdown* countdown_;
};

class PasteStep : public Step {
public:
  PasteStep(base::Context& context, QWidget* parent);
  void show(const kit::model::PairingFlow& flow) override;

protected:
  void returnPressed() override;

private:
  void submit();
  void enable();

  QPlainTextEdit* box_;
  QLabel* error_;
  QPushButton* continue_;
  bool busy_ = false;
};

}  // namespace marn::ui::sheets

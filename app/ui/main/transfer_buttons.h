#pragma once
// The buttons at the trailing edge of a transfer card. They keep no state: each press starts
// the model's operation with the record as the card last drew it.
#include <vector>

#include <QWidget>

#include "app/kit/protocol/transfers.h"
#include "app/ui/main/transfer_button_table.h"

namespace marn::ui::base {
class Context;
}  // namespace marn::ui::base

namespace marn::ui::main {

class TransferButtons : public QWidget {
  Q_OBJECT

public:
  TransferButtons(base::Context& context, QWidget* parent);

  void show(const kit::protocol::TransferInfo& transfer);

private:
  void press(TransferAction action);
  void confirmCancel();

  base::Context& context_;
  kit::protocol::TransferInfo transfer_;
  std::vector<TransferAction> actions_;
};

}  // namespace marn::ui::main

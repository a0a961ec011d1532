#include "app/ui/main/transfers_view.h"

#include "app/ui/base/placeholder.h"

namespace marn::ui {

QWidget* makeTransfersView(Context&, std::optional<kit::TransferList>, QWidget* parent) {
  return placeholderView("TransfersView", parent);
}

}  // namespace marn::ui

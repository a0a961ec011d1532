#include "app/ui/main/history_view.h"

#include "app/ui/base/placeholder.h"

namespace marn::ui {

QWidget* makeHistoryView(Context&, QWidget* parent) { return placeholderView("HistoryView", parent); }

}  // namespace marn::ui

#include "app/ui/widgets/send_area.h"

#include "app/ui/base/placeholder.h"

namespace marn::ui {

QWidget* makeSendArea(Context&, const kit::TrustedDevice&, QWidget* parent) { return placeholderView("SendArea", parent); }

}  // namespace marn::ui

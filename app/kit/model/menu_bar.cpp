/*
 * Puts the activity, the queued count and the number of offers into one value, keeping nothing
 * between calls.
 */
#include "app/kit/model/menu_bar.h"

namespace marn::kit::model {

strings::MenuBarState menuBarState(const AppModel& model) {
  return strings::MenuBarState(model.activity.get(),
                               static_cast<std::int64_t>(model.count(protocol::TransferList::queued)),
                               static_cast<std::int64_t>(model.offers.get().size()));
}

}  // namespace marn::kit::model

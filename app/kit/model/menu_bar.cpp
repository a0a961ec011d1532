#include "app/kit/model/menu_bar.h"

namespace marn::kit {

MenuBarState menuBarState(const AppModel& model) {
  return MenuBarState(model.activity.get(), static_cast<std::int64_t>(model.count(TransferList::queued)),
                      static_cast<std::int64_t>(model.offers.get().size()));
}

}  // namespace marn::kit

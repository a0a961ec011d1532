#pragma once
// The status item's summary of the model. Read inside a ReadTracker, it registers the reader
// on the activity, the transfers and the offers, so a change of any of them redraws it.
#include "app/kit/model/app_model.h"
#include "app/kit/strings/menu_bar_state.h"

namespace marn::kit::model {

strings::MenuBarState menuBarState(const AppModel& model);

}  // namespace marn::kit::model

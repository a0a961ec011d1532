#pragma once
// The keys of "update_settings", read and checked in their fixed order.
#include <cstddef>
#include <vector>

#include "daemon/base/json_read.h"
#include "daemon/core/ops/settings_change.h"

namespace marn::control {

// The edits the request asks for. `history_len` is the number of history entries: switching
// the history off while it holds any needs "history_clear_confirmed". Keys outside the table
// are refused only after every value passed.
Result<std::vector<ops::SettingsEdit>> read_settings_change(const json::Element& params, std::size_t history_len);

}  // namespace marn::control

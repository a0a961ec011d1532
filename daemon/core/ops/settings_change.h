#pragma once
// Changing the settings while the daemon runs: the one way they change.
#include <functional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/node/node.h"

namespace marn::ops {

// Writes one member of the settings being changed.
using SettingsEdit = std::function<void(store::Settings&)>;

// Applies the edits to a copy, cleans and checks it, saves "settings.json", puts the copy in
// place, re-applies what depends on it and announces the new status. On any failure the
// settings stay exactly as they were and nothing is announced. The file is written on the
// blocking pool; the settings in memory change only after it.
boost::asio::awaitable<Result<store::Settings>> update_settings(node::Node node, std::vector<SettingsEdit> edits);

// Whether a reflector address has a usable port after its last colon (and at most 256 bytes).
bool reflector_address_valid(std::string_view address);

}  // namespace marn::ops

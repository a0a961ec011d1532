#pragma once
// What this computer hands out so that another one can reach it, and reading the connection
// details a paired device handed out when its addresses changed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/node/node.h"

namespace marn::trust {

// The addresses this computer offers in a code: the router's mapped address first, when
// there is one, then `listen` without repeats.
std::vector<AddrPort> own_candidates(const node::Node& node, const std::vector<AddrPort>& listen);

// What a code carries: `given` when it holds an address, else the own candidates of the
// node's listening addresses; at most the first 16. Empty when there is none at all.
std::vector<AddrPort> addresses_to_give(const node::Node& node, const std::optional<std::vector<AddrPort>>& given);

// This device's "marnc1." text; unreachable without an address. Touches no pairing window.
Result<std::string> create_connection_details(const node::Node& node,
                                              const std::optional<std::vector<AddrPort>>& addresses);


}  // namespace marn::trust

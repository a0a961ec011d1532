#pragma once
// Pairing by invitation: this computer opens its pairing window and hands out a "marn1." text
// naming itself and its addresses; the other computer pairs with that text, dialing only the
// identity it names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/node/node.h"

namespace marn::pairing {

// Opens the pairing window for the invitation (`seconds` as the window takes them) and gives
// the text, valid until the window closes. Without an address the window stays as it was:
// unreachable "this computer has no network address to invite to". `repair`: the device a
// pairing through the window re-pairs.
Result<std::string> create_invitation_for(const node::Node& node, std::optional<std::uint64_t> seconds,
                                          const std::optional<std::vector<AddrPort>>& addresses,
                                          std::optional<DeviceId> repair);

// Starts a dial to the invitation's addresses that accepts only the inviting identity; the
// reader's error for a text that does not read, invalid_request for this device's own.
Result<std::string> pair_with_invitation(const node::Node& node, std::string_view text);

}  // namespace marn::pairing

#include "daemon/core/trust/details.h"

#include <algorithm>

#include "daemon/async/clock.h"
#include "daemon/core/invite/codes.h"
#include "daemon/core/node/core.h"
#include "daemon/core/node/port_mapping.h"
#include "daemon/core/trust/devices.h"

namespace marn::trust {

std::vector<AddrPort> own_candidates(const node::Node& node, const std::vector<AddrPort>& listen) {
  std::vector<AddrPort> out;
  // A forwarded port is reachable from anywhere, so it leads while the router still holds it.
  if (std::optional<AddrPort> mapped = node::mapped_external(node)) out.push_back(*mapped);
  for (const AddrPort& address : listen)
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  return out;
}

std::vector<AddrPort> addresses_to_give(const node::Node& node, const std::optional<std::vector<AddrPort>>& given) {
  std::vector<AddrPort> out = given && !given->empty() ? *given : own_candidates(node, node::listen_addresses(node));
  if (out.size() > invite::kMaxAddresses) out.resize(invite::kMaxAddresses);
  return out;
}

Result<std::string> create_connection_details(const node::Node& node,
                                              const std::optional<std::vector<AddrPort>>& addresses) {
  invite::ConnectionDetails details;
  details.a = addresses_to_give(node, addresses);
  if (details.a.empty()) return MarnError::make(ErrorCode::unreachable, "this computer has no network address to give");
  details.k = node.core().identity.device_id();
  details.n = node.settings().device_name;
  details.t = async::unix_seconds(node.clock().wall_now());
  return details.encode();
}

}  // namespace marn::trust

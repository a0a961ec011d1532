#include "daemon/core/pairing/invitation.h"

#include "daemon/core/invite/codes.h"
#include "daemon/core/node/core.h"
#include "daemon/core/pairing/dial.h"
#include "daemon/core/pairing/status.h"
#include "daemon/core/pairing/window.h"
#include "daemon/core/trust/trust.h"

namespace marn::pairing {

Result<std::string> create_invitation_for(const node::Node& node, std::optional<std::uint64_t> seconds,
                                          const std::optional<std::vector<AddrPort>>& addresses,
                                          std::optional<DeviceId> repair) {
  const records::Status status = pairing::node_status(node);
  invite::Invitation invitation;
  invitation.a = trust::trust(node).addresses_to_give(addresses);
  if (invitation.a.empty())
    return MarnError::make(ErrorCode::unreachable, "this computer has no network address to invite to");
  const std::uint32_t length = open_pairing_window(node, seconds, true, std::move(repair));
  invitation.k = status.device_id;
  invitation.n = status.device_name;
  invitation.e = async::unix_seconds(node.clock().wall_now()) + length;
  return invitation.encode();
}

Result<std::string> pair_with_invitation(const node::Node& node, std::string_view text) {
  auto invitation = invite::Invitation::parse(text, async::unix_seconds(node.clock().wall_now()));
  if (!invitation) return std::move(invitation).error();
  if (invitation->k == node.core().identity.device_id())
    return MarnError::make(ErrorCode::invalid_request, "this is this device's own invitation");
  return spawn_pair_dial(node, std::move(invitation->a), invitation->k, EntryPath::invitation);
}

}  // namespace marn::pairing

// Pairing by invitation: this computer opens its pairing window and hands out a "marn1." text
// naming itself and its addresses; the other computer pairs with that text, dialing only the
// identity it names.
#include "daemon/core/invite/codes.h"
#include "daemon/core/pairing/pairing.h"

namespace marn::pairing {

Result<std::string> Pairing::create_invitation_for(std::optional<std::uint64_t> seconds,
                                                   const std::optional<std::vector<AddrPort>>& addresses,
                                                   std::optional<DeviceId> repair) {
  const records::Status status = node_status();
  invite::Invitation invitation;
  invitation.a = trust_.addresses_to_give(addresses);
  if (invitation.a.empty())
    return MarnError::make(ErrorCode::unreachable, "this computer has no network address to invite to");
  const std::uint32_t length = open_pairing_window(seconds, true, std::move(repair));
  invitation.k = status.device_id;
  invitation.n = status.device_name;
  invitation.e = async::unix_seconds(clock_.wall_now()) + length;
  return invitation.encode();
}

Result<std::string> Pairing::pair_with_invitation(std::string_view text) {
  auto invitation = invite::Invitation::parse(text, async::unix_seconds(clock_.wall_now()));
  if (!invitation) return std::move(invitation).error();
  if (invitation->k == identity_.device_id())
    return MarnError::make(ErrorCode::invalid_request, "this is this device's own invitation");
  return spawn_pair_dial(std::move(invitation->a), invitation->k, EntryPath::invitation);
}

}  // namespace marn::pairing

#include "daemon/core/pairing/repair.h"

#include <string>

#include "daemon/core/node/core.h"
#include "daemon/core/pairing/code.h"
#include "daemon/core/pairing/dial.h"
#include "daemon/core/pairing/invitation.h"
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/pairing/status.h"
#include "daemon/core/pairing/window.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/placement/journal.h"
#include "daemon/core/trust/trust.h"

namespace marn::pairing {

void mark_repair(const node::Node& node, std::string_view pairing_id, const DeviceId& old_id) {
  pairing::pairings(node).mark_repair(std::string(pairing_id), old_id);
}

// One lock at a time, in the order below; a later step never waits for an earlier lock.
boost::asio::awaitable<std::optional<DeviceId>> finish_repair(node::Node node, std::string pairing_id, DeviceId new_id,
                                                              bool known) {
  Pairings& pairings = pairing::pairings(node);
  const std::optional<DeviceId> old_id = pairings.take_repair(pairing_id);
  if (!old_id) co_return std::nullopt;
  if (known || *old_id == new_id) co_return std::nullopt;
  if (auto replaced = co_await trust::trust(node).replace_key(*old_id, new_id); !replaced || !*replaced)
    co_return std::nullopt;
  // A secret that stays is never used: no paired device has the old key any more.
  trust::trust(node).forget_pair_secret(*old_id);
  reach::reach(node).drop_link(*old_id);
  reach::reach(node).forget_attempt(*old_id);
  // Interrupted transfers continue with the same computer under its new key.
  (void)placement::journal::retarget(node.core().data_dir, *old_id, new_id);
  const std::optional<std::string> name = trust::trust(node).shown_name(new_id);
  if (name) pairings.links().replaced(node, *old_id, new_id, *name);
  co_return old_id;
}

Result<records::RepairStarted> repair_device(const node::Node& node, const DeviceId& id, RepairVia via) {
  if (auto known = node.device(id); !known) return std::move(known).error();
  records::RepairStarted started;
  if (auto* window = std::get_if<RepairVia::OpenWindow>(&via.way)) {
    started.seconds = open_pairing_window(node, window->seconds, false, id);
    return started;
  }
  if (auto* invite = std::get_if<RepairVia::CreateInvitation>(&via.way)) {
    auto text = create_invitation_for(node, invite->seconds, invite->addresses, id);
    if (!text) return std::move(text).error();
    started.invitation = std::move(*text);
    // The window's length is at most 600 seconds.
    if (auto left = pairing::node_status(node).pairing_open_secs) started.seconds = static_cast<std::uint32_t>(*left);
    return started;
  }
  Result<std::string> dial = MarnError::make(ErrorCode::internal, "no way was given");
  if (auto* text = std::get_if<RepairVia::Invitation>(&via.way)) dial = pair_with_invitation(node, text->text);
  if (auto* addresses = std::get_if<RepairVia::Addresses>(&via.way)) dial = pair_with_address(node, addresses->list);
  if (auto* nearby = std::get_if<RepairVia::ShortId>(&via.way)) dial = pair_with_nearby(node, nearby->short_id);
  if (auto* code = std::get_if<RepairVia::Code>(&via.way)) dial = pair_with_code(node, code->text);
  if (std::holds_alternative<RepairVia::CreateCode>(via.way)) dial = create_pairing_code(node);
  if (!dial) return std::move(dial).error();
  mark_repair(node, *dial, id);
  started.pairing_id = std::move(*dial);
  return started;
}

}  // namespace marn::pairing

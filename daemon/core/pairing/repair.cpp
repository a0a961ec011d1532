#include "daemon/core/pairing/repair.h"

#include <string>

#include "daemon/core/node/node.h"
#include "daemon/core/pairing/pairing.h"
#include "daemon/core/placement/journal.h"

namespace marn::pairing {

void Pairing::mark_repair(std::string_view pairing_id, const DeviceId& old_id) {
  pairings_.mark_repair(std::string(pairing_id), old_id);
}

// One lock at a time, in the order below; a later step never waits for an earlier lock.
boost::asio::awaitable<std::optional<DeviceId>> Pairing::finish_repair(std::string pairing_id, DeviceId new_id,
                                                                       bool known) {
  const std::optional<DeviceId> old_id = pairings_.take_repair(pairing_id);
  if (!old_id) co_return std::nullopt;
  if (known || *old_id == new_id) co_return std::nullopt;
  if (auto replaced = co_await trust_.replace_key(*old_id, new_id); !replaced || !*replaced) co_return std::nullopt;
  // A secret that stays is never used: no paired device has the old key any more.
  trust_.forget_pair_secret(*old_id);
  reach_.drop_link(*old_id);
  reach_.forget_attempt(*old_id);
  // Interrupted transfers continue with the same computer under its new key.
  (void)placement::journal::retarget(data_dir_, *old_id, new_id);
  const std::optional<std::string> name = trust_.shown_name(new_id);
  if (name) steps_.replaced(*old_id, new_id, *name);
  co_return old_id;
}

Result<records::RepairStarted> Pairing::repair_device(const DeviceId& id, RepairVia via) {
  if (!trusted_.find(id)) return node::unknown_device();
  records::RepairStarted started;
  if (auto* window = std::get_if<RepairVia::OpenWindow>(&via.way)) {
    started.seconds = open_pairing_window(window->seconds, false, id);
    return started;
  }
  if (auto* invite = std::get_if<RepairVia::CreateInvitation>(&via.way)) {
    auto text = create_invitation_for(invite->seconds, invite->addresses, id);
    if (!text) return std::move(text).error();
    started.invitation = std::move(*text);
    // The window's length is at most 600 seconds.
    if (auto left = node_status().pairing_open_secs) started.seconds = static_cast<std::uint32_t>(*left);
    return started;
  }
  Result<std::string> dial = MarnError::make(ErrorCode::internal, "no way was given");
  if (auto* text = std::get_if<RepairVia::Invitation>(&via.way)) dial = pair_with_invitation(text->text);
  if (auto* addresses = std::get_if<RepairVia::Addresses>(&via.way)) dial = pair_with_address(addresses->list);
  if (auto* nearby = std::get_if<RepairVia::ShortId>(&via.way)) dial = pair_with_nearby(nearby->short_id);
  if (auto* code = std::get_if<RepairVia::Code>(&via.way)) dial = pair_with_code(code->text);
  if (std::holds_alternative<RepairVia::CreateCode>(via.way)) dial = create_pairing_code();
  if (!dial) return std::move(dial).error();
  mark_repair(*dial, id);
  started.pairing_id = std::move(*dial);
  return started;
}

}  // namespace marn::pairing

#include "daemon/core/pairing/repair.h"

#include <mutex>
#include <string>

#include "daemon/core/reach/links.h"

namespace marn::pairing {

void mark_repair(const node::Node& node, std::string_view pairing_id, const DeviceId& old_id) {
  auto& p = node.inner().pairing;
  std::lock_guard lock(p.repairs_mu);
  p.repairs.insert_or_assign(std::string(pairing_id), old_id);
}

// One lock at a time, in the order below; a later step never waits for an earlier lock.
std::optional<DeviceId> finish_repair(const node::Node& node, std::string_view pairing_id, const DeviceId& new_id,
                                      bool known) {
  node::Inner& inner = node.inner();
  std::optional<DeviceId> old_id;
  {
    std::lock_guard lock(inner.pairing.repairs_mu);
    auto it = inner.pairing.repairs.find(std::string(pairing_id));
    if (it == inner.pairing.repairs.end()) return std::nullopt;
    old_id = it->second;
    inner.pairing.repairs.erase(it);
  }
  if (known || *old_id == new_id) return std::nullopt;
  {
    std::lock_guard lock(inner.trust.mu);
    auto replaced = inner.trust.store.replace(*old_id, new_id);
    if (!replaced || !*replaced) return std::nullopt;
  }
  {
    std::lock_guard lock(inner.service.secrets_mu);
    (void)inner.service.secrets.remove(*old_id);
  }
  reach::drop_link(node, *old_id);
  {
    std::lock_guard lock(inner.reach.attempts_mu);
    inner.reach.attempts.erase(*old_id);
  }
  // Not moved yet: the journals of interrupted incoming transfers (the send queue keeps no
  // jobs so far).
  return old_id;
}

}  // namespace marn::pairing

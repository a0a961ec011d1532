/*
 * Puts a TrustStore behind an interface that hands out copies, so no caller holds a pointer into
 * the list. Edits go to the store or change a found record in place, and the notes about reaching
 * a device also tell whether something changed. Nothing here writes to disk: after an edit, the
 * caller takes snapshot() and passes it to writer().
 */
#include "daemon/core/identity/trusted_list.h"

namespace marn::identity {

std::vector<TrustedDevice> TrustedList::devices() const { return store_.devices(); }

// The copy stays valid when records are added or removed, but does not show later edits.
std::optional<TrustedDevice> TrustedList::find(const DeviceId& id) const {
  for (const TrustedDevice& device : store_.devices()) {
    if (device.device_id == id) return device;
  }
  return std::nullopt;
}

bool TrustedList::contains(const DeviceId& id) const { return find(id).has_value(); }

std::optional<std::filesystem::path> TrustedList::receive_dir(const DeviceId& id) const {
  std::optional<TrustedDevice> device = find(id);
  if (!device) return std::nullopt;
  return device->receive_dir;
}

std::optional<std::string> TrustedList::shown_name(const DeviceId& id) const {
  std::optional<TrustedDevice> device = find(id);
  if (!device) return std::nullopt;
  // Only an unset local name falls back to the peer's; an empty string set as the name is returned
  // as it is.
  return device->local_name.value_or(device->peer_name);
}

TrustedDevice TrustedList::add(const DeviceId& id, std::string peer_name, std::string os,
                               const std::vector<AddrPort>& addresses, std::uint64_t now) {
  store_.add(id, std::move(peer_name), std::move(os), addresses, now);
  // The record is there, because add() has just refreshed or appended it.
  return *store_.find(id);
}

bool TrustedList::replace(const DeviceId& old_id, const DeviceId& new_id) { return store_.replace(old_id, new_id); }

bool TrustedList::revoke(const DeviceId& id) { return store_.revoke(id); }

bool TrustedList::rename(const DeviceId& id, std::optional<std::string> name) {
  return store_.rename(id, std::move(name));
}

bool TrustedList::set_addresses(const DeviceId& id, const std::vector<AddrPort>& addresses) {
  return store_.set_addresses(id, addresses);
}

bool TrustedList::add_addresses(const DeviceId& id, const std::vector<AddrPort>& addresses) {
  return store_.add_addresses(id, addresses);
}

std::optional<bool> TrustedList::remove_address(const DeviceId& id, const AddrPort& address) {
  return store_.remove_address(id, address);
}

// Runs `change` on the first record with the id, or not at all. `change` must not add or remove
// records, as it holds a reference into the list.
template <typename F>
bool TrustedList::edit_record(const DeviceId& id, F change) {
  TrustedDevice* device = store_.find(id);
  if (!device) return false;
  change(*device);
  return true;
}

bool TrustedList::set_receive_dir(const DeviceId& id, std::optional<std::filesystem::path> folder) {
  return store_.set_receive_dir(id, std::move(folder));
}

bool TrustedList::set_receive_policy(const DeviceId& id, ReceivePolicy policy) {
  return edit_record(id, [&](TrustedDevice& device) {
    // Standard becomes (true, false), ask (true, true) and automatic (false, true).
    device.require_approval = policy != ReceivePolicy::automatic;
    device.approval_explicit = policy != ReceivePolicy::standard;
  });
}

bool TrustedList::set_require_approval(const DeviceId& id, bool require) {
  return edit_record(id, [&](TrustedDevice& device) {
    device.require_approval = require;
    // Marks the choice as the user's, so requiring approval here gives the policy "ask", not the
    // standard one.
    device.approval_explicit = true;
  });
}

Result<TrustStore::Snapshot> TrustedList::snapshot() const { return store_.snapshot(); }

TrustStore::Writer TrustedList::writer() const { return store_.writer(); }

std::optional<bool> TrustedList::note_status(const DeviceId& id, LastStatus status, std::uint64_t now) {
  TrustedDevice* device = store_.find(id);
  if (!device) return std::nullopt;
  // Compared before the status is overwritten. A record without any status yet counts as changed.
  const bool unchanged = device->last_status == status;
  device->last_status = status;
  // A mismatch status keeps the recorded foreign identity; every other status clears it. A
  // repeated "connected" returns false although last_connected_at has moved on.
  if (status != LastStatus::identity_mismatch) {
    if (status == LastStatus::connected) device->last_connected_at = now;
    device->mismatch.reset();
  }
  return !unchanged;
}

std::optional<bool> TrustedList::note_mismatch(const DeviceId& id, const DeviceId& seen, const AddrPort& address,
                                               std::uint64_t now) {
  const TrustedDevice* device = store_.find(id);
  if (!device) return std::nullopt;
  // Copied before set_mismatch() overwrites it. The same identity at the same address gives false,
  // though its seen_at is still renewed.
  const std::optional<SeenIdentity> before = device->mismatch;
  const bool same = before && before->device_id == seen && before->address == address;
  store_.set_mismatch(id, seen, address, now);
  return !same;
}

// Unlike note_status() with "connected", this also moves the address to the front of the device's
// list.
bool TrustedList::note_connected(const DeviceId& id, const AddrPort& address, std::uint64_t now) {
  return store_.mark_connected(id, address, now);
}

}  // namespace marn::identity

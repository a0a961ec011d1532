#include "daemon/core/trust/devices.h"

#include <algorithm>
#include <mutex>

#include <boost/asio/post.hpp>

#include "daemon/core/node/inner.h"
#include "daemon/core/node/pool.h"
#include "daemon/core/store/settings.h"
#include "daemon/core/incoming/receive_folder.h"

namespace marn::trust {
namespace {

// Runs `change` on the store under its mutex; a false answer is the unknown-device error.
// Announces the list after the mutex is released, on success only.
template <typename F>
Result<void> edit(const node::Node& node, F change) {
  {
    std::lock_guard lock(node.inner().trust.mu);
    Result<bool> known = change(node.inner().trust.store);
    if (!known) return std::move(known).error();
    if (!*known) return node::unknown_device();
  }
  emit_devices(node);
  return {};
}

// Changes a record in place and saves.
template <typename F>
Result<void> edit_record(const node::Node& node, const DeviceId& id, F change) {
  return edit(node, [&](identity::TrustStore& store) -> Result<bool> {
    identity::TrustedDevice* device = store.find(id);
    if (!device) return false;
    change(*device);
    if (auto saved = store.save(); !saved) return std::move(saved).error();
    return true;
  });
}

// Notes of how a device was last reached only inform the list: their file is written on the
// blocking pool, so a connection does not wait for the disk. Called under the store's mutex.
void save_later(const node::Node& node, const identity::TrustStore& store) {
  auto snapshot = store.snapshot();
  if (!snapshot) return;
  auto write = [writer = store.writer(), taken = std::move(*snapshot)] { (void)writer.write(taken); };
  if (boost::asio::thread_pool* pool = node::blocking_pool(node)) {
    boost::asio::post(*pool, std::move(write));
  } else {
    write();
  }
}

}  // namespace

void emit_devices(const node::Node& node) {
  node.emit(records::Event(records::DevicesChanged{node.devices()}));
  std::optional<std::vector<records::NearbyDevice>> changed =
      node.inner().reach.remark_nearby([&](std::vector<records::NearbyDevice>& list) { mark_trusted(node, list); });
  if (changed) node.emit(records::Event(records::NearbyChanged{std::move(*changed)}));
}

void mark_trusted(const node::Node& node, std::vector<records::NearbyDevice>& nearby) {
  const std::vector<identity::TrustedDevice> trusted = node.devices();
  for (records::NearbyDevice& device : nearby) {
    auto match = std::find_if(trusted.begin(), trusted.end(), [&](const identity::TrustedDevice& t) {
      return t.device_id.short_id() == device.short_id;
    });
    device.trusted_device_id = match == trusted.end() ? std::nullopt : std::optional<DeviceId>(match->device_id);
  }
}

std::optional<records::LastAttempt> last_attempt(const node::Node& node, const DeviceId& id) {
  return node.inner().reach.last_attempt(id);
}

std::vector<AddrPort> addresses_for(const node::Node& node, const identity::TrustedDevice& device,
                                    const std::optional<AddrPort>& first) {
  std::vector<AddrPort> out;
  if (first) out.push_back(*first);
  const std::vector<AddrPort> seen = node.inner().reach.addresses_seen(device.device_id.short_id());
  out.insert(out.end(), seen.begin(), seen.end());
  out.insert(out.end(), device.addresses.begin(), device.addresses.end());
  std::vector<AddrPort> unique;
  for (const AddrPort& address : out) {
    if (std::find(unique.begin(), unique.end(), address) == unique.end()) unique.push_back(address);
  }
  return unique;
}

void note_status(const node::Node& node, const DeviceId& id, identity::LastStatus status) {
  bool unchanged = false;
  {
    std::lock_guard lock(node.inner().trust.mu);
    identity::TrustStore& store = node.inner().trust.store;
    if (identity::TrustedDevice* device = store.find(id)) {
      unchanged = device->last_status == status;
      device->last_status = status;
      if (status != identity::LastStatus::identity_mismatch) {
        if (status == identity::LastStatus::connected) device->last_connected_at = async::unix_seconds(node.clock().wall_now());
        device->mismatch.reset();
      }
      save_later(node, store);
    }
  }
  if (!unchanged) emit_devices(node);
}

void note_mismatch(const node::Node& node, const DeviceId& id, const DeviceId& seen, const AddrPort& address) {
  bool same = false;
  {
    std::lock_guard lock(node.inner().trust.mu);
    identity::TrustStore& store = node.inner().trust.store;
    const identity::TrustedDevice* device = store.find(id);
    const std::optional<identity::SeenIdentity> before = device ? device->mismatch : std::nullopt;
    same = before && before->device_id == seen && before->address == address;
    // Kept in memory either way for the list; the next save of the store carries it.
    (void)store.set_mismatch(id, seen, address, async::unix_seconds(node.clock().wall_now()));
  }
  if (!same) emit_devices(node);
}

void note_connected(const node::Node& node, const DeviceId& id, const AddrPort& address) {
  std::lock_guard lock(node.inner().trust.mu);
  identity::TrustStore& store = node.inner().trust.store;
  if (store.mark_connected(id, address, async::unix_seconds(node.clock().wall_now()))) save_later(node, store);
}

bool is_paired(const node::Node& node, const DeviceId& id) {
  std::lock_guard lock(node.inner().trust.mu);
  return node.inner().trust.store.find(id) != nullptr;
}

std::optional<std::filesystem::path> receive_dir_of(const node::Node& node, const DeviceId& id) {
  std::lock_guard lock(node.inner().trust.mu);
  const identity::TrustedDevice* device = node.inner().trust.store.find(id);
  if (!device) return std::nullopt;
  return device->receive_dir;
}

std::optional<std::string> shown_name(const node::Node& node, const DeviceId& id) {
  std::lock_guard lock(node.inner().trust.mu);
  const identity::TrustedDevice* device = node.inner().trust.store.find(id);
  if (!device) return std::nullopt;
  return device->local_name.value_or(device->peer_name);
}

Result<identity::TrustedDevice> add_paired(const node::Node& node, const DeviceId& id, std::string peer_name,
                                           std::string os, const std::vector<AddrPort>& addresses) {
  TrustState& trust = node.inner().trust;
  std::lock_guard lock(trust.mu);
  if (auto added = trust.store.add(id, std::move(peer_name), std::move(os), addresses, async::unix_seconds(node.clock().wall_now())); !added)
    return std::move(added).error();
  const identity::TrustedDevice* device = trust.store.find(id);
  if (!device) return MarnError::make(ErrorCode::internal, "the device was not saved");
  return *device;
}

Result<bool> replace_key(const node::Node& node, const DeviceId& old_id, const DeviceId& new_id) {
  std::lock_guard lock(node.inner().trust.mu);
  return node.inner().trust.store.replace(old_id, new_id);
}

bool has_pair_secret(const node::Node& node, const DeviceId& id) {
  std::lock_guard lock(node.inner().service.secrets_mu);
  auto secret = node.inner().service.secrets.get(id);
  return secret.has_value();
}

std::optional<SecretBytes> pair_secret(const node::Node& node, const DeviceId& id) {
  std::lock_guard lock(node.inner().service.secrets_mu);
  return node.inner().service.secrets.get(id);
}

Result<void> keep_pair_secret(const node::Node& node, const DeviceId& id, std::span<const std::uint8_t, 32> secret,
                              const std::optional<std::array<std::uint8_t, 16>>& invitation_id,
                              identity::EntryPath entry) {
  std::lock_guard lock(node.inner().service.secrets_mu);
  return node.inner().service.secrets.set(id, secret, invitation_id, entry,
                                          async::unix_seconds(node.clock().wall_now()));
}

Result<void> rename_device(const node::Node& node, const DeviceId& id, std::optional<std::string> name) {
  if (name) {
    name = store::settings::sanitize_device_name(*name);
    if (!name) return MarnError::make(ErrorCode::invalid_request, "the name is empty");
  }
  return edit(node, [&](identity::TrustStore& store) { return store.rename(id, std::move(name)); });
}

Result<void> replace_addresses(const node::Node& node, const DeviceId& id, const std::vector<AddrPort>& addresses) {
  return edit(node, [&](identity::TrustStore& store) { return store.set_addresses(id, addresses); });
}

Result<void> append_addresses(const node::Node& node, const DeviceId& id, const std::vector<AddrPort>& addresses) {
  if (addresses.empty()) return MarnError::make(ErrorCode::invalid_request, "no address given");
  return edit(node, [&](identity::TrustStore& store) { return store.add_addresses(id, addresses); });
}

Result<void> remove_device_address(const node::Node& node, const DeviceId& id, const AddrPort& address) {
  return edit(node, [&](identity::TrustStore& store) -> Result<bool> {
    auto removed = store.remove_address(id, address);
    if (!removed) return std::move(removed).error();
    if (!*removed) return false;
    if (!**removed) return MarnError::make(ErrorCode::not_found, "the device does not have this address");
    return true;
  });
}

Result<void> set_device_receive_dir(const node::Node& node, const DeviceId& id, std::optional<std::string> folder) {
  std::optional<std::filesystem::path> resolved;
  if (folder) {
    if (!folder->starts_with('/')) {
      return MarnError::make(ErrorCode::invalid_request, "the receiving folder must be an absolute path");
    }
    auto done = transfer::destination::resolve(*folder);
    if (!done) return std::move(done).error();
    resolved = std::move(*done);
  }
  return edit_record(node, id, [&](identity::TrustedDevice& device) { device.receive_dir = resolved; });
}

Result<void> set_device_receive_policy(const node::Node& node, const DeviceId& id, identity::ReceivePolicy policy) {
  return edit_record(node, id, [&](identity::TrustedDevice& device) {
    device.require_approval = policy != identity::ReceivePolicy::automatic;
    device.approval_explicit = policy != identity::ReceivePolicy::standard;
  });
}

Result<void> set_device_require_approval(const node::Node& node, const DeviceId& id, bool require) {
  return edit_record(node, id, [&](identity::TrustedDevice& device) {
    device.require_approval = require;
    device.approval_explicit = true;
  });
}

Result<bool> remove_from_store(const node::Node& node, const DeviceId& id) {
  std::lock_guard lock(node.inner().trust.mu);
  return node.inner().trust.store.revoke(id);
}

void forget_pair_secret(const node::Node& node, const DeviceId& id) {
  std::lock_guard lock(node.inner().service.secrets_mu);
  // A secret that stays is never used: the device is no longer paired.
  (void)node.inner().service.secrets.remove(id);
}

}  // namespace marn::trust

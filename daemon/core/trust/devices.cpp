#include "daemon/core/trust/devices.h"

#include <algorithm>
#include <mutex>

#include "daemon/core/node/core.h"
#include "daemon/core/trust/service.h"
#include "daemon/core/node/pool.h"
#include "daemon/core/store/settings.h"
#include "daemon/core/placement/destination.h"

namespace marn::trust {
namespace {

// A false answer of the change is the unknown-device error. Announces the list after the
// change, on success only.
Result<void> announced(const node::Node& node, Result<bool> known) {
  if (!known) return std::move(known).error();
  if (!*known) return node::unknown_device();
  emit_devices(node);
  return {};
}

std::uint64_t unix_now(const node::Node& node) { return async::unix_seconds(node.clock().wall_now()); }

}  // namespace

void emit_devices(const node::Node& node) {
  node.emit(records::Event(records::DevicesChanged{node.devices()}));
  trust_links(node).devices_changed(node);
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

void note_status(const node::Node& node, const DeviceId& id, identity::LastStatus status) {
  if (node.core().trust.note_status(id, status, unix_now(node), node::blocking_pool(node))) emit_devices(node);
}

void note_mismatch(const node::Node& node, const DeviceId& id, const DeviceId& seen, const AddrPort& address) {
  if (node.core().trust.note_mismatch(id, seen, address, unix_now(node))) emit_devices(node);
}

void note_connected(const node::Node& node, const DeviceId& id, const AddrPort& address) {
  node.core().trust.note_connected(id, address, unix_now(node), node::blocking_pool(node));
}

bool is_paired(const node::Node& node, const DeviceId& id) { return node.core().trust.contains(id); }

std::optional<std::filesystem::path> receive_dir_of(const node::Node& node, const DeviceId& id) {
  return node.core().trust.receive_dir(id);
}

std::optional<std::string> shown_name(const node::Node& node, const DeviceId& id) {
  return node.core().trust.shown_name(id);
}

Result<identity::TrustedDevice> add_paired(const node::Node& node, const DeviceId& id, std::string peer_name,
                                           std::string os, const std::vector<AddrPort>& addresses) {
  return node.core().trust.add(id, std::move(peer_name), std::move(os), addresses, unix_now(node));
}

Result<bool> replace_key(const node::Node& node, const DeviceId& old_id, const DeviceId& new_id) {
  return node.core().trust.replace(old_id, new_id);
}

bool has_pair_secret(const node::Node& node, const DeviceId& id) { return trust::service(node).has_secret(id); }

std::optional<SecretBytes> pair_secret(const node::Node& node, const DeviceId& id) {
  return trust::service(node).secret(id);
}

Result<void> keep_pair_secret(const node::Node& node, const DeviceId& id, std::span<const std::uint8_t, 32> secret,
                              const std::optional<std::array<std::uint8_t, 16>>& invitation_id,
                              identity::EntryPath entry) {
  return trust::service(node).keep_secret(id, secret, invitation_id, entry, unix_now(node));
}

Result<void> rename_device(const node::Node& node, const DeviceId& id, std::optional<std::string> name) {
  if (name) {
    name = store::settings::sanitize_device_name(*name);
    if (!name) return MarnError::make(ErrorCode::invalid_request, "the name is empty");
  }
  return announced(node, node.core().trust.rename(id, std::move(name)));
}

Result<void> replace_addresses(const node::Node& node, const DeviceId& id, const std::vector<AddrPort>& addresses) {
  return announced(node, node.core().trust.set_addresses(id, addresses));
}

Result<void> append_addresses(const node::Node& node, const DeviceId& id, const std::vector<AddrPort>& addresses) {
  if (addresses.empty()) return MarnError::make(ErrorCode::invalid_request, "no address given");
  return announced(node, node.core().trust.add_addresses(id, addresses));
}

Result<void> remove_device_address(const node::Node& node, const DeviceId& id, const AddrPort& address) {
  auto removed = node.core().trust.remove_address(id, address);
  if (!removed) return std::move(removed).error();
  if (*removed && !**removed) return MarnError::make(ErrorCode::not_found, "the device does not have this address");
  return announced(node, removed->has_value());
}

Result<void> set_device_receive_dir(const node::Node& node, const DeviceId& id, std::optional<std::string> folder) {
  std::optional<std::filesystem::path> resolved;
  if (folder) {
    if (!folder->starts_with('/')) {
      return MarnError::make(ErrorCode::invalid_request, "the receiving folder must be an absolute path");
    }
    auto done = placement::destination::resolve(*folder);
    if (!done) return std::move(done).error();
    resolved = std::move(*done);
  }
  return announced(node, node.core().trust.set_receive_dir(id, std::move(resolved)));
}

Result<void> set_device_receive_policy(const node::Node& node, const DeviceId& id, identity::ReceivePolicy policy) {
  return announced(node, node.core().trust.set_receive_policy(id, policy));
}

Result<void> set_device_require_approval(const node::Node& node, const DeviceId& id, bool require) {
  return announced(node, node.core().trust.set_require_approval(id, require));
}

Result<bool> remove_from_store(const node::Node& node, const DeviceId& id) { return node.core().trust.revoke(id); }

void forget_pair_secret(const node::Node& node, const DeviceId& id) { trust::service(node).forget_secret(id); }

}  // namespace marn::trust

#include "daemon/core/trust/devices.h"

#include <algorithm>
#include <functional>

#include "daemon/core/node/core.h"
#include "daemon/core/trust/service.h"
#include "daemon/core/node/pool.h"
#include "daemon/core/store/settings.h"
#include "daemon/core/placement/destination.h"

namespace marn::trust {
namespace {

using boost::asio::awaitable;

std::uint64_t unix_now(const node::Node& node) { return async::unix_seconds(node.clock().wall_now()); }

// The write of the list as it is now, for the blocking pool. Its snapshot is numbered as it is
// taken, so every change made before reaches the file with it or with a later one, which an
// earlier write never undoes.
Result<std::function<Result<void>()>> list_write(const node::Node& node) {
  auto taken = node.core().trust.snapshot();
  if (!taken) return std::move(taken).error();
  return std::function<Result<void>()>(
      [writer = node.core().trust.writer(), taken = std::move(*taken)] { return writer.write(taken); });
}

awaitable<Result<void>> save_list(node::Node node) {
  auto write = list_write(node);
  if (!write) co_return std::move(write).error();
  co_return co_await node::on_pool(node, std::move(*write));
}

// For the notes of the connection code, which do not wait: a failed save is dropped.
void save_list_later(const node::Node& node) {
  if (auto write = list_write(node)) node::on_pool_later(node, [write = std::move(*write)] { (void)write(); });
}

// A note on a known device is saved; the list is announced when the note changed it, and for
// an unknown device.
void noted(const node::Node& node, std::optional<bool> changed) {
  if (changed) save_list_later(node);
  if (!changed || *changed) emit_devices(node);
}

// A false answer of the change is the unknown-device error. Saves after the change and
// announces the list after the save, on success only.
awaitable<Result<void>> announced(node::Node node, bool known) {
  if (!known) co_return node::unknown_device();
  if (auto saved = co_await save_list(node); !saved) co_return saved;
  emit_devices(node);
  co_return Result<void>{};
}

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
  noted(node, node.core().trust.note_status(id, status, unix_now(node)));
}

void note_mismatch(const node::Node& node, const DeviceId& id, const DeviceId& seen, const AddrPort& address) {
  noted(node, node.core().trust.note_mismatch(id, seen, address, unix_now(node)));
}

void note_connected(const node::Node& node, const DeviceId& id, const AddrPort& address) {
  if (node.core().trust.note_connected(id, address, unix_now(node))) save_list_later(node);
}

bool is_paired(const node::Node& node, const DeviceId& id) { return node.core().trust.contains(id); }

std::optional<std::filesystem::path> receive_dir_of(const node::Node& node, const DeviceId& id) {
  return node.core().trust.receive_dir(id);
}

std::optional<std::string> shown_name(const node::Node& node, const DeviceId& id) {
  return node.core().trust.shown_name(id);
}

awaitable<Result<identity::TrustedDevice>> add_paired(node::Node node, DeviceId id, std::string peer_name,
                                                     std::string os, std::vector<AddrPort> addresses) {
  identity::TrustedDevice added =
      node.core().trust.add(id, std::move(peer_name), std::move(os), addresses, unix_now(node));
  if (auto saved = co_await save_list(node); !saved) co_return std::move(saved).error();
  co_return added;
}

awaitable<Result<bool>> replace_key(node::Node node, DeviceId old_id, DeviceId new_id) {
  if (!node.core().trust.replace(old_id, new_id)) co_return false;
  if (auto saved = co_await save_list(node); !saved) co_return std::move(saved).error();
  co_return true;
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

awaitable<Result<void>> rename_device(node::Node node, DeviceId id, std::optional<std::string> name) {
  if (name) {
    name = store::settings::sanitize_device_name(*name);
    if (!name) co_return MarnError::make(ErrorCode::invalid_request, "the name is empty");
  }
  co_return co_await announced(node, node.core().trust.rename(id, std::move(name)));
}

awaitable<Result<void>> replace_addresses(node::Node node, DeviceId id, std::vector<AddrPort> addresses) {
  co_return co_await announced(node, node.core().trust.set_addresses(id, addresses));
}

awaitable<Result<void>> append_addresses(node::Node node, DeviceId id, std::vector<AddrPort> addresses) {
  if (addresses.empty()) co_return MarnError::make(ErrorCode::invalid_request, "no address given");
  co_return co_await announced(node, node.core().trust.add_addresses(id, addresses));
}

awaitable<Result<void>> remove_device_address(node::Node node, DeviceId id, AddrPort address) {
  const std::optional<bool> removed = node.core().trust.remove_address(id, address);
  if (removed && !*removed) co_return MarnError::make(ErrorCode::not_found, "the device does not have this address");
  co_return co_await announced(node, removed.has_value());
}

awaitable<Result<void>> set_device_receive_dir(node::Node node, DeviceId id, std::optional<std::string> folder) {
  std::optional<std::filesystem::path> resolved;
  if (folder) {
    if (!folder->starts_with('/')) {
      co_return MarnError::make(ErrorCode::invalid_request, "the receiving folder must be an absolute path");
    }
    auto done = placement::destination::resolve(*folder);
    if (!done) co_return std::move(done).error();
    resolved = std::move(*done);
  }
  co_return co_await announced(node, node.core().trust.set_receive_dir(id, std::move(resolved)));
}

awaitable<Result<void>> set_device_receive_policy(node::Node node, DeviceId id, identity::ReceivePolicy policy) {
  co_return co_await announced(node, node.core().trust.set_receive_policy(id, policy));
}

awaitable<Result<void>> set_device_require_approval(node::Node node, DeviceId id, bool require) {
  co_return co_await announced(node, node.core().trust.set_require_approval(id, require));
}

awaitable<Result<bool>> remove_from_store(node::Node node, DeviceId id) {
  if (!node.core().trust.revoke(id)) co_return false;
  if (auto saved = co_await save_list(node); !saved) co_return std::move(saved).error();
  co_return true;
}

void forget_pair_secret(const node::Node& node, const DeviceId& id) { trust::service(node).forget_secret(id); }

}  // namespace marn::trust

/*
 * Reads and edits the list of paired devices and sees that changes are saved and announced. User
 * edits change list_ in memory and pass the answer to announced(), which awaits the save before
 * emit_devices(); status notes go through noted(), which queues the save and does not wait. Both
 * kinds of save write a snapshot made by list_write(). Pairing, key replacement and removal await
 * their save but announce nothing themselves. Pair secrets are handed to service_.
 */
#include "daemon/core/trust/trust.h"

#include <algorithm>
#include <functional>

#include "daemon/async/blocking.h"
#include "daemon/core/node/core.h"
#include "daemon/core/node/pool.h"
#include "daemon/core/placement/destination.h"
#include "daemon/core/store/settings.h"

namespace marn::trust {

using boost::asio::awaitable;

Trust::Trust(identity::TrustedList& list, const identity::Identity& identity, node::CurrentSettings& settings,
             async::Channel<records::Event>& events, async::Clock& clock, const node::Runtime& runtime,
             async::TaskGroup& tasks, const node::PortMap& port_map, const AddrPort& local_addr,
             node::Holder holder, Service service, TrustLinks links)
    : list_(list),
      identity_(identity),
      settings_(settings),
      events_(events),
      clock_(clock),
      runtime_(runtime),
      tasks_(tasks),
      port_map_(port_map),
      local_addr_(local_addr),
      holder_(std::move(holder)),
      service_(std::move(service)),
      links_(std::move(links)) {}

std::uint64_t Trust::unix_now() const { return async::unix_seconds(clock_.wall_now()); }

// The write of the list as it is now, for the blocking pool. Its snapshot is numbered as it is
// taken, so every change made before reaches the file with it or with a later one, which an
// earlier write never undoes.
Result<std::function<Result<void>()>> Trust::list_write() {
  auto taken = list_.snapshot();
  if (!taken) return std::move(taken).error();
  // The closure holds the writer and the snapshot but not this object, so the pool can run it
  // while the list goes on changing.
  return std::function<Result<void>()>(
      [writer = list_.writer(), taken = std::move(*taken)] { return writer.write(taken); });
}

awaitable<Result<void>> Trust::save_list() {
  auto write = list_write();
  if (!write) co_return std::move(write).error();
  // The snapshot was taken before this wait, so a change made while the write runs is not in it
  // and needs a save of its own.
  co_return co_await async::run_blocking(runtime_.blocking, std::move(*write));
}

// For the notes of the connection code, which do not wait: a failed save is dropped.
void Trust::save_list_later() {
  if (auto write = list_write()) node::on_pool_later(runtime_, tasks_, [write = std::move(*write)] { (void)write(); });
}

// A note on a known device is saved; the list is announced when the note changed it, and for
// an unknown device.
void Trust::noted(std::optional<bool> changed) {
  // Three answers are possible: true saves and announces, false saves only, and no value announces
  // without saving.
  if (changed) save_list_later();
  if (!changed || *changed) emit_devices();
}

// A false answer of the change is the unknown-device error. Saves after the change and
// announces the list after the save, on success only.
awaitable<Result<void>> Trust::announced(bool known) {
  // The caller's change has already run, as it is evaluated to make the argument. If the save
  // fails, its error goes back, nothing is announced and the list in memory keeps the change.
  if (!known) co_return node::unknown_device();
  if (auto saved = co_await save_list(); !saved) co_return saved;
  emit_devices();
  co_return Result<void>{};
}

void Trust::emit_devices() {
  events_.send(records::Event(records::DevicesChanged{list_.devices()}));
  // Called without a check, so it must be set: an empty std::function throws.
  links_.devices_changed();
}

void Trust::mark_trusted(std::vector<records::NearbyDevice>& nearby) const {
  const std::vector<identity::TrustedDevice> trusted = list_.devices();
  for (records::NearbyDevice& device : nearby) {
    auto match = std::find_if(trusted.begin(), trusted.end(), [&](const identity::TrustedDevice& t) {
      return t.device_id.short_id() == device.short_id;
    });
    // Assigned without a match too, which clears a mark left from a device that is no longer
    // paired.
    device.trusted_device_id = match == trusted.end() ? std::nullopt : std::optional<DeviceId>(match->device_id);
  }
}

void Trust::note_status(const DeviceId& id, identity::LastStatus status) {
  noted(list_.note_status(id, status, unix_now()));
}

void Trust::note_mismatch(const DeviceId& id, const DeviceId& seen, const AddrPort& address) {
  noted(list_.note_mismatch(id, seen, address, unix_now()));
}

void Trust::note_connected(const DeviceId& id, const AddrPort& address) {
  if (list_.note_connected(id, address, unix_now())) save_list_later();
}

bool Trust::is_paired(const DeviceId& id) const { return list_.contains(id); }

std::optional<std::filesystem::path> Trust::receive_dir_of(const DeviceId& id) const { return list_.receive_dir(id); }

std::optional<std::string> Trust::shown_name(const DeviceId& id) const { return list_.shown_name(id); }

// The record returned is the copy taken before the save, so an edit made during the wait is not in
// it. After a failed save the device is still on the list in memory.
awaitable<Result<identity::TrustedDevice>> Trust::add_paired(DeviceId id, std::string peer_name, std::string os,
                                                            std::vector<AddrPort> addresses) {
  identity::TrustedDevice added = list_.add(id, std::move(peer_name), std::move(os), addresses, unix_now());
  if (auto saved = co_await save_list(); !saved) co_return std::move(saved).error();
  co_return added;
}

// False means no record moved and nothing was written; an error means the record has moved in
// memory but its save failed.
awaitable<Result<bool>> Trust::replace_key(DeviceId old_id, DeviceId new_id) {
  if (!list_.replace(old_id, new_id)) co_return false;
  if (auto saved = co_await save_list(); !saved) co_return std::move(saved).error();
  co_return true;
}

bool Trust::has_pair_secret(const DeviceId& id) const { return service_.has_secret(id); }

std::optional<SecretBytes> Trust::pair_secret(const DeviceId& id) const { return service_.secret(id); }

Result<void> Trust::keep_pair_secret(const DeviceId& id, std::span<const std::uint8_t, 32> secret,
                                     const std::optional<std::array<std::uint8_t, 16>>& invitation_id,
                                     identity::EntryPath entry) {
  return service_.keep_secret(id, secret, invitation_id, entry, unix_now());
}

awaitable<Result<void>> Trust::rename_device(DeviceId id, std::optional<std::string> name) {
  if (name) {
    name = store::settings::sanitize_device_name(*name);
    // Sanitizing can leave no name. That has to stop here, since an absent name passed on would
    // look the same as a request that gave none.
    if (!name) co_return MarnError::make(ErrorCode::invalid_request, "the name is empty");
  }
  co_return co_await announced(list_.rename(id, std::move(name)));
}

awaitable<Result<void>> Trust::replace_addresses(DeviceId id, std::vector<AddrPort> addresses) {
  co_return co_await announced(list_.set_addresses(id, addresses));
}

awaitable<Result<void>> Trust::append_addresses(DeviceId id, std::vector<AddrPort> addresses) {
  if (addresses.empty()) co_return MarnError::make(ErrorCode::invalid_request, "no address given");
  co_return co_await announced(list_.add_addresses(id, addresses));
}

awaitable<Result<void>> Trust::remove_device_address(DeviceId id, AddrPort address) {
  const std::optional<bool> removed = list_.remove_address(id, address);
  // No value means an unknown device, which announced() reports; false means a known device
  // without this address, refused here before any save or announcement.
  if (removed && !*removed) co_return MarnError::make(ErrorCode::not_found, "the device does not have this address");
  co_return co_await announced(removed.has_value());
}

// Without a folder, an empty value goes on to the list. A given one is checked and resolved before
// the list is touched, so a refused path such as "photos/in" or an empty string changes nothing.
awaitable<Result<void>> Trust::set_device_receive_dir(DeviceId id, std::optional<std::string> folder) {
  std::optional<std::filesystem::path> resolved;
  if (folder) {
    if (!folder->starts_with('/')) {
      co_return MarnError::make(ErrorCode::invalid_request, "the receiving folder must be an absolute path");
    }
    auto done = placement::destination::resolve(*folder);
    if (!done) co_return std::move(done).error();
    resolved = std::move(*done);
  }
  co_return co_await announced(list_.set_receive_dir(id, std::move(resolved)));
}

awaitable<Result<void>> Trust::set_device_receive_policy(DeviceId id, identity::ReceivePolicy policy) {
  co_return co_await announced(list_.set_receive_policy(id, policy));
}

awaitable<Result<void>> Trust::set_device_require_approval(DeviceId id, bool require) {
  co_return co_await announced(list_.set_require_approval(id, require));
}

awaitable<Result<bool>> Trust::remove_from_store(DeviceId id) {
  // An unknown device ends here with false and no write. An error further down means the device is
  // already off the list in memory although the save failed.
  if (!list_.revoke(id)) co_return false;
  if (auto saved = co_await save_list(); !saved) co_return std::move(saved).error();
  co_return true;
}

void Trust::forget_pair_secret(const DeviceId& id) { service_.forget_secret(id); }

}  // namespace marn::trust

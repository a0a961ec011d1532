#pragma once
// The node's paired devices: the trust store behind its own mutex, which is also held while
// "devices.json" is written, so that a change and its save are one step. Every answer is a
// copy.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/identity/trust_store.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace marn::identity {

class TrustedList {
public:
  explicit TrustedList(TrustStore store) : store_(std::move(store)) {}

  std::vector<TrustedDevice> devices() const;
  std::optional<TrustedDevice> find(const DeviceId& id) const;
  bool contains(const DeviceId& id) const;
  // The receiving folder set for the device; none for an unknown device too.
  std::optional<std::filesystem::path> receive_dir(const DeviceId& id) const;
  // The name the list shows: the one given here, else the device's own.
  std::optional<std::string> shown_name(const DeviceId& id) const;

  // A newly paired device, saved; its record as stored.
  Result<TrustedDevice> add(const DeviceId& id, std::string peer_name, std::string os,
                                      const std::vector<AddrPort>& addresses, std::uint64_t now);
  Result<bool> replace(const DeviceId& old_id, const DeviceId& new_id);
  // False (nothing written) when the device was not there.
  Result<bool> revoke(const DeviceId& id);

  // The user's edits, each saved; false: the device is unknown.
  Result<bool> rename(const DeviceId& id, std::optional<std::string> name);
  Result<bool> set_addresses(const DeviceId& id, const std::vector<AddrPort>& addresses);
  Result<bool> add_addresses(const DeviceId& id, const std::vector<AddrPort>& addresses);
  Result<std::optional<bool>> remove_address(const DeviceId& id, const AddrPort& address);
  Result<bool> set_receive_dir(const DeviceId& id, std::optional<std::filesystem::path> folder);
  Result<bool> set_receive_policy(const DeviceId& id, ReceivePolicy policy);
  Result<bool> set_require_approval(const DeviceId& id, bool require);

  // Notes of how a device was last reached only inform the list: their file is written on
  // `pool` (none: here), so a connection does not wait for the disk.
  // The status noted; false only when the device already had it.
  bool note_status(const DeviceId& id, LastStatus status, std::uint64_t now,
                   boost::asio::thread_pool* pool);
  // Another identity seen at the device's address, kept in memory for the next save; false
  // only when the device already showed this one at this address.
  bool note_mismatch(const DeviceId& id, const DeviceId& seen, const AddrPort& address, std::uint64_t now);
  // Remembered first and marked connected.
  void note_connected(const DeviceId& id, const AddrPort& address, std::uint64_t now, boost::asio::thread_pool* pool);

private:
  // Under mu_.
  template <typename F>
  Result<bool> edit_record(const DeviceId& id, F change);
  void save_later(boost::asio::thread_pool* pool) const;

  mutable std::mutex mu_;
  TrustStore store_;
};

}  // namespace marn::identity

#pragma once
// The node's paired devices, touched only on the node's event loop, so without a lock. An edit
// changes the list in memory; its caller then writes a snapshot on the blocking pool
// (trust/trust.h), and the snapshots' numbers keep a later save from being undone by an
// earlier one. Every answer is a copy.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/identity/trust_store.h"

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

  // A newly paired device; its record as stored.
  TrustedDevice add(const DeviceId& id, std::string peer_name, std::string os, const std::vector<AddrPort>& addresses,
                    std::uint64_t now);
  bool replace(const DeviceId& old_id, const DeviceId& new_id);
  // False when the device was not there.
  bool revoke(const DeviceId& id);

  // The user's edits; false: the device is unknown.
  bool rename(const DeviceId& id, std::optional<std::string> name);
  bool set_addresses(const DeviceId& id, const std::vector<AddrPort>& addresses);
  bool add_addresses(const DeviceId& id, const std::vector<AddrPort>& addresses);
  std::optional<bool> remove_address(const DeviceId& id, const AddrPort& address);
  bool set_receive_dir(const DeviceId& id, std::optional<std::filesystem::path> folder);
  bool set_receive_policy(const DeviceId& id, ReceivePolicy policy);
  bool set_require_approval(const DeviceId& id, bool require);

  // The list as it is now, for the writer, which runs on the blocking pool.
  Result<TrustStore::Snapshot> snapshot() const;
  TrustStore::Writer writer() const;

  // Notes of how a device was last reached only inform the list, and their saves are not
  // awaited. The status noted: whether it changed; none for an unknown device.
  std::optional<bool> note_status(const DeviceId& id, LastStatus status, std::uint64_t now);
  // Another identity seen at the device's address: false only when the device already showed
  // this one at this address; none for an unknown device.
  std::optional<bool> note_mismatch(const DeviceId& id, const DeviceId& seen, const AddrPort& address,
                                    std::uint64_t now);
  // Remembered first and marked connected; false for an unknown device.
  bool note_connected(const DeviceId& id, const AddrPort& address, std::uint64_t now);

private:
  template <typename F>
  bool edit_record(const DeviceId& id, F change);

  TrustStore store_;
};

}  // namespace marn::identity

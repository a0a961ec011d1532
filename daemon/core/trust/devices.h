#pragma once
// The node's operations on paired devices: announcing the list, the user's edits, removal,
// the status notes of the connection code and the addresses to try. Each edit holds the
// trust-store mutex for its change and save, and announces the list only after letting go.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/node/node.h"
#include "daemon/core/trust/pair_secrets.h"

namespace marn::trust {

// What a change of the trusted list sets off above trust; every node is built with it.
struct TrustLinks {
  // The nearby list's paired marks follow the list.
  std::function<void(const node::Node&)> devices_changed;
};
// The node's, set once as it is built.
const TrustLinks& trust_links(const node::Node& node);

// "devices_changed", then "nearby_changed" when the trusted marks of the nearby list moved.
void emit_devices(const node::Node& node);
// Marks each nearby device with the first paired device of its short id.
void mark_trusted(const node::Node& node, std::vector<records::NearbyDevice>& nearby);

// Notes of the connection code; a failed save is dropped.
void note_status(const node::Node& node, const DeviceId& id, identity::LastStatus status);
void note_mismatch(const node::Node& node, const DeviceId& id, const DeviceId& seen, const AddrPort& address);
// The device answered at `address`: remembered first, marked connected now. Announces
// nothing; a failed save is dropped.
void note_connected(const node::Node& node, const DeviceId& id, const AddrPort& address);
bool has_pair_secret(const node::Node& node, const DeviceId& id);
std::optional<SecretBytes> pair_secret(const node::Node& node, const DeviceId& id);
// The secret a pairing gave, stamped now and saved.
Result<void> keep_pair_secret(const node::Node& node, const DeviceId& id, std::span<const std::uint8_t, 32> secret,
                              const std::optional<std::array<std::uint8_t, 16>>& invitation_id,
                              identity::EntryPath entry);
// Whether the device is on the trusted list.
bool is_paired(const node::Node& node, const DeviceId& id);
// The receiving folder set for the device, if any.
std::optional<std::filesystem::path> receive_dir_of(const node::Node& node, const DeviceId& id);
// The name the list shows for the device: the one given here, else its own.
std::optional<std::string> shown_name(const node::Node& node, const DeviceId& id);
// A newly paired device on the list, saved; its record as stored.
Result<identity::TrustedDevice> add_paired(const node::Node& node, const DeviceId& id, std::string peer_name,
                                           std::string os, const std::vector<AddrPort>& addresses);
// A re-paired device's record moves to its new key; false when nothing moved.
Result<bool> replace_key(const node::Node& node, const DeviceId& old_id, const DeviceId& new_id);

Result<void> rename_device(const node::Node& node, const DeviceId& id, std::optional<std::string> name);
// The device's addresses replaced, or added to (none given: invalid_request); the queue is
// not told (daemon/core/ops/devices.h does both).
Result<void> replace_addresses(const node::Node& node, const DeviceId& id, const std::vector<AddrPort>& addresses);
Result<void> append_addresses(const node::Node& node, const DeviceId& id, const std::vector<AddrPort>& addresses);
Result<void> remove_device_address(const node::Node& node, const DeviceId& id, const AddrPort& address);
Result<void> set_device_receive_dir(const node::Node& node, const DeviceId& id, std::optional<std::string> folder);
Result<void> set_device_receive_policy(const node::Node& node, const DeviceId& id, identity::ReceivePolicy policy);
Result<void> set_device_require_approval(const node::Node& node, const DeviceId& id, bool require);
// The steps of a revoke within the trust block: the device out of the trust store (false:
// it was not there), and its pair secret forgotten (a failed save is dropped, as before).
Result<bool> remove_from_store(const node::Node& node, const DeviceId& id);
void forget_pair_secret(const node::Node& node, const DeviceId& id);

}  // namespace marn::trust

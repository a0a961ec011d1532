#pragma once
// The node's operations on paired devices: announcing the list, the user's edits, removal,
// the status notes of the connection code and the addresses to try. Each edit changes the
// list on the event loop, awaits its save on the blocking pool and announces the list after.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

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
boost::asio::awaitable<Result<identity::TrustedDevice>> add_paired(node::Node node, DeviceId id, std::string peer_name,
                                                                   std::string os, std::vector<AddrPort> addresses);
// A re-paired device's record moves to its new key, saved; false when nothing moved.
boost::asio::awaitable<Result<bool>> replace_key(node::Node node, DeviceId old_id, DeviceId new_id);

boost::asio::awaitable<Result<void>> rename_device(node::Node node, DeviceId id, std::optional<std::string> name);
// The device's addresses replaced, or added to (none given: invalid_request); the queue is
// not told (daemon/core/ops/devices.h does both).
boost::asio::awaitable<Result<void>> replace_addresses(node::Node node, DeviceId id, std::vector<AddrPort> addresses);
boost::asio::awaitable<Result<void>> append_addresses(node::Node node, DeviceId id, std::vector<AddrPort> addresses);
boost::asio::awaitable<Result<void>> remove_device_address(node::Node node, DeviceId id, AddrPort address);
boost::asio::awaitable<Result<void>> set_device_receive_dir(node::Node node, DeviceId id,
                                                            std::optional<std::string> folder);
boost::asio::awaitable<Result<void>> set_device_receive_policy(node::Node node, DeviceId id,
                                                               identity::ReceivePolicy policy);
boost::asio::awaitable<Result<void>> set_device_require_approval(node::Node node, DeviceId id, bool require);
// The steps of a revoke within the trust block: the device out of the trust store, saved
// (false: it was not there), and its pair secret forgotten (a failed save is dropped, as before).
boost::asio::awaitable<Result<bool>> remove_from_store(node::Node node, DeviceId id);
void forget_pair_secret(const node::Node& node, const DeviceId& id);

}  // namespace marn::trust

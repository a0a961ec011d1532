#pragma once
// The node's trust: the paired devices on the node's trusted list (announcing the list, the
// user's edits, removal, the status notes of the connection code), the pair secrets with the
// pairing service's client, this computer's connection details, and how it describes itself
// to the pairing service. Each edit changes the list on the event loop, awaits its save on the
// blocking pool and announces the list after.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/async/channel.h"
#include "daemon/async/clock.h"
#include "daemon/async/task.h"
#include "daemon/core/identity/identity.h"
#include "daemon/core/identity/trusted_list.h"
#include "daemon/core/node/current_settings.h"
#include "daemon/core/node/holder.h"
#include "daemon/core/node/node.h"
#include "daemon/core/node/port_map.h"
#include "daemon/core/records/events.h"
#include "daemon/core/trust/service.h"
#include "daemon/rendezvous/client.h"

namespace marn::node {
struct Runtime;
}  // namespace marn::node

namespace marn::trust {

using PairingService = rendezvous::SignalService;

struct ChosenService {
  std::shared_ptr<const PairingService> client;
  std::string url;
};

// What a change of the trusted list sets off above trust; every node is built with it.
struct TrustLinks {
  // The nearby list's paired marks follow the list.
  std::function<void()> devices_changed;
};

class Trust {
public:
  // Everything referenced lives in the node's state block beside the trust. Its coroutines are
  // awaited by callers that keep the block alive; a pool job captures only values (a list
  // write its snapshot, the wait of a save nobody awaits the pool alone). `holder` gives the
  // identity key handed to the pairing service's client, which may hold it past the caller,
  // a hold on the block.
  Trust(identity::TrustedList& list, const identity::Identity& identity, node::CurrentSettings& settings,
        async::Channel<records::Event>& events, async::Clock& clock, const node::Runtime& runtime,
        async::TaskGroup& tasks, const node::PortMap& port_map, const AddrPort& local_addr,
        node::Holder holder, Service service, TrustLinks links);
  Trust(const Trust&) = delete;
  Trust& operator=(const Trust&) = delete;

  Service& service() { return service_; }

  // "devices_changed", then "nearby_changed" when the trusted marks of the nearby list moved.
  void emit_devices();
  // Marks each nearby device with the first paired device of its short id.
  void mark_trusted(std::vector<records::NearbyDevice>& nearby) const;

  // Notes of the connection code; a failed save is dropped.
  void note_status(const DeviceId& id, identity::LastStatus status);
  void note_mismatch(const DeviceId& id, const DeviceId& seen, const AddrPort& address);
  // The device answered at `address`: remembered first, marked connected now. Announces
  // nothing; a failed save is dropped.
  void note_connected(const DeviceId& id, const AddrPort& address);
  bool has_pair_secret(const DeviceId& id) const;
  std::optional<SecretBytes> pair_secret(const DeviceId& id) const;
  // The secret a pairing gave, stamped now and saved.
  Result<void> keep_pair_secret(const DeviceId& id, std::span<const std::uint8_t, 32> secret,
                                const std::optional<std::array<std::uint8_t, 16>>& invitation_id,
                                identity::EntryPath entry);
  // Whether the device is on the trusted list.
  bool is_paired(const DeviceId& id) const;
  // The receiving folder set for the device, if any.
  std::optional<std::filesystem::path> receive_dir_of(const DeviceId& id) const;
  // The name the list shows for the device: the one given here, else its own.
  std::optional<std::string> shown_name(const DeviceId& id) const;
  // A newly paired device on the list, saved; its record as stored.
  boost::asio::awaitable<Result<identity::TrustedDevice>> add_paired(DeviceId id, std::string peer_name, std::string os,
                                                                     std::vector<AddrPort> addresses);
  // A re-paired device's record moves to its new key, saved; false when nothing moved.
  boost::asio::awaitable<Result<bool>> replace_key(DeviceId old_id, DeviceId new_id);

  boost::asio::awaitable<Result<void>> rename_device(DeviceId id, std::optional<std::string> name);
  // The device's addresses replaced, or added to (none given: invalid_request); the queue is
  // not told (daemon/core/ops/devices.h does both).
  boost::asio::awaitable<Result<void>> replace_addresses(DeviceId id, std::vector<AddrPort> addresses);
  boost::asio::awaitable<Result<void>> append_addresses(DeviceId id, std::vector<AddrPort> addresses);
  boost::asio::awaitable<Result<void>> remove_device_address(DeviceId id, AddrPort address);
  boost::asio::awaitable<Result<void>> set_device_receive_dir(DeviceId id, std::optional<std::string> folder);
  boost::asio::awaitable<Result<void>> set_device_receive_policy(DeviceId id, identity::ReceivePolicy policy);
  boost::asio::awaitable<Result<void>> set_device_require_approval(DeviceId id, bool require);
  // The steps of a revoke within the trust block: the device out of the trust store, saved
  // (false: it was not there), and its pair secret forgotten (a failed save is dropped, as before).
  boost::asio::awaitable<Result<bool>> remove_from_store(DeviceId id);
  void forget_pair_secret(const DeviceId& id);

  // The addresses this computer offers in a code: the router's mapped address first, when
  // there is one, then `listen` without repeats.
  std::vector<AddrPort> own_candidates(const std::vector<AddrPort>& listen) const;
  // What a code carries: `given` when it holds an address, else the own candidates of the
  // node's listening addresses; at most the first 16. Empty when there is none at all.
  std::vector<AddrPort> addresses_to_give(const std::optional<std::vector<AddrPort>>& given) const;
  // This device's "marnc1." text; unreachable without an address. Touches no pairing window.
  Result<std::string> create_connection_details(const std::optional<std::vector<AddrPort>>& addresses) const;

  // pairing_service_off when the service is switched off, has no address, or this build has no
  // client.
  Result<ChosenService> pairing_service() const;
  // Name, system and addresses from the status, `outside` (this computer's public address as
  // the reflector gives it) first when there is one; at most 8 addresses. Never fails.
  rendezvous::ServiceContext service_context(std::string url, const Result<AddrPort>& outside) const;
  // The node's device key as the client signs with it.
  std::shared_ptr<const rendezvous::LocalIdentity> identity_key() const;

private:
  std::uint64_t unix_now() const;
  Result<std::function<Result<void>()>> list_write();
  boost::asio::awaitable<Result<void>> save_list();
  void save_list_later();
  void noted(std::optional<bool> changed);
  boost::asio::awaitable<Result<void>> announced(bool known);

  identity::TrustedList& list_;
  const identity::Identity& identity_;
  node::CurrentSettings& settings_;
  async::Channel<records::Event>& events_;
  async::Clock& clock_;
  const node::Runtime& runtime_;
  async::TaskGroup& tasks_;
  const node::PortMap& port_map_;
  const AddrPort& local_addr_;
  const node::Holder holder_;
  Service service_;
  const TrustLinks links_;
};

// The node's, built with it by the composition root (daemon/core/ops/compose.h).
Trust& trust(const node::Node& node);

}  // namespace marn::trust

#pragma once
// The node's pairing: the pairing window, pairing by dial, by invitation and by code, the
// final steps of every pairing with the local user's answers, re-pairing a changed device,
// and the node's status, which shows the window. The running pairings' state is `Pairings`,
// which the object owns.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/async/channel.h"
#include "daemon/async/clock.h"
#include "daemon/common/addr_port.h"
#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/guest/guests.h"
#include "daemon/core/identity/identity.h"
#include "daemon/core/identity/trusted_list.h"
#include "daemon/core/node/current_settings.h"
#include "daemon/core/node/holder.h"
#include "daemon/core/pairing/code.h"
#include "daemon/core/pairing/exchange.h"
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/pairing/repair.h"
#include "daemon/core/pairing/sessions.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/records/events.h"
#include "daemon/core/records/pairing_started.h"
#include "daemon/core/records/status.h"
#include "daemon/core/session/session.h"
#include "daemon/core/trust/trust.h"
#include "daemon/quic/endpoint.h"
#include "daemon/rendezvous/client.h"

namespace marn::node {
class Node;
struct Runtime;
}  // namespace marn::node

namespace marn::pairing {

// What a finished pairing sets off above pairing; the composition root binds all three.
struct PairingLinks {
  // Work waiting for the device need not wait out the back-off its absence built up.
  std::function<void(const DeviceId&)> paired;
  // A re-paired device's waiting work moves to its new key, under the name it now has.
  std::function<void(const DeviceId& old_id, const DeviceId& new_id, const std::string& name)> replaced;
  // A pairing entered or left its final steps: the count of pairings waiting for the user
  // changed.
  std::function<void()> slots_changed;
};

class Pairing {
public:
  // Everything referenced lives in the node's state block beside the pairing. Its coroutines
  // are awaited by callers that keep the block alive; each task it starts (a dial, a join, the
  // offered code) holds the block through `holder` for its length, as a task holding the node
  // did, and so do the guards of a pairing in its final steps, which live in such a task.
  Pairing(const identity::Identity& identity, const std::string& key_store, const node::CurrentSettings& settings,
          const identity::TrustedList& trusted, quic::Endpoint& endpoint, const AddrPort& local_addr,
          const std::filesystem::path& data_dir, async::Channel<records::Event>& events, async::Clock& clock,
          const node::Runtime& runtime, trust::Trust& trust, reach::Reach& reach, guest::Guests& guests,
          const session::Sessions& sessions, node::Holder holder, PairingLinks links);
  Pairing(const Pairing&) = delete;
  Pairing& operator=(const Pairing&) = delete;

  // The running pairings' state.
  Pairings& pairings() { return pairings_; }
  const Pairings& pairings() const { return pairings_; }

  // The node's status as "status" and "ready" show it: the node-level state with the pairing
  // window and discovery.
  records::Status node_status() const;
  // Emits the status as an event.
  void emit_status();

  // The window (window.h).
  // Opens (or replaces) the window and announces the status; gives its length in seconds, the
  // given value kept within 10..600, 60 when none.
  std::uint32_t open_pairing_window(std::optional<std::uint64_t> seconds, bool by_invitation,
                                    std::optional<DeviceId> repair);
  // Closes the window in every case; gives what it was opened for when it was open now (its
  // deadline after the node clock's now). The caller announces the status.
  std::optional<PairingWindowGrant> take_pairing_window();
  // Closes the window and forgets its re-pairing device, then announces the status.
  void close_pairing();

  // The pairing dial (dial.cpp).
  // Starts the dial task and gives its pairing id at once; everything after is reported by
  // events. `expected`: the only identity the other side may have; none accepts any.
  std::string spawn_pair_dial(std::vector<AddrPort> addresses, std::optional<DeviceId> expected, EntryPath entry);
  // invalid_request "no address given" for an empty list.
  Result<std::string> pair_with_address(std::vector<AddrPort> addresses);
  // The first nearby device with exactly this short id: not_found "this device is no longer
  // nearby" without one, invalid_request "no address given" when it has no address.
  Result<std::string> pair_with_nearby(std::string_view short_id);

  // Invitations (invitation.cpp).
  // Opens the pairing window for the invitation (`seconds` as the window takes them) and gives
  // the text, valid until the window closes. Without an address the window stays as it was:
  // unreachable "this computer has no network address to invite to". `repair`: the device a
  // pairing through the window re-pairs.
  Result<std::string> create_invitation_for(std::optional<std::uint64_t> seconds,
                                            const std::optional<std::vector<AddrPort>>& addresses,
                                            std::optional<DeviceId> repair);
  // Starts a dial to the invitation's addresses that accepts only the inviting identity; the
  // reader's error for a text that does not read, invalid_request for this device's own.
  Result<std::string> pair_with_invitation(std::string_view text);

  // Pairing by code (code.h).
  // Withdraws the earlier code, if any, and starts a new one; the code follows in a
  // "pairing_code" event.
  Result<std::string> create_pairing_code();
  // A malformed code fails at once, and nothing starts. The text is overwritten with zeros.
  Result<std::string> pair_with_code(std::string& code);
  std::optional<PairingCodeInfo> pairing_code() const;
  // not_found when no code is active; the withdrawn pairing is reported as cancelled.
  Result<void> cancel_pairing_code();
  // Withdraws the active code when it is the pairing `pairing_id`'s; false when it is not.
  bool cancel_pairing_code_of(std::string_view pairing_id);
  // Ends the code on offer and the joins not yet in their final steps with
  // pairing_service_off, once the settings have switched the service off.
  void end_code_pairings_without_service();
  // The final steps of a pairing whose code handshake is done; they report their own end.
  boost::asio::awaitable<void> finish_code_pairing(std::string pairing_id, rendezvous::JoinedPairing joined);

  // The final steps (exchange.h).
  // Runs the pairing to its end and reports it through events: the device as stored, or the
  // error (already reported with `pairing_failed`). Waits on the node's clock.
  boost::asio::awaitable<Result<identity::TrustedDevice>> complete_pairing_with_id(FinalSteps steps);
  // Stores the pair secret of a newly paired device; the node keeps going without it. While
  // another pairing with the device is in its final steps, the secret of the lower order key
  // stays, so that two pairings crossing each other leave the same secret on both sides.
  Result<void> save_pair_secret(const DeviceId& id, const PairSecretGift& gift, EntryPath entry);

  // The bookkeeping of running pairings (sessions.h).
  // Counts the device as being paired while the guard lives.
  Forming pairing_forming(const DeviceId& id);
  bool is_forming(const DeviceId& id) const;
  // Waits while a pairing with the device is being formed, then gives `condition`. No wake-up
  // is lost between the checks. The caller bounds the wait.
  boost::asio::awaitable<bool> after_pairing(DeviceId id, std::function<bool()> condition);
  // False when a cancel took the dial or join task first; it has reported the end of the
  // pairing then.
  bool forget_pair_task(const std::string& pairing_id);
  // The local user's answers, from the control requests.
  Result<void> approve_pairing(std::string_view pairing_id, bool approve);
  Result<void> confirm_pairing(std::string_view pairing_id, bool matches);
  Result<void> cancel_pairing(std::string_view pairing_id);
  // "failed", the re-pairing mark dropped, then pairing_finished with the error.
  void pairing_failed(std::string_view pairing_id, PairingRole role, EntryPath entry, const MarnError& error);

  // Re-pairing (repair.h).
  // Replaces an earlier mark of the same pairing.
  void mark_repair(std::string_view pairing_id, const DeviceId& old_id);
  // The replaced device, when the take-over happened. `known`: the new id was paired before
  // the pairing began. Drops the mark in every case; reports no failure.
  boost::asio::awaitable<std::optional<DeviceId>> finish_repair(std::string pairing_id, DeviceId new_id, bool known);
  // Starts a pairing that replaces the paired device `id` when it succeeds: a dial marked as
  // re-pairing it, or a window that expects it. The unknown-device error for an id that is not
  // paired; errors of the started operation unchanged, with nothing marked.
  Result<records::RepairStarted> repair_device(const DeviceId& id, RepairVia via);

private:
  struct Run;
  struct DialRun;
  class SlotEntry;
  class TypedCode;

  void emit(records::Event event) const { events_.send(std::move(event)); }

  // How this device describes itself to the service, with its public address when the
  // reflector gives one.
  boost::asio::awaitable<rendezvous::ServiceContext> service_context(std::string url);
  // False when the code was withdrawn or replaced while the service made it.
  bool set_offer(const std::string& pairing_id, const rendezvous::Invitation& invitation);
  // Withdraws the active code, or only the one of the pairing `only` when it is given.
  Result<void> withdraw_code(const MarnError& why, std::optional<std::string_view> only = std::nullopt);
  boost::asio::awaitable<Result<rendezvous::JoinedPairing>> offer_code(std::string pairing_id,
                                                                       trust::ChosenService service);
  boost::asio::awaitable<void> code_task(std::shared_ptr<const void> held, std::string pairing_id,
                                         trust::ChosenService service);
  boost::asio::awaitable<void> join_task(std::shared_ptr<const void> held, std::string pairing_id,
                                         trust::ChosenService service, TypedCode typed);
  boost::asio::awaitable<void> pair_dial(std::shared_ptr<const void> held, std::string pairing_id,
                                         std::vector<AddrPort> addresses, std::optional<DeviceId> expected,
                                         EntryPath entry);
  // The guest session the completed pairing makes, through the guest sessions' step.
  Result<records::GuestInfo> guest_established(const FinalSteps& steps);

  const identity::Identity& identity_;
  const std::string& key_store_;
  const node::CurrentSettings& settings_;
  const identity::TrustedList& trusted_;
  quic::Endpoint& endpoint_;
  const AddrPort& local_addr_;
  const std::filesystem::path& data_dir_;
  async::Channel<records::Event>& events_;
  async::Clock& clock_;
  const node::Runtime& runtime_;
  trust::Trust& trust_;
  reach::Reach& reach_;
  guest::Guests& guests_;
  const session::Sessions& sessions_;
  const node::Holder holder_;
  const PairingLinks steps_;
  Pairings pairings_;
};

// The node's, built with it by the composition root (daemon/core/ops/compose.h).
Pairing& pairing(const node::Node& node);

}  // namespace marn::pairing

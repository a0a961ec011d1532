/*
 * Defines what passes between the application and the service: answers to awaited calls, and a
 * stream of events that arrive unasked. A Call or Done brings back a ServiceResult holding either
 * the value or an error, while start, stop, features and prepareQuit have no error to return.
 * Lifecycle changes travel in the same stream as daemon events, with a ServiceState wrapped in
 * MarnEvent::Service, so the consumer sees both in one order. The consumer therefore takes the
 * stream first, then starts the service, then tells events apart with MarnEvent::get.
 */
#pragma once
// MarnService: the one interface through which the application model reaches the daemon, a
// stream of typed events and one asynchronous operation per daemon operation. Implemented
// over the daemon (DaemonMarnService) and in memory (the simulated service).
//
// Every operation is a coroutine that the caller awaits on its own executor and is resumed
// on, never inline. Arguments are taken by value, so an operation may be awaited after the
// caller's temporaries are gone.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/kit/client/service_error.h"
#include "app/kit/protocol/devices.h"
#include "app/kit/protocol/diagnostics.h"
#include "app/kit/protocol/guests.h"
#include "app/kit/protocol/history.h"
#include "app/kit/protocol/maintenance.h"
#include "app/kit/protocol/pairing.h"
#include "app/kit/protocol/settings.h"
#include "app/kit/protocol/status.h"
#include "app/kit/protocol/transfers.h"
#include "daemon/async/channel.h"

namespace marn::kit::client {

// The service's lifecycle as the application sees it.
struct ServiceState {
  // Both flags are off unless the producer sets them. They count in equality, so Ready with
  // identityReset set differs from a plain Ready and is not dropped by a consumer that compares
  // states.
  struct Ready {
    bool identityCreated = false;
    bool identityReset = false;
    bool operator==(const Ready&) const = default;
  };
  // The state that carries its error. Failed, in contrast, holds nothing, so a consumer has no
  // cause to show from the state itself.
  struct Fatal {
    protocol::MarnError error{};
    bool operator==(const Fatal&) const = default;
  };
  struct Starting {
    bool operator==(const Starting&) const = default;
  };
  struct WaitingForKeyStore {
    bool operator==(const WaitingForKeyStore&) const = default;
  };
  struct Failed {
    bool operator==(const Failed&) const = default;
  };
  struct Stopped {
    bool operator==(const Stopped&) const = default;
  };

  // The explicit Stopped matters: a variant otherwise starts as its first alternative, and a fresh
  // ServiceState would then claim to be Ready.
  std::variant<Ready, Fatal, Starting, WaitingForKeyStore, Failed, Stopped> value{Stopped{}};

  // Tests only which alternative is held, not its contents: is<Ready>() is true whatever the two
  // flags say. S must be one of the listed alternatives, or the call does not compile.
  template <typename S>
  bool is() const {
    return std::holds_alternative<S>(value);
  }
  // Equal means the same alternative with equal contents, which is why even the empty states
  // declare their own comparison. A new alternative without one would leave this operator deleted.
  bool operator==(const ServiceState&) const = default;
};

// One event of the service: its own state, or one daemon event.
struct MarnEvent {
  struct Service {
    ServiceState state{};
    bool operator==(const Service&) const = default;
  };
  struct StatusChanged {
    protocol::Status status{};
    bool operator==(const StatusChanged&) const = default;
  };
  struct ActivityChanged {
    protocol::Activity activity{};
    bool operator==(const ActivityChanged&) const = default;
  };
  // An empty list is still an event and differs from no event at all. The daemon names the member
  // "devices" here and in DevicesChanged alike, so only the event name decides which element type
  // is read.
  struct NearbyChanged {
    std::vector<protocol::NearbyDevice> devices{};
    bool operator==(const NearbyChanged&) const = default;
  };
  struct DevicesChanged {
    std::vector<protocol::TrustedDevice> devices{};
    bool operator==(const DevicesChanged&) const = default;
  };
  struct PairingUpdated {
    protocol::PairingUpdate update{};
    bool operator==(const PairingUpdated&) const = default;
  };
  struct PairingPeerSeen {
    protocol::PairingPeer peer{};
    bool operator==(const PairingPeerSeen&) const = default;
  };
  struct DeviceChecked {
    protocol::DeviceCheck check{};
    bool operator==(const DeviceChecked&) const = default;
  };
  struct DiagnosticsUpdated {
    protocol::Diagnostics diagnostics{};
    bool operator==(const DiagnosticsUpdated&) const = default;
  };
  struct PortMappingChanged {
    protocol::PortMappingStatus status{};
    bool operator==(const PortMappingChanged&) const = default;
  };
  // Arrives wrapped under "session", whereas GuestSessionEnded is read from the whole payload. The
  // decoder table has to keep that difference.
  struct GuestUpdated {
    protocol::GuestInfo session{};
    bool operator==(const GuestUpdated&) const = default;
  };
  struct GuestSessionEnded {
    protocol::GuestEnded ended{};
    bool operator==(const GuestSessionEnded&) const = default;
  };
  struct TextReceived {
    protocol::TextContent text{};
    bool operator==(const TextReceived&) const = default;
  };
  struct PairingRequested {
    protocol::PairingRequest request{};
    bool operator==(const PairingRequested&) const = default;
  };
  struct PairingVerifying {
    protocol::PairingVerify verify{};
    bool operator==(const PairingVerifying&) const = default;
  };
  struct PairingDone {
    protocol::PairingFinished finished{};
    bool operator==(const PairingDone&) const = default;
  };
  struct PairingCodeMade {
    protocol::PairingCode code{};
    bool operator==(const PairingCodeMade&) const = default;
  };
  struct ConnectUpdated {
    protocol::ConnectUpdate update{};
    bool operator==(const ConnectUpdated&) const = default;
  };
  struct OfferReceived {
    protocol::Offer offer{};
    bool operator==(const OfferReceived&) const = default;
  };
  struct TransferUpdated {
    protocol::TransferInfo transfer{};
    bool operator==(const TransferUpdated&) const = default;
  };
  struct QueueChanged {
    std::vector<protocol::QueueJob> jobs{};
    bool operator==(const QueueChanged&) const = default;
  };
  // Carries nothing: the consumer reloads the history itself.
  struct HistoryChanged {
    bool operator==(const HistoryChanged&) const = default;
  };

  // Service stands first, so a default-constructed MarnEvent is a Service event in the Stopped
  // state. The types must stay distinct, because events are built and looked up by type. A new
  // daemon event needs its alternative here and a row in the decoder table, or its lines yield
  // nothing.
  std::variant<Service, StatusChanged, ActivityChanged, NearbyChanged, DevicesChanged, PairingUpdated, PairingPeerSeen,
               DeviceChecked, DiagnosticsUpdated, PortMappingChanged, GuestUpdated, GuestSessionEnded, TextReceived,
               PairingRequested, PairingVerifying, PairingDone, PairingCodeMade, ConnectUpdated, OfferReceived,
               TransferUpdated, QueueChanged, HistoryChanged>
      value;

  // Null when the event holds another alternative, so a consumer can test and read in one step.
  // The pointer leads into this event and must not be used after the event is destroyed or
  // assigned.
  template <typename E>
  const E* get() const {
    return std::get_if<E>(&value);
  }
  bool operator==(const MarnEvent&) const = default;
};

// Unbounded, one consumer, in the order produced; receive() gives nothing once the stream
// has ended and its buffer is drained.
using EventStream = async::Channel<MarnEvent>;

class MarnService {
public:
  // An awaitable is lazy: a coroutine behind it does not run its body until it is awaited, so
  // calling an operation and dropping the result does not carry it out.
  template <typename T>
  using Call = boost::asio::awaitable<ServiceResult<T>>;
  using Done = boost::asio::awaitable<ServiceResult<void>>;
  using Strings = std::vector<std::string>;

  virtual ~MarnService() = default;

  // The consumer takes it once and reads it before calling start().
  virtual EventStream events() = 0;
  // Never fail.
  virtual boost::asio::awaitable<void> start() = 0;
  virtual boost::asio::awaitable<void> startWithNewIdentity(bool keepDevices) = 0;
  // Gives a bare set, so there is no error for the caller to check.
  virtual boost::asio::awaitable<std::set<protocol::MarnFeature>> features() = 0;
  virtual boost::asio::awaitable<void> stop() = 0;

  virtual Call<protocol::Status> status() = 0;
  virtual Call<protocol::Activity> activity() = 0;
  virtual Call<protocol::Settings> settings() = 0;
  virtual Call<protocol::Settings> updateSettings(protocol::SettingsChange change) = 0;
  virtual Call<std::vector<protocol::TrustedDevice>> devices() = 0;
  virtual Call<std::vector<protocol::NearbyDevice>> nearby() = 0;
  virtual Done renameDevice(std::string deviceId, std::optional<std::string> name) = 0;
  virtual Done revokeDevice(std::string deviceId) = 0;
  virtual Done setRequireApproval(std::string deviceId, bool required) = 0;
  virtual Done setAddresses(std::string deviceId, Strings addresses) = 0;
  virtual Done addAddresses(std::string deviceId, Strings addresses) = 0;
  virtual Done removeAddress(std::string deviceId, std::string address) = 0;
  virtual Call<std::string> createConnectionDetails(std::optional<Strings> addresses) = 0;
  virtual Call<std::string> applyConnectionDetails(std::string details) = 0;
  virtual Done checkDevice(std::string deviceId) = 0;
  // Over the daemon, the way supplies its own parameters first and the device id is added after
  // them, so the id wins if both use the same key.
  virtual Call<protocol::RepairStarted> repairDevice(std::string deviceId, protocol::RepairWay way) = 0;
  // Over the daemon, success is followed by an exit and restart that the client has been told to
  // expect. An error withdraws that expectation.
  virtual Call<protocol::ResetReport> resetIdentity(bool keepDevices) = 0;
  virtual Call<protocol::Diagnostics> diagnostics(bool askReflector) = 0;
  virtual Call<protocol::PortMappingStatus> portMapping() = 0;
  virtual Done setReceivePolicy(std::string deviceId, std::string policy) = 0;
  // No directory is a value of its own: over the daemon it is sent as an explicit null, while
  // other absent arguments, such as the origin of a send, are left out of the request.
  virtual Done setReceiveDir(std::string deviceId, std::optional<std::string> directory) = 0;
  virtual Done closePairing() = 0;
  // The result is the number of seconds the daemon reports, which is the one to use, since the
  // argument may be absent.
  virtual Call<std::int64_t> openPairing(std::optional<std::int64_t> seconds) = 0;
  virtual Done cancelPairing(std::string pairingId) = 0;
  virtual Call<protocol::InvitationResult> createInvitation(std::optional<std::int64_t> seconds,
                                                            std::optional<Strings> addresses) = 0;
  // The string returned by the pairing calls is a pairing id, the kind that cancelPairing,
  // approvePairing and confirmPairing take.
  virtual Call<std::string> pairWithInvitation(std::string invitation) = 0;
  virtual Call<std::string> pairWithNearby(std::string shortID) = 0;
  virtual Call<std::string> pairWithAddress(Strings addresses) = 0;
  virtual Done approvePairing(std::string pairingId, bool approve) = 0;
  virtual Done confirmPairing(std::string pairingId, bool matches) = 0;
  virtual Call<std::string> createPairingCode() = 0;
  virtual Done cancelPairingCode() = 0;
  virtual Call<std::string> pairWithCode(std::string code) = 0;
  virtual Done connectNow(std::string deviceId) = 0;
  virtual Done cancelConnect(std::string deviceId) = 0;
  virtual Call<std::vector<protocol::DeviceConnection>> connections() = 0;
  // Over the daemon, the recipient "a" alone goes out as device_id, while "a" and "b" go out as
  // device_ids. An empty list also takes the device_ids form and is left for the daemon to judge.
  virtual Call<protocol::SendResult> send(Strings deviceIds, Strings paths, std::optional<std::string> origin) = 0;
  // Over the daemon, the collision rule is dropped when accept is false, but a destination is sent
  // either way.
  virtual Done respondOffer(std::string transferId, bool accept, std::optional<std::string> destination,
                            std::optional<std::string> collisionRule) = 0;
  virtual Done cancelTransfer(std::string transferId) = 0;
  virtual Done pauseTransfer(std::string transferId) = 0;
  virtual Done resumeTransfer(std::string transferId) = 0;
  virtual Done retryTransfer(std::string transferId) = 0;
  virtual Done removeTransfer(std::string transferId) = 0;
  virtual Call<std::vector<protocol::TransferInfo>> transfers() = 0;
  virtual Call<std::vector<protocol::QueueJob>> queue() = 0;
  virtual Call<std::int64_t> clearFinishedTransfers() = 0;
  virtual Done networkChanged(std::string reason) = 0;
  // Over the daemon, an "invalid_request" answer is turned into the not-supported error whatever
  // its message says. Other errors pass through unchanged.
  virtual Call<protocol::HistoryPage> history(protocol::HistoryQuery query) = 0;
  virtual Done removeHistoryEntry(std::string entryId) = 0;
  virtual Done clearHistory() = 0;
  virtual Call<protocol::SendResult> retryHistoryEntry(std::string entryId) = 0;
  // Never fails.
  virtual boost::asio::awaitable<void> prepareQuit() = 0;
  // Over the daemon, "invalid_request" becomes not-supported only if its message contains
  // "method", so a complaint about the arguments can reach the caller as it is.
  // createGuestInvitation and joinGuest do the same.
  virtual Call<protocol::SendResult> sendText(Strings deviceIds, std::string text,
                                              std::optional<std::string> origin) = 0;
  virtual Call<protocol::GuestInvitation> createGuestInvitation(std::string via) = 0;
  // Over the daemon, white space is removed only to recognise an invitation: "marnguest1.ab cd" is
  // sent as the invitation "marnguest1.abcd", while "12 34" lacks the prefix and is sent as a code
  // with its space.
  virtual Call<std::string> joinGuest(std::string entered) = 0;
  // Paths and text may go together in one request. Over the daemon an empty path list is still
  // sent, unlike the empty address list of createInvitation, which is left out.
  virtual Call<std::string> guestSend(std::string sessionId, std::optional<Strings> paths,
                                      std::optional<std::string> text, bool endWhenDone) = 0;
  virtual Done endGuestSession(std::string sessionId) = 0;
  virtual Done resumeGuestSession(std::string sessionId) = 0;
  // The guest sessions the daemon holds: after a restart, the ones it restored.
  virtual Call<std::vector<protocol::GuestInfo>> guests() = 0;

  // The shorter forms: the full call without its last argument.
  Call<protocol::SendResult> send(Strings deviceIds, Strings paths) {
    // The third argument selects the virtual overload. A class that overrides send hides this
    // shorter form unless it adds a using declaration, as DaemonMarnService does; the same holds
    // for sendText and respondOffer.
    return send(std::move(deviceIds), std::move(paths), std::nullopt);
  }
  Call<protocol::SendResult> sendText(Strings deviceIds, std::string text) {
    return sendText(std::move(deviceIds), std::move(text), std::nullopt);
  }
  Done respondOffer(std::string transferId, bool accept, std::optional<std::string> destination) {
    return respondOffer(std::move(transferId), accept, std::move(destination), std::nullopt);
  }
};

}  // namespace marn::kit::client

#pragma once
// The events the daemon pushes to the application: 21 kinds, each a payload that the event
// forwarder writes as one line {"data":...,"event":...,"t":"evt"}. An event owns copies of
// everything it carries and refers to no state of the node.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/base/json_write.h"
#include "daemon/common/addr_port.h"
#include "daemon/common/error.h"
#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/identity/trust_store.h"
#include "daemon/core/records/activity.h"
#include "daemon/core/records/guest_info.h"
#include "daemon/core/records/port_mapping.h"
#include "daemon/core/records/queue.h"
#include "daemon/core/records/reach.h"
#include "daemon/core/records/status.h"
#include "daemon/core/records/text_content.h"
#include "daemon/core/records/transfer.h"

namespace marn::records {

enum class PairingState : std::uint8_t {
  connecting,
  awaiting_pairing_approval,
  verifying_device_identity,
  completed,
  failed,
};
inline constexpr std::array<std::string_view, 5> kPairingStateNames = {
    "connecting", "awaiting_pairing_approval", "verifying_device_identity", "completed", "failed"};

enum class ConnectState : std::uint8_t { looking, connecting, connected, disconnected, failed };
inline constexpr std::array<std::string_view, 5> kConnectStateNames = {"looking", "connecting", "connected",
                                                                       "disconnected", "failed"};

std::string_view name_of(PairingState v);
std::string_view name_of(ConnectState v);

// Which side of a pairing this daemon plays (`pairing::PairingRole`).
enum class PairingRole : std::uint8_t { inviter, joiner };
inline constexpr std::array<std::string_view, 2> kPairingRoleNames = {"inviter", "joiner"};
std::string_view name_of(PairingRole v);

// A record that its own subsystem has already turned into JSON (the diagnostics report).
// Immutable and cheap to copy.
class JsonPayload {
public:
  explicit JsonPayload(json::Value value);
  const json::Value& value() const { return *value_; }
  bool operator==(const JsonPayload& other) const;

private:
  std::shared_ptr<const json::Value> value_;
};

// Payloads, each with its members in the record's own order.

struct NearbyChanged {
  std::vector<NearbyDevice> devices;  // the whole current list
  bool operator==(const NearbyChanged&) const = default;
};

struct DevicesChanged {
  std::vector<identity::TrustedDevice> devices;  // the whole list
  bool operator==(const DevicesChanged&) const = default;
};

struct PairingUpdate {
  std::string pairing_id;
  PairingState state = PairingState::connecting;
  PairingRole role = PairingRole::inviter;
  identity::EntryPath entry = identity::EntryPath::lan;
  bool operator==(const PairingUpdate&) const = default;
};

struct PairingRequest {
  std::string pairing_id;
  DeviceId device_id;
  std::string fingerprint;
  std::string peer_name;
  std::string peer_os;
  identity::EntryPath entry = identity::EntryPath::lan;
  std::uint32_t approval_window_secs = 0;
  std::optional<AddrPort> remote_address;
  std::optional<PathKind> path;
  bool guest = false;
  bool operator==(const PairingRequest&) const = default;
};

struct PairingPeer {
  std::string pairing_id;
  PairingRole role = PairingRole::inviter;
  identity::EntryPath entry = identity::EntryPath::lan;
  DeviceId device_id;
  std::string fingerprint;
  std::string peer_name;
  std::string peer_os;
  std::optional<AddrPort> remote_address;
  std::optional<PathKind> path;
  bool guest = false;
  bool operator==(const PairingPeer&) const = default;
};

struct PairingVerify {
  std::string pairing_id;
  DeviceId device_id;
  std::string fingerprint;
  std::string peer_name;
  std::string peer_os;
  std::string code;          // six digits
  std::string code_display;  // as shown to the user
  std::uint32_t confirm_window_secs = 0;
  bool guest = false;
  bool operator==(const PairingVerify&) const = default;
};

struct PairingFinished {
  std::string pairing_id;
  bool ok = false;
  std::optional<identity::TrustedDevice> device;  // the new paired device
  std::optional<MarnError> error;
  std::optional<DeviceId> replaced_device_id;
  std::optional<GuestInfo> guest_session;
  bool operator==(const PairingFinished&) const = default;
};

struct PairingCode {
  std::string pairing_id;
  std::string code;
  std::string link;
  std::uint32_t seconds = 0;
  bool operator==(const PairingCode&) const = default;
};

struct ConnectUpdate {
  DeviceId device_id;
  ConnectState state = ConnectState::looking;
  std::optional<PathKind> path;
  std::optional<MarnError> error;
  std::optional<std::uint64_t> expires_at;
  bool operator==(const ConnectUpdate&) const = default;
};

struct DeviceCheck {
  DeviceId device_id;
  bool ok = false;
  Reachability reachability = Reachability::unknown;
  std::optional<PathKind> path;
  std::optional<AddrPort> address;
  std::optional<MarnError> error;
  std::optional<LastAttempt> attempt;
  bool operator==(const DeviceCheck&) const = default;
};

// "data" is the report itself.
struct DiagnosticsUpdated {
  JsonPayload report;
  bool operator==(const DiagnosticsUpdated&) const = default;
};

struct Offer {
  TransferInfo transfer;
  std::vector<std::string> top_level;
  bool auto_accepted = false;
  bool operator==(const Offer&) const = default;
};

struct GuestUpdated {
  GuestInfo session;
  bool operator==(const GuestUpdated&) const = default;
};

struct GuestEnded {
  std::string session_id;
  EndReason reason = EndReason::ended_here;
  std::optional<MarnError> error;
  bool operator==(const GuestEnded&) const = default;
};

struct HistoryChanged {
  std::uint64_t total = 0;
  bool operator==(const HistoryChanged&) const = default;
};

struct TransferUpdated {
  TransferInfo transfer;
  bool operator==(const TransferUpdated&) const = default;
};

struct QueueChanged {
  std::vector<QueueJob> jobs;
  bool operator==(const QueueChanged&) const = default;
};

// The kinds in their fixed order; the index of a payload type is its kind.
using EventPayload =
    std::variant<Status, NearbyChanged, DevicesChanged, PairingUpdate, PairingRequest, PairingPeer, PairingVerify,
                 PairingFinished, PairingCode, ConnectUpdate, DeviceCheck, PortMappingStatus, DiagnosticsUpdated, Offer,
                 TextContent, GuestUpdated, GuestEnded, HistoryChanged, Activity, TransferUpdated, QueueChanged>;

inline constexpr std::array<std::string_view, 21> kEventNames = {
    "status_changed", "nearby_changed",       "devices_changed",     "pairing_updated",  "pairing_request",
    "pairing_peer",   "pairing_verify",       "pairing_finished",    "pairing_code",     "connect_updated",
    "device_checked", "port_mapping_changed", "diagnostics_updated", "offer_received",   "text_received",
    "guest_updated",  "guest_ended",          "history_changed",     "activity_changed", "transfer_updated",
    "queue_changed",
};
static_assert(std::variant_size_v<EventPayload> == kEventNames.size());

struct Event {
  EventPayload payload;

  template <typename P>
  requires std::is_constructible_v<EventPayload, P&&> Event(P&& p) : payload(std::forward<P>(p)) {}

  std::size_t kind() const { return payload.index(); }
  std::string_view name() const { return kEventNames[payload.index()]; }

  // {"event": name, "data": payload}. Every string in it is valid UTF-8: bytes of a path or a
  // message that are not are replaced by U+FFFD, so no event is lost for one odd name.
  Result<json::Value> serialize() const;

  bool operator==(const Event&) const = default;
};

// The forwarder's line without its newline: the serialised event with "t": "evt", compact,
// keys in byte order at every depth.
Result<std::string> event_line(const Event& event);

}  // namespace marn::records

// The daemon's event lines as typed events.
#include <array>
#include <string_view>

#include "app/kit/client/daemon_marn_service.h"
#include "app/kit/client/one_member.h"

namespace marn::kit::client {
namespace {

using Decoder = std::optional<MarnEvent> (*)(const protocol::JSONPayload&);

// The payload read as Record, given to the event case E (whose one member takes it).
template <typename E, typename Record>
std::optional<MarnEvent> as(const protocol::JSONPayload& data) {
  auto decoded = data.decode<Record>();
  // A record that does not fit ends here with no event at all, so the consumer never sees one
  // filled with defaults. The caller gets the same empty result as for an unknown name.
  if (!decoded) return std::nullopt;
  return MarnEvent{E{std::move(*decoded)}};
}

// A payload that wraps its content in one member.
template <typename E, MemberName Name, typename M>
std::optional<MarnEvent> unwrapped(const protocol::JSONPayload& data) {
  // The member name is part of the type. For "queue_changed" the payload {"jobs": [...]} is read
  // through OneMember with Name "jobs", and its list alone moves into QueueChanged.
  auto decoded = data.decode<OneMember<Name, M>>();
  if (!decoded) return std::nullopt;
  return MarnEvent{E{std::move(decoded->value)}};
}

// Leaves the payload unread, so this event cannot be lost to a payload that does not fit. The
// unused parameter keeps the signature that Decoder asks for.
std::optional<MarnEvent> historyChanged(const protocol::JSONPayload&) { return MarnEvent{MarnEvent::HistoryChanged{}}; }

struct Row {
  std::string_view name;
  Decoder decode;
};

using E = MarnEvent;
// The size must equal the number of rows. One row too many does not compile, but a size left too
// large adds value-initialised rows whose decode is null. MarnEvent::Service has no row because it
// reports the client's state, not a daemon event line.
constexpr std::array<Row, 21> kEvents{{
    {"status_changed", &as<E::StatusChanged, protocol::Status>},
    {"activity_changed", &as<E::ActivityChanged, protocol::Activity>},
    {"nearby_changed", &unwrapped<E::NearbyChanged, "devices", std::vector<protocol::NearbyDevice>>},
    {"devices_changed", &unwrapped<E::DevicesChanged, "devices", std::vector<protocol::TrustedDevice>>},
    {"pairing_updated", &as<E::PairingUpdated, protocol::PairingUpdate>},
    {"pairing_peer", &as<E::PairingPeerSeen, protocol::PairingPeer>},
    {"device_checked", &as<E::DeviceChecked, protocol::DeviceCheck>},
    {"diagnostics_updated", &as<E::DiagnosticsUpdated, protocol::Diagnostics>},
    {"port_mapping_changed", &as<E::PortMappingChanged, protocol::PortMappingStatus>},
    {"history_changed", &historyChanged},
    {"guest_updated", &unwrapped<E::GuestUpdated, "session", protocol::GuestInfo>},
    {"guest_ended", &as<E::GuestSessionEnded, protocol::GuestEnded>},
    {"text_received", &as<E::TextReceived, protocol::TextContent>},
    {"pairing_request", &as<E::PairingRequested, protocol::PairingRequest>},
    {"pairing_verify", &as<E::PairingVerifying, protocol::PairingVerify>},
    {"pairing_finished", &as<E::PairingDone, protocol::PairingFinished>},
    {"pairing_code", &as<E::PairingCodeMade, protocol::PairingCode>},
    {"connect_updated", &as<E::ConnectUpdated, protocol::ConnectUpdate>},
    {"queue_changed", &unwrapped<E::QueueChanged, "jobs", std::vector<protocol::QueueJob>>},
    {"offer_received", &as<E::OfferReceived, protocol::Offer>},
    {"transfer_updated", &unwrapped<E::TransferUpdated, "transfer", protocol::TransferInfo>},
}};

}  // namespace

// Scans the table in order for an exact, case-sensitive name and lets that row's decoder give the
// final answer. A failed decode is returned at once and no later row is tried.
std::optional<MarnEvent> DaemonMarnService::event(std::string_view name, const protocol::JSONPayload& data) {
  for (const Row& row : kEvents) {
    if (row.name == name) return row.decode(data);
  }
  return std::nullopt;
}

}  // namespace marn::kit::client

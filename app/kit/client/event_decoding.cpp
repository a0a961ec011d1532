// The daemon's event lines as typed events.
#include <array>
#include <string_view>

#include "app/kit/client/daemon_marn_service.h"
#include "app/kit/client/one_member.h"

namespace marn::kit {
namespace {

using Decoder = std::optional<MarnEvent> (*)(const JSONValue&);

// The payload read as Record, given to the event case E (whose one member takes it).
template <typename E, typename Record>
std::optional<MarnEvent> as(const JSONValue& data) {
  auto decoded = data.decode<Record>();
  if (!decoded) return std::nullopt;
  return MarnEvent{E{std::move(*decoded)}};
}

// A payload that wraps its content in one member.
template <typename E, MemberName Name, typename M>
std::optional<MarnEvent> unwrapped(const JSONValue& data) {
  auto decoded = data.decode<OneMember<Name, M>>();
  if (!decoded) return std::nullopt;
  return MarnEvent{E{std::move(decoded->value)}};
}

std::optional<MarnEvent> historyChanged(const JSONValue&) { return MarnEvent{MarnEvent::HistoryChanged{}}; }

struct Row {
  std::string_view name;
  Decoder decode;
};

using E = MarnEvent;
constexpr std::array<Row, 21> kEvents{{
    {"status_changed", &as<E::StatusChanged, Status>},
    {"activity_changed", &as<E::ActivityChanged, Activity>},
    {"nearby_changed", &unwrapped<E::NearbyChanged, "devices", std::vector<NearbyDevice>>},
    {"devices_changed", &unwrapped<E::DevicesChanged, "devices", std::vector<TrustedDevice>>},
    {"pairing_updated", &as<E::PairingUpdated, PairingUpdate>},
    {"pairing_peer", &as<E::PairingPeerSeen, PairingPeer>},
    {"device_checked", &as<E::DeviceChecked, DeviceCheck>},
    {"diagnostics_updated", &as<E::DiagnosticsUpdated, Diagnostics>},
    {"port_mapping_changed", &as<E::PortMappingChanged, PortMappingStatus>},
    {"history_changed", &historyChanged},
    {"guest_updated", &unwrapped<E::GuestUpdated, "session", GuestInfo>},
    {"guest_ended", &as<E::GuestSessionEnded, GuestEnded>},
    {"text_received", &as<E::TextReceived, TextContent>},
    {"pairing_request", &as<E::PairingRequested, PairingRequest>},
    {"pairing_verify", &as<E::PairingVerifying, PairingVerify>},
    {"pairing_finished", &as<E::PairingDone, PairingFinished>},
    {"pairing_code", &as<E::PairingCodeMade, PairingCode>},
    {"connect_updated", &as<E::ConnectUpdated, ConnectUpdate>},
    {"queue_changed", &unwrapped<E::QueueChanged, "jobs", std::vector<QueueJob>>},
    {"offer_received", &as<E::OfferReceived, Offer>},
    {"transfer_updated", &unwrapped<E::TransferUpdated, "transfer", TransferInfo>},
}};

}  // namespace

std::optional<MarnEvent> DaemonMarnService::event(std::string_view name, const JSONValue& data) {
  for (const Row& row : kEvents) {
    if (row.name == name) return row.decode(data);
  }
  return std::nullopt;
}

}  // namespace marn::kit

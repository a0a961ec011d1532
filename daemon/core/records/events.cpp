#include "daemon/core/records/events.h"

#include <type_traits>

#include "daemon/core/records/record_json.h"
#include "daemon/core/records/transfer_json.h"
#include "daemon/core/identity/trust_store_json.h"

namespace marn::records {
namespace {

using namespace form;

// An enumeration written by its name_of (found by argument-dependent lookup).
template <typename E>
struct Name {
  static json::Outcome write(const E& v, const json::WriteContext&, json::Value& out) {
    out = std::string(name_of(v));
    return {};
  }
};

template <typename T>
using Records = List<ToJson<T>>;

const auto kNearbyChanged = json::table<NearbyChanged>(
    {.expecting = "nearby_changed", .short_length = "nearby_changed"},
    member<Records<NearbyDevice>>("devices", &NearbyChanged::devices));

const auto kDevicesChanged = json::table<DevicesChanged>(
    {.expecting = "devices_changed", .short_length = "devices_changed"},
    member<List<Via<identity::TrustedDevice>>>("devices", &DevicesChanged::devices));

const auto kPairingUpdate = json::table<PairingUpdate>(
    {.expecting = "struct PairingUpdate", .short_length = "struct PairingUpdate"},
    member<Text>("pairing_id", &PairingUpdate::pairing_id),
    member<Name<PairingState>>("state", &PairingUpdate::state),
    member<Name<PairingRole>>("role", &PairingUpdate::role),
    member("entry", &PairingUpdate::entry));

const auto kPairingRequest = json::table<PairingRequest>(
    {.expecting = "struct PairingRequest", .short_length = "struct PairingRequest"},
    member<Text>("pairing_id", &PairingRequest::pairing_id),
    member<Id>("device_id", &PairingRequest::device_id),
    member<Text>("fingerprint", &PairingRequest::fingerprint),
    member<Text>("peer_name", &PairingRequest::peer_name),
    member<Text>("peer_os", &PairingRequest::peer_os),
    member("entry", &PairingRequest::entry),
    member("approval_window_secs", &PairingRequest::approval_window_secs),
    member<Optional<Address>>("remote_address", &PairingRequest::remote_address),
    member("path", &PairingRequest::path),
    member("guest", &PairingRequest::guest));

const auto kPairingPeer = json::table<PairingPeer>(
    {.expecting = "struct PairingPeer", .short_length = "struct PairingPeer"},
    member<Text>("pairing_id", &PairingPeer::pairing_id),
    member<Name<PairingRole>>("role", &PairingPeer::role),
    member("entry", &PairingPeer::entry),
    member<Id>("device_id", &PairingPeer::device_id),
    member<Text>("fingerprint", &PairingPeer::fingerprint),
    member<Text>("peer_name", &PairingPeer::peer_name),
    member<Text>("peer_os", &PairingPeer::peer_os),
    member<Optional<Address>>("remote_address", &PairingPeer::remote_address),
    member("path", &PairingPeer::path),
    member("guest", &PairingPeer::guest));

const auto kPairingVerify = json::table<PairingVerify>(
    {.expecting = "struct PairingVerify", .short_length = "struct PairingVerify"},
    member<Text>("pairing_id", &PairingVerify::pairing_id),
    member<Id>("device_id", &PairingVerify::device_id),
    member<Text>("fingerprint", &PairingVerify::fingerprint),
    member<Text>("peer_name", &PairingVerify::peer_name),
    member<Text>("peer_os", &PairingVerify::peer_os),
    member<Text>("code", &PairingVerify::code),
    member<Text>("code_display", &PairingVerify::code_display),
    member("confirm_window_secs", &PairingVerify::confirm_window_secs),
    member("guest", &PairingVerify::guest));

const auto kPairingFinished = json::table<PairingFinished>(
    {.expecting = "struct PairingFinished", .short_length = "struct PairingFinished"},
    member<Text>("pairing_id", &PairingFinished::pairing_id),
    member("ok", &PairingFinished::ok),
    member<Optional<Via<identity::TrustedDevice>>>("device", &PairingFinished::device),
    member<Optional<Error>>("error", &PairingFinished::error),
    member<Optional<Id>>("replaced_device_id", &PairingFinished::replaced_device_id),
    member<Optional<ToJson<GuestInfo>>>("guest_session", &PairingFinished::guest_session));

const auto kPairingCode = json::table<PairingCode>(
    {.expecting = "struct PairingCode", .short_length = "struct PairingCode"},
    member<Text>("pairing_id", &PairingCode::pairing_id),
    member<Text>("code", &PairingCode::code),
    member<Text>("link", &PairingCode::link),
    member("seconds", &PairingCode::seconds));

const auto kConnectUpdate = json::table<ConnectUpdate>(
    {.expecting = "struct ConnectUpdate", .short_length = "struct ConnectUpdate"},
    member<Id>("device_id", &ConnectUpdate::device_id),
    member<Name<ConnectState>>("state", &ConnectUpdate::state),
    member("path", &ConnectUpdate::path),
    member<Optional<Error>>("error", &ConnectUpdate::error),
    member("expires_at", &ConnectUpdate::expires_at));

const auto kDeviceCheck = json::table<DeviceCheck>(
    {.expecting = "struct DeviceCheck", .short_length = "struct DeviceCheck"},
    member<Id>("device_id", &DeviceCheck::device_id),
    member("ok", &DeviceCheck::ok),
    member<Name<Reachability>>("reachability", &DeviceCheck::reachability),
    member("path", &DeviceCheck::path),
    member<Optional<Address>>("address", &DeviceCheck::address),
    member<Optional<Error>>("error", &DeviceCheck::error),
    member<Optional<ToJson<LastAttempt>>>("attempt", &DeviceCheck::attempt));

const auto kOffer = json::table<Offer>(
    {.expecting = "struct Offer", .short_length = "struct Offer"},
    member("transfer", &Offer::transfer),
    member<List<Text>>("top_level", &Offer::top_level),
    member("auto_accepted", &Offer::auto_accepted));

const auto kGuestUpdated = json::table<GuestUpdated>(
    {.expecting = "guest_updated", .short_length = "guest_updated"},
    member<ToJson<GuestInfo>>("session", &GuestUpdated::session));

const auto kGuestEnded = json::table<GuestEnded>(
    {.expecting = "struct GuestEnded", .short_length = "struct GuestEnded"},
    member<Text>("session_id", &GuestEnded::session_id),
    member<Name<EndReason>>("reason", &GuestEnded::reason),
    member<Optional<Error>>("error", &GuestEnded::error));

const auto kHistoryChanged = json::table<HistoryChanged>(
    {.expecting = "history_changed", .short_length = "history_changed"},
    member("total", &HistoryChanged::total));

const auto kTransferUpdated = json::table<TransferUpdated>(
    {.expecting = "transfer_updated", .short_length = "transfer_updated"},
    member("transfer", &TransferUpdated::transfer));

const auto kQueueChanged = json::table<QueueChanged>(
    {.expecting = "queue_changed", .short_length = "queue_changed"},
    member<Records<QueueJob>>("jobs", &QueueChanged::jobs));

template <const auto& Tbl>
json::Outcome members_of(const typename std::decay_t<decltype(Tbl)>::record_type& v, json::Value& out) {
  return write_record<Tbl>(v, {}, out);
}

// The payload's value: a record of its own for kinds 1, 12, 13, 15 and 19, else an object
// of the kind's members.
struct PayloadWriter {
  json::Value& out;

  json::Outcome operator()(const Status& v) { return set(to_json(v)); }
  json::Outcome operator()(const PortMappingStatus& v) { return set(to_json(v)); }
  json::Outcome operator()(const DiagnosticsUpdated& v) { return set(v.report.value()); }
  json::Outcome operator()(const TextContent& v) { return set(to_json(v)); }
  json::Outcome operator()(const Activity& v) { return set(to_json(v)); }
  json::Outcome operator()(const NearbyChanged& v) { return members_of<kNearbyChanged>(v, out); }
  json::Outcome operator()(const DevicesChanged& v) { return members_of<kDevicesChanged>(v, out); }
  json::Outcome operator()(const PairingUpdate& v) { return members_of<kPairingUpdate>(v, out); }
  json::Outcome operator()(const PairingRequest& v) { return members_of<kPairingRequest>(v, out); }
  json::Outcome operator()(const PairingPeer& v) { return members_of<kPairingPeer>(v, out); }
  json::Outcome operator()(const PairingVerify& v) { return members_of<kPairingVerify>(v, out); }
  json::Outcome operator()(const PairingFinished& v) { return members_of<kPairingFinished>(v, out); }
  json::Outcome operator()(const PairingCode& v) { return members_of<kPairingCode>(v, out); }
  json::Outcome operator()(const ConnectUpdate& v) { return members_of<kConnectUpdate>(v, out); }
  json::Outcome operator()(const DeviceCheck& v) { return members_of<kDeviceCheck>(v, out); }
  json::Outcome operator()(const Offer& v) { return members_of<kOffer>(v, out); }
  json::Outcome operator()(const GuestUpdated& v) { return members_of<kGuestUpdated>(v, out); }
  json::Outcome operator()(const GuestEnded& v) { return members_of<kGuestEnded>(v, out); }
  json::Outcome operator()(const HistoryChanged& v) { return members_of<kHistoryChanged>(v, out); }
  json::Outcome operator()(const TransferUpdated& v) { return members_of<kTransferUpdated>(v, out); }
  json::Outcome operator()(const QueueChanged& v) { return members_of<kQueueChanged>(v, out); }

  json::Outcome set(json::Value v) {
    out = std::move(v);
    return {};
  }
};

}  // namespace

std::string_view name_of(PairingState v) { return kPairingStateNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(ConnectState v) { return kConnectStateNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(PairingRole v) { return kPairingRoleNames[static_cast<std::size_t>(v)]; }

JsonPayload::JsonPayload(json::Value value) : value_(std::make_shared<const json::Value>(std::move(value))) {}

bool JsonPayload::operator==(const JsonPayload& other) const { return *value_ == *other.value_; }

Result<json::Value> Event::serialize() const {
  json::Value data;
  if (auto fault = std::visit(PayloadWriter{data}, payload); !fault) {
    return MarnError::make(ErrorCode::internal, std::move(fault).error().message);
  }
  // Records built elsewhere may still hold text that is not UTF-8 (a file name inside a
  // message); the writer would refuse the whole line for it.
  make_valid(data);
  json::Value out = json::Value::object();
  out["data"] = std::move(data);
  out["event"] = std::string(name());
  return out;
}

Result<std::string> event_line(const Event& event) {
  auto value = event.serialize();
  if (!value) return std::move(value).error();
  (*value)["t"] = "evt";
  auto line = json::write_sorted(*value);
  if (!line) return MarnError::make(ErrorCode::internal, line.error().message);
  return std::move(line).value();
}

}  // namespace marn::records

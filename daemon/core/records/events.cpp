/*
 * Turns an event into the one line of JSON sent to the application. event_line calls serialize,
 * which visits the payload with PayloadWriter; that picks a field table below or the record's own
 * codec and fills the "data" value in place. The text is made valid UTF-8 before the envelope is
 * built around it, and the keys are sorted only when the line is written.
 */
#include "daemon/core/records/events.h"

#include <type_traits>

#include "daemon/core/identity/trust_store_json.h"
#include "daemon/core/records/record_json.h"
#include "daemon/core/records/transfer_json.h"

namespace marn::json {
// These specialisations must stay above the tables: field() picks a codec by the member's type,
// and C++ forbids specialising a template after its implicit instantiation.
template <>
struct Codec<records::PairingState> : EnumCodec<records::PairingState, records::kPairingStateNames> {};
template <>
struct Codec<records::PairingRole> : EnumCodec<records::PairingRole, records::kPairingRoleNames> {};
template <>
struct Codec<records::ConnectState> : EnumCodec<records::ConnectState, records::kConnectStateNames> {};
template <>
struct Codec<records::Reachability> : EnumCodec<records::Reachability, records::kReachabilityNames> {};
template <>
struct Codec<records::EndReason> : EnumCodec<records::EndReason, records::kEndReasonNames> {};
}  // namespace marn::json

namespace marn::records {
namespace {

using json::field;
using json::field_as;
using namespace form;

// In these tables a key repeats the member's name. A member added to a payload struct needs a
// field here too, or the application does not see it.
const auto kNearbyChanged = json::table<NearbyChanged>({}, field("devices", &NearbyChanged::devices));

const auto kDevicesChanged = json::table<DevicesChanged>({}, field("devices", &DevicesChanged::devices));

const auto kPairingUpdate = json::table<PairingUpdate>(
    {}, field_as<Text>("pairing_id", &PairingUpdate::pairing_id), field("state", &PairingUpdate::state),
    field("role", &PairingUpdate::role), field("entry", &PairingUpdate::entry));

const auto kPairingRequest = json::table<PairingRequest>(
    {}, field_as<Text>("pairing_id", &PairingRequest::pairing_id), field("device_id", &PairingRequest::device_id),
    field_as<Text>("fingerprint", &PairingRequest::fingerprint),
    field_as<Text>("peer_name", &PairingRequest::peer_name), field_as<Text>("peer_os", &PairingRequest::peer_os),
    field("entry", &PairingRequest::entry), field("approval_window_secs", &PairingRequest::approval_window_secs),
    field("remote_address", &PairingRequest::remote_address), field("path", &PairingRequest::path),
    field("guest", &PairingRequest::guest));

// The same peer details as kPairingRequest, with the role added and the approval window left out.
const auto kPairingPeer = json::table<PairingPeer>(
    {}, field_as<Text>("pairing_id", &PairingPeer::pairing_id), field("role", &PairingPeer::role),
    field("entry", &PairingPeer::entry), field("device_id", &PairingPeer::device_id),
    field_as<Text>("fingerprint", &PairingPeer::fingerprint), field_as<Text>("peer_name", &PairingPeer::peer_name),
    field_as<Text>("peer_os", &PairingPeer::peer_os), field("remote_address", &PairingPeer::remote_address),
    field("path", &PairingPeer::path), field("guest", &PairingPeer::guest));

// Both codes travel as text, so a code such as 004217 keeps its leading zeros.
const auto kPairingVerify = json::table<PairingVerify>(
    {}, field_as<Text>("pairing_id", &PairingVerify::pairing_id), field("device_id", &PairingVerify::device_id),
    field_as<Text>("fingerprint", &PairingVerify::fingerprint), field_as<Text>("peer_name", &PairingVerify::peer_name),
    field_as<Text>("peer_os", &PairingVerify::peer_os), field_as<Text>("code", &PairingVerify::code),
    field_as<Text>("code_display", &PairingVerify::code_display),
    field("confirm_window_secs", &PairingVerify::confirm_window_secs), field("guest", &PairingVerify::guest));

// One table serves success and failure: ok tells them apart, and the optional members carry what
// the outcome has to report.
const auto kPairingFinished = json::table<PairingFinished>(
    {}, field_as<Text>("pairing_id", &PairingFinished::pairing_id), field("ok", &PairingFinished::ok),
    field("device", &PairingFinished::device), field_as<json::Optional<Error>>("error", &PairingFinished::error),
    field("replaced_device_id", &PairingFinished::replaced_device_id),
    field("guest_session", &PairingFinished::guest_session));

const auto kPairingCode = json::table<PairingCode>(
    {}, field_as<Text>("pairing_id", &PairingCode::pairing_id), field_as<Text>("code", &PairingCode::code),
    field_as<Text>("link", &PairingCode::link), field("seconds", &PairingCode::seconds));

const auto kConnectUpdate = json::table<ConnectUpdate>(
    {}, field("device_id", &ConnectUpdate::device_id), field("state", &ConnectUpdate::state),
    field("path", &ConnectUpdate::path), field_as<json::Optional<Error>>("error", &ConnectUpdate::error),
    field("expires_at", &ConnectUpdate::expires_at));

const auto kDeviceCheck = json::table<DeviceCheck>(
    {}, field("device_id", &DeviceCheck::device_id), field("ok", &DeviceCheck::ok),
    field("reachability", &DeviceCheck::reachability), field("path", &DeviceCheck::path),
    field("address", &DeviceCheck::address), field_as<json::Optional<Error>>("error", &DeviceCheck::error),
    field("attempt", &DeviceCheck::attempt));

const auto kOffer = json::table<Offer>({}, field("transfer", &Offer::transfer),
                                       field_as<json::List<Text>>("top_level", &Offer::top_level),
                                       field("auto_accepted", &Offer::auto_accepted));

const auto kGuestUpdated = json::table<GuestUpdated>({}, field("session", &GuestUpdated::session));

const auto kGuestEnded = json::table<GuestEnded>({}, field_as<Text>("session_id", &GuestEnded::session_id),
                                                 field("reason", &GuestEnded::reason),
                                                 field_as<json::Optional<Error>>("error", &GuestEnded::error));

const auto kHistoryChanged = json::table<HistoryChanged>({}, field("total", &HistoryChanged::total));

const auto kTransferUpdated = json::table<TransferUpdated>({}, field("transfer", &TransferUpdated::transfer));

const auto kQueueChanged = json::table<QueueChanged>({}, field("jobs", &QueueChanged::jobs));

// The type of v is taken from the table that Tbl refers to, so passing a payload with another
// payload's table does not compile.
template <const auto& Tbl>
json::Outcome members_of(const typename std::decay_t<decltype(Tbl)>::record_type& v, json::Value& out) {
  return json::RecordCodec<Tbl>::write(v, {}, out);
}

// The payload's value: a record of its own for kinds 1, 12, 13, 15 and 19, else an object
// of the kind's members.
struct PayloadWriter {
  // A reference, so the value lands in the caller's variable and the visit returns just the
  // outcome. The kinds above count from 1 while Event::kind() counts from 0: port mapping is kind
  // 12 but index 11.
  json::Value& out;

  // A record of its own (status, port mapping, text content, activity).
  template <typename R>
  json::Outcome operator()(const R& v) {
    // Payload types without an overload below end up here, since a non-template overload wins on
    // an exact match. A new payload type needs either a json::Codec or its own overload and table.
    return json::Codec<R>::write(v, {}, out);
  }
  // The report is already JSON, so it needs no table. It has to be copied: value() refers to a
  // const value that copies of the event share, and serialize later changes text inside data.
  json::Outcome operator()(const DiagnosticsUpdated& v) { return set(v.report.value()); }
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

// The enumerator's value is the index, so names and enumerators must keep the same order:
// verifying_device_identity is 2 and gives the third name. There is no range check, so v must be a
// declared enumerator.
std::string_view name_of(PairingState v) { return kPairingStateNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(ConnectState v) { return kConnectStateNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(PairingRole v) { return kPairingRoleNames[static_cast<std::size_t>(v)]; }

// Once the value is in shared const storage, copying the payload copies a pointer and not the
// report.
JsonPayload::JsonPayload(json::Value value) : value_(std::make_shared<const json::Value>(std::move(value))) {}

// Compares contents, not pointers, so equal reports built separately are equal. The defaulted
// comparisons of DiagnosticsUpdated and Event rely on this.
bool JsonPayload::operator==(const JsonPayload& other) const { return *value_ == *other.value_; }

Result<json::Value> Event::serialize() const {
  json::Value data;
  // On failure only the message is kept, under ErrorCode::internal, and whatever was already put
  // in data is dropped.
  if (auto fault = std::visit(PayloadWriter{data}, payload); !fault) {
    return MarnError::make(ErrorCode::internal, std::move(fault).error().message);
  }
  // Records built elsewhere may still hold text that is not UTF-8 (a file name inside a
  // message); the writer would refuse the whole line for it.
  make_valid(data);
  // The envelope is built after the clean-up; the event name needs none, being a constant from
  // kEventNames.
  json::Value out = json::Value::object();
  out["data"] = std::move(data);
  out["event"] = std::string(name());
  return out;
}

// For example, HistoryChanged with total 3 has index 17, so its line is
// {"data":{"total":3},"event":"history_changed","t":"evt"}.
Result<std::string> event_line(const Event& event) {
  auto value = event.serialize();
  if (!value) return std::move(value).error();
  (*value)["t"] = "evt";
  // Sorting happens here, so neither the order of a table's fields nor the order in which the
  // envelope's keys were set shows in the line.
  auto line = json::write_sorted(*value);
  if (!line) return MarnError::make(ErrorCode::internal, line.error().message);
  return std::move(line).value();
}

}  // namespace marn::records

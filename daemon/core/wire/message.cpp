/*
 * Turns a Msg into compact JSON and JSON text back into a Msg. Each kind has one table of members,
 * found by the kind's C++ type, and both directions use it. Encoding writes the tag "t" and then
 * visits the variant so that the active alternative picks its table. Decoding goes the other way:
 * the tag's position in kMsgKindNames selects a reader from an array, and that reader fills the
 * alternative with the same index. The variant, the names and the readers therefore have to keep
 * one common order.
 */
#include "daemon/core/wire/message.h"

#include <utility>

#include "daemon/base/json_fields.h"
#include "daemon/common/error_json.h"
#include "daemon/core/identity/trust_store_json.h"
#include "daemon/core/records/transfer_json.h"
#include "daemon/core/wire/manifest_json.h"
#include "daemon/core/wire/transfer.h"

namespace marn::json {
// Has to be declared before the Hello table below, whose "intent" field needs this codec. The
// names stand in the order of the enumerators.
template <>
struct Codec<wire::Intent> : EnumCodec<wire::Intent, wire::kIntentNames> {};
}  // namespace marn::json

namespace marn::wire {
namespace {

using json::field;
using json::field_as;
using json::field_unless_default;
using json::Presence;

// Kept lists of short texts, bounded while decoding. No rule bounds the capabilities: a few
// dozen names are far more than any version announces. A receiver looks at no more than the
// first 256 forgotten ids.
using Capabilities = json::List<json::Codec<std::string>, 64>;
using ForgottenIds = json::List<json::Codec<std::string>, 256>;
// A sender batches at most kBatchMaxEntries entries into one message.
using BatchEntries = json::AtMost<json::Codec<Entry>, kBatchMaxEntries>;

// Each kind's members by the kind's type; reading and writing find the table through it.
template <typename Kind>
const auto kMembers = nullptr;

// The order of the fields matters: it is the order in which members are written and their places
// in the array form, as in ["hello",1,2,"name","os",[],"pair"]. Moving a line changes what an
// array means to a peer.
template <>
const auto kMembers<Msg::Hello> = json::table<Msg::Hello>({.expecting = "struct variant Msg::Hello"},
                                                          field("version_min", &Msg::Hello::version_min),
                                                          field("version_max", &Msg::Hello::version_max),
                                                          field("device_name", &Msg::Hello::device_name),
                                                          field("os", &Msg::Hello::os),
                                                          field_as<Capabilities>("capabilities", &Msg::Hello::capabilities),
                                                          field("intent", &Msg::Hello::intent));
// Carries one version where Hello carries a range, and holds its capabilities to the same bound.
template <>
const auto kMembers<Msg::HelloAck> = json::table<Msg::HelloAck>({.expecting = "struct variant Msg::HelloAck"},
                                                                field("version", &Msg::HelloAck::version),
                                                                field("device_name", &Msg::HelloAck::device_name),
                                                                field("os", &Msg::HelloAck::os),
                                                                field_as<Capabilities>("capabilities", &Msg::HelloAck::capabilities));
// On the sending side, the judge functions for the offer and for a file turn this code and message
// into a MarnError of their own.
template <>
const auto kMembers<Msg::Error> = json::table<Msg::Error>({.expecting = "struct variant Msg::Error"},
                                                          field("code", &Msg::Error::code),
                                                          field("message", &Msg::Error::message));
// A request without "entry" is still readable, because the field is marked optional.
template <>
const auto kMembers<Msg::PairRequest> = json::table<Msg::PairRequest>(
    {.expecting = "struct variant Msg::PairRequest"}, field("commitment", &Msg::PairRequest::commitment),
    field("entry", &Msg::PairRequest::entry, Presence::optional));
template <>
const auto kMembers<Msg::PairResponse> = json::table<Msg::PairResponse>(
    {.expecting = "struct variant Msg::PairResponse"}, field("nonce", &Msg::PairResponse::nonce));
template <>
const auto kMembers<Msg::PairReveal> = json::table<Msg::PairReveal>({.expecting = "struct variant Msg::PairReveal"},
                                                                    field("nonce", &Msg::PairReveal::nonce));
template <>
const auto kMembers<Msg::Decision> = json::table<Msg::Decision>({.expecting = "struct variant Msg::Decision"},
                                                                field("approved", &Msg::Decision::approved));
template <>
const auto kMembers<Msg::Confirm> = json::table<Msg::Confirm>({.expecting = "struct variant Msg::Confirm"},
                                                              field("matches", &Msg::Confirm::matches));
// An empty table still gives the kind a way through the shared reader and writer; the whole
// message is {"t":"pair_cancel"}.
template <>
const auto kMembers<Msg::PairCancel> = json::table<Msg::PairCancel>({.expecting = "struct variant Msg::PairCancel"});
template <>
const auto kMembers<Msg::PairGuest> = json::table<Msg::PairGuest>({.expecting = "struct variant Msg::PairGuest"});
template <>
const auto kMembers<Msg::GuestLink> = json::table<Msg::GuestLink>({.expecting = "struct variant Msg::GuestLink"},
                                                                  field("session", &Msg::GuestLink::session),
                                                                  field("proof", &Msg::GuestLink::proof));
template <>
const auto kMembers<Msg::GuestEnd> = json::table<Msg::GuestEnd>({.expecting = "struct variant Msg::GuestEnd"});
// Only the first three fields must be present. An offer that lacks the others is still readable,
// and the record itself starts with revision 0 and resumable false.
template <>
const auto kMembers<Msg::Offer> = json::table<Msg::Offer>(
    {.expecting = "struct variant Msg::Offer"}, field("transfer_id", &Msg::Offer::transfer_id),
    field("entry_count", &Msg::Offer::entry_count), field("total_bytes", &Msg::Offer::total_bytes),
    field("revision", &Msg::Offer::revision, Presence::optional),
    field("resumable", &Msg::Offer::resumable, Presence::optional),
    field("content", &Msg::Offer::content, Presence::optional),
    field("origin", &Msg::Offer::origin, Presence::optional),
    field("text_hint", &Msg::Offer::text_hint, Presence::optional));
// Each element passes through the Entry codec; whether the entries are valid as a manifest is
// decided later, once all batches are in.
template <>
const auto kMembers<Msg::OfferEntries> = json::table<Msg::OfferEntries>(
    {.expecting = "struct variant Msg::OfferEntries"}, field_as<BatchEntries>("entries", &Msg::OfferEntries::entries));
template <>
const auto kMembers<Msg::OfferEnd> = json::table<Msg::OfferEnd>({.expecting = "struct variant Msg::OfferEnd"});
// "complete" is written only when true, so a plain refusal carries no resume member that a sender
// without negotiated resume would reject.
template <>
const auto kMembers<Msg::OfferAnswer> = json::table<Msg::OfferAnswer>(
    {.expecting = "struct variant Msg::OfferAnswer"}, field("accepted", &Msg::OfferAnswer::accepted),
    field("resume_from", &Msg::OfferAnswer::resume_from, Presence::optional),
    field_unless_default("complete", &Msg::OfferAnswer::complete));
// The file index is sent back with the chunk so that the sender can tell that the answer belongs
// to the file it asked about.
template <>
const auto kMembers<Msg::ResumeAt> = json::table<Msg::ResumeAt>({.expecting = "struct variant Msg::ResumeAt"},
                                                                field("file_index", &Msg::ResumeAt::file_index),
                                                                field("chunk", &Msg::ResumeAt::chunk));
// The ids are decoded as plain texts; their form is not checked at this point.
template <>
const auto kMembers<Msg::Forget> = json::table<Msg::Forget>({.expecting = "struct variant Msg::Forget"},
                                                            field_as<ForgottenIds>("transfer_ids", &Msg::Forget::transfer_ids));
// The root travels as hexadecimal text; read_transfer_root turns it into bytes.
template <>
const auto kMembers<Msg::TransferEnd> = json::table<Msg::TransferEnd>({.expecting = "struct variant Msg::TransferEnd"},
                                                                      field("transfer_root",
                                                                            &Msg::TransferEnd::transfer_root));
template <>
const auto kMembers<Msg::TransferResult> = json::table<Msg::TransferResult>(
    {.expecting = "struct variant Msg::TransferResult"}, field("ok", &Msg::TransferResult::ok));

// The members follow "t": the object form skips it, the array form its first element.
template <typename Kind>
json::Outcome read_members(const json::Element& e, Kind& out) {
  // The 1 is the number of leading array elements to pass over, here the kind's name.
  return json::read_members<kMembers<Kind>>(e, json::kMessageMembers, out, json::MemberLayout{"t", 1});
}

// Adds to an object that already holds "t"; it does not start a new one.
template <typename Kind>
json::Outcome write_members(const Kind& in, json::Value& out) {
  return json::write_members<kMembers<Kind>>(in, json::kPeerMessage, out);
}

// One instance exists per variant index, all with the same signature, so that they fit into one
// array of function pointers.
template <std::size_t I>
json::Outcome read_alternative(const json::Element& e, Msg::Body& out) {
  // Value-initialised, so each member holds its declared default before reading starts.
  std::variant_alternative_t<I, Msg::Body> kind{};
  // Returning before the emplace leaves `out` untouched, so a half-read kind never reaches the
  // caller.
  if (auto f = read_members(e, kind); !f) return f;
  // Emplacing by index makes body.index() equal to the position of the tag that chose this reader,
  // which kind_name relies on.
  out.emplace<I>(std::move(kind));
  return {};
}

using Reader = json::Outcome (*)(const json::Element&, Msg::Body&);

// Expands to the readers in index order: slot 0 reads Hello, slot 12 reads Offer, just as
// kMsgKindNames[12] is "offer".
template <std::size_t... I>
constexpr std::array<Reader, sizeof...(I)> make_readers(std::index_sequence<I...>) {
  return {&read_alternative<I>...};
}

// A new kind needs an alternative in Msg::Body, its name at the same position, a raised
// kMsgKindCount and a member table; this array then grows by itself.
constexpr auto kReaders = make_readers(std::make_index_sequence<kMsgKindCount>{});

// Every decoding failure passes through here, so all of them share one prefix and the protocol
// code.
MarnError unreadable(const json::Error& error) {
  return MarnError::protocol(std::string(kUnreadableMessage) + error.text());
}

}  // namespace

std::string_view Msg::kind_name() const { return kMsgKindNames[body.index()]; }

Result<std::string> encode_msg(const Msg& msg) {
  json::Value value = json::Value::object();
  // Set before the members, so that the tag comes first in the text.
  value["t"] = std::string(msg.kind_name());
  auto fault = std::visit([&](const auto& kind) { return write_members(kind, value); }, msg.body);
  // A failure to write is `internal`, not `protocol`, because the message is this side's own.
  if (!fault) return MarnError::make(ErrorCode::internal, fault.error().text());
  auto text = json::write_compact(value);
  if (!text) return MarnError::make(ErrorCode::internal, text.error().text());
  return std::move(*text);
}

Result<Msg> decode_msg(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return unreadable(doc.error());
  const json::Element root = doc->root();
  auto index = json::read_tag(root, "t", kMsgKindNames.data(), kMsgKindNames.size(), "internally tagged enum Msg");
  if (!index) return unreadable(index.error());
  // Starts out as an empty Hello, the first alternative, so it may be returned only after a reader
  // has succeeded.
  Msg::Body out;
  // The index is in range because the names searched and the readers both number kMsgKindCount.
  if (auto fault = kReaders[*index](root, out); !fault) return unreadable(fault.error());
  return Msg(std::move(out));
}

}  // namespace marn::wire

/*
 * Translates between the pairing service's JSON text messages and typed structs, in both
 * directions for client and server messages. A table per message type names its JSON members, and
 * the tag under "t" tells which type a text holds. Binary payloads and mailbox ids travel as
 * base64 strings, through codecs that the tables pick up. The decode functions hand back either
 * the typed message or a string describing the fault. Apart from these, a small mapping turns the
 * service's reason for closing into the client's own error.
 */
#include "daemon/rendezvous/messages.h"

#include <algorithm>

#include "daemon/base/json_fields.h"
#include "daemon/rendezvous/tagged_json.h"
#include "daemon/common/symbol_bits.h"

namespace marn::rendezvous {

namespace b64_vec {
namespace {
constexpr std::string_view kStandardSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A symbol's value is its position in the alphabet: 'A' is 0, 'a' 26, '0' 52 and '/' 63. Any other
// character gives -1, the padding sign '=' included.
int standard_symbol_value(char c) {
  const std::size_t at = kStandardSymbols.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}
}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) { return symbol_bits::pack<6>(bytes, kStandardSymbols); }

std::optional<Bytes> decode(std::string_view text) {
  // One symbol carries 6 bits: never a whole byte on its own.
  if (text.size() % 4 == 1) return std::nullopt;
  // Four symbols carry three bytes. A shorter last group of two symbols (12 bits) holds one byte
  // and 4 spare bits, one of three (18 bits) two bytes and 2 spare bits.
  return symbol_bits::unpack<6>(text, standard_symbol_value);
}
}  // namespace b64_vec

namespace {

// Not a Codec specialization: a table asks for it by name with field_as, so only the chosen byte
// fields are read and written as base64.
struct Base64Codec {
  static std::string expecting() { return "a base64 string"; }
  static json::Outcome read(const json::Element& e, const json::ReadContext& ctx, Bytes& out) {
    if (!e.is_string()) return json::detail::fault(ctx, e, json::detail::invalid_type(e, expecting()));
    auto bytes = b64_vec::decode(e.as_string());
    if (!bytes) return json::detail::fault(ctx, e, std::string(kInvalidBase64));
    // Reached only when the whole text decoded; on either fault above, out keeps its old value.
    out = std::move(*bytes);
    return {};
  }
  static json::Outcome write(const Bytes& v, const json::WriteContext&, json::Value& out) {
    out = b64_vec::encode(v);
    return {};
  }
};

}  // namespace
}  // namespace marn::rendezvous

namespace marn::json {

// The Codec specializations stand before the tables because C++ wants a specialization declared
// before its first implicit use, and in this namespace because the template belongs to it.
template <>
struct Codec<rendezvous::MailboxId> {
  static std::string expecting() { return "a mailbox id"; }
  static Outcome read(const Element& e, const ReadContext& ctx, rendezvous::MailboxId& out) {
    rendezvous::Bytes bytes;
    // A value that is no string fails in here, so that error speaks of "a base64 string" and not
    // of "a mailbox id".
    if (auto f = rendezvous::Base64Codec::read(e, ctx, bytes); !f) return f;
    // The id is a fixed array, so the decoded length must match exactly before the copy: 32 bytes,
    // which is 43 base64 symbols. A shorter id is not filled up, nor a longer one cut.
    if (bytes.size() != out.bytes.size()) return detail::fault(ctx, e, std::string(rendezvous::kExpected32Bytes));
    std::copy(bytes.begin(), bytes.end(), out.bytes.begin());
    return {};
  }
  static Outcome write(const rendezvous::MailboxId& v, const WriteContext&, Value& out) {
    out = rendezvous::b64_vec::encode(v.bytes);
    return {};
  }
};
template <>
struct Codec<rendezvous::CloseReason> : EnumCodec<rendezvous::CloseReason, rendezvous::kCloseReasonNames> {};
template <>
struct Codec<rendezvous::ServiceError> : EnumCodec<rendezvous::ServiceError, rendezvous::kServiceErrorNames> {};

}  // namespace marn::json

namespace marn::rendezvous {

namespace tagged {
using json::field;
using json::field_as;

// No fields: the tag alone is the message.
template <>
const auto kMembers<client::Create> = json::table<client::Create>(members_of("struct variant Create"));
template <>
const auto kMembers<client::Join> =
    json::table<client::Join>(members_of("struct variant Join"), field("slot", &client::Join::slot));
template <>
const auto kMembers<client::Relay> =
    json::table<client::Relay>(members_of("struct variant Relay"), field_as<Base64Codec>("data", &client::Relay::data));
// The ids in the list go through the MailboxId codec above, so one of the wrong length is a fault.
template <>
const auto kMembers<client::Subscribe> = json::table<client::Subscribe>(
    members_of("struct variant Subscribe"), field("mailboxes", &client::Subscribe::mailboxes));
template <>
const auto kMembers<client::Post> =
    json::table<client::Post>(members_of("struct variant Post"), field("mailbox", &client::Post::mailbox),
                              field_as<Base64Codec>("data", &client::Post::data));

template <>
const auto kMembers<server::Welcome> =
    json::table<server::Welcome>(members_of("struct variant Welcome"), field("v", &server::Welcome::v),
                                 field("hole_punching", &server::Welcome::hole_punching));
template <>
const auto kMembers<server::Created> =
    json::table<server::Created>(members_of("struct variant Created"), field("slot", &server::Created::slot),
                                 field("ttl_ms", &server::Created::ttl_ms));
template <>
const auto kMembers<server::PeerJoined> = json::table<server::PeerJoined>(members_of("struct variant PeerJoined"));
template <>
const auto kMembers<server::Joined> = json::table<server::Joined>(members_of("struct variant Joined"));
// Client and server both have a relay message with the same tag and member; which type a text
// becomes depends on the decode function called.
template <>
const auto kMembers<server::Relay> =
    json::table<server::Relay>(members_of("struct variant Relay"), field_as<Base64Codec>("data", &server::Relay::data));
template <>
const auto kMembers<server::Closed> =
    json::table<server::Closed>(members_of("struct variant Closed"), field("reason", &server::Closed::reason));
template <>
const auto kMembers<server::Error> =
    json::table<server::Error>(members_of("struct variant Error"), field("code", &server::Error::code));
template <>
const auto kMembers<server::Subscribed> = json::table<server::Subscribed>(
    members_of("struct variant Subscribed"), field("count", &server::Subscribed::count));
template <>
const auto kMembers<server::Note> =
    json::table<server::Note>(members_of("struct variant Note"), field("mailbox", &server::Note::mailbox),
                              field_as<Base64Codec>("data", &server::Note::data));
}  // namespace tagged

namespace {
// Both tag lists follow the order of the tables above. A new message needs its tag, its table and
// its place in the Body variant.
constexpr std::array<std::string_view, 5> kClientTags = {"create", "join", "relay", "subscribe", "post"};
constexpr std::array<std::string_view, 9> kServerTags = {"welcome", "created", "peer_joined", "joined", "relay",
                                                         "closed",  "error",   "subscribed",  "note"};
}  // namespace

// There is no default case, so a compiler that checks enum switches can point out a new reason not
// handled here. Without its own case, such a reason would come out as restarting, as shutdown
// does.
SignalError closed_error(CloseReason reason) {
  switch (reason) {
    case CloseReason::expired:
      return SignalError::Kind::code_expired;
    case CloseReason::peer_left:
      return SignalError::Kind::peer_left;
    case CloseReason::limit:
      return SignalError::Kind::slot_closed;
    case CloseReason::shutdown:
      break;
  }
  return SignalError::Kind::restarting;
}

std::string ClientMsg::to_json() const { return tagged::write_text(body, "t", kClientTags); }
std::string ServerMsg::to_json() const { return tagged::write_text(body, "t", kServerTags); }

// A fault comes back as plain text rather than a SignalError, so the caller decides what kind of
// error it is.
Expected<ServerMsg, std::string> decode_server_msg(std::string_view text) {
  auto body = tagged::read_text<ServerMsg::Body>(text, "t", kServerTags, "internally tagged enum ServerMsg");
  if (!body) return std::move(body).error();
  return ServerMsg{std::move(*body)};
}

// The reverse of ClientMsg::to_json: same tag member and same tag list, so a change to either one
// reaches both directions.
Expected<ClientMsg, std::string> decode_client_msg(std::string_view text) {
  auto body = tagged::read_text<ClientMsg::Body>(text, "t", kClientTags, "internally tagged enum ClientMsg");
  if (!body) return std::move(body).error();
  return ClientMsg{std::move(*body)};
}


}  // namespace marn::rendezvous

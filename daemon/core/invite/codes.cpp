/*
 * Turns invitations and connection details into short dotted texts and back. Encoding writes a
 * record as compact JSON, wraps it in base64url and appends a checksum of the JSON bytes; parsing
 * undoes these steps in reverse, then applies the checks that belong to the record's kind. Guest
 * invitations are handled as plain text: their prefix is exchanged for the ordinary one, and the
 * result is meant for the ordinary parser. No state is kept between calls.
 */
#include "daemon/core/invite/codes.h"

#include <optional>

#include "daemon/base/blake3.h"
#include "daemon/base/json_fields.h"
#include "daemon/base/utf8.h"
#include "daemon/common/base64url.h"
#include "daemon/common/contexts.h"
#include "daemon/common/ids_json.h"
#include "daemon/core/identity/trust_store_json.h"

namespace marn::invite {
namespace {

using json::field;

// Both records are read from one object only, never the array form.
inline constexpr json::TableOptions kCodeRecord{.accept_array = false};
inline constexpr auto kInvitationTable =
    json::table<Invitation>(kCodeRecord, field("k", &Invitation::k), field("n", &Invitation::n),
                            field("a", &Invitation::a), field("e", &Invitation::e));
inline constexpr auto kDetailsTable =
    json::table<ConnectionDetails>(kCodeRecord, field("k", &ConnectionDetails::k), field("n", &ConnectionDetails::n),
                                   field("a", &ConnectionDetails::a), field("t", &ConnectionDetails::t));

}  // namespace
}  // namespace marn::invite

namespace marn::json {
// A specialization has to be declared before anything instantiates the codec for its record, so
// namespace marn::invite is closed here and opened again before the templates that use it.
template <>
struct Codec<invite::Invitation> : RecordCodec<invite::kInvitationTable> {};
template <>
struct Codec<invite::ConnectionDetails> : RecordCodec<invite::kDetailsTable> {};
}  // namespace marn::json

namespace marn::invite {
namespace {

constexpr std::size_t kMaxTyped = 4096;    // as pasted, white space included
// Covers the whole text, prefix and checksum included. A paste of 3000 bytes with 1000 line breaks
// in it shrinks to 2000 and passes both limits.
constexpr std::size_t kMaxCompact = 2048;  // once the white space is gone
constexpr std::string_view kInvitationPrefix = "marn1";
constexpr std::string_view kDetailsPrefix = "marnc1";
// Neither "marnguest1" nor "marnc1" begins with "marn1", so a prefix test for one kind cannot
// match another.
constexpr std::string_view kGuestPrefix = "marnguest1";

// The messages of one reader, in the order of its checks.
struct Texts {
  std::string_view too_long;
  std::string_view not_this_kind;
  std::string_view damaged;
  std::string_view unreadable;
  std::string_view no_address;
};

constexpr Texts kInvitationTexts{
    "this is too long to be an invitation",
    "this is not an Ondrix Marn invitation",
    "the invitation is damaged (it was not copied completely)",
    "the invitation is not readable",
    "the invitation has no usable address",
};
constexpr Texts kDetailsTexts{
    "this is too long to be connection details",
    "this is not a line of Ondrix Marn connection details",
    "the connection details are damaged (they were not copied completely)",
    "the connection details are not readable",
    "the connection details have no usable address",
};

MarnError refused(std::string_view message) {
  return MarnError::make(ErrorCode::invalid_request, std::string(message));
}

// Drops every character with the White_Space property wherever it stands; bytes that are not
// UTF-8 stay for the later checks to refuse.
std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, at);
    // Invalid bytes are copied with the length the decoder reports for them, and the same length
    // moves the loop on, so it must never be zero.
    if (!d.valid || !is_unicode_space(d.scalar)) out.append(text.substr(at, d.length));
    at += d.length;
  }
  return out;
}

template <typename Record>
std::string encode_code(std::string_view prefix, const Record& record) {
  // Both records always write: a device id, texts made valid by the writer, addresses, numbers.
  const std::string text = json::write_compact(json::to_value(record).value()).value();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // Neither base64url nor hexadecimal uses a dot, so the two dots added here are the only ones and
  // read_code can split on them.
  return std::string(prefix) + "." + base64url::encode(bytes) + "." + checksum(bytes);
}

// The checks up to the record itself: length, white space, the dots, the kind, payload, checksum.
// `foreign`: a kind of code that gets a message of its own.
template <typename Record>
Result<Record> read_code(std::string_view typed, std::string_view prefix, const Texts& texts,
                         std::optional<std::pair<std::string_view, std::string_view>> foreign = std::nullopt) {
  // Tested on the raw text first, so an oversized paste is refused before it is copied or decoded.
  if (typed.size() > kMaxTyped) return refused(texts.too_long);
  const std::string text = without_white_space(typed);
  if (text.size() > kMaxCompact) return refused(texts.too_long);
  const std::size_t first = text.find('.');
  // Without a first dot, npos is handed on as the second, so the next test refuses texts with no
  // dot and with one dot alike; it also refuses a third dot.
  const std::size_t second = first == std::string::npos ? first : text.find('.', first + 1);
  if (second == std::string::npos || text.find('.', second + 1) != std::string::npos)
    return refused(texts.not_this_kind);
  const std::string_view kind = std::string_view(text).substr(0, first);
  // Comes before the general kind test, which would otherwise refuse this kind with the less
  // helpful message.
  if (foreign && kind == foreign->first) return refused(foreign->second);
  if (kind != prefix) return refused(texts.not_this_kind);

  // For "marn1.abc.12ab34cd" the dots stand at 5 and 9, so the payload is the 3 characters from 6
  // and the checksum starts at 10.
  auto bytes = base64url::decode(std::string_view(text).substr(first + 1, second - first - 1));
  if (!bytes) return refused(texts.damaged);
  // Only the checksum may be folded to lower case, to match what checksum() writes; in base64url
  // the case of a letter is part of the data.
  std::string sum = text.substr(second + 1);
  for (char& c : sum)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Compared before the JSON is read, so a miscopied code is reported as damaged, and "unreadable"
  // is left for payloads that arrived intact but do not form the record.
  if (sum != checksum(*bytes)) return refused(texts.damaged);

  const std::string_view payload(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto record = json::read_text<Record>(payload);
  if (!record) return refused(texts.unreadable);
  return std::move(*record);
}

// A name as a device shows itself: at most 64 characters, none of them a control character.
bool readable_name(std::string_view name) {
  std::size_t chars = 0;
  // Counts decoded characters, not bytes: 64 two-byte letters take 128 bytes and still fit. An
  // empty name passes.
  for (std::size_t at = 0; at < name.size(); ++chars) {
    const utf8::Decoded d = utf8::decode_at(name, at);
    if (!d.valid || d.scalar <= 0x1F || (d.scalar >= 0x7F && d.scalar <= 0x9F)) return false;
    at += d.length;
  }
  return chars <= kMaxNameChars;
}

bool address_count_fits(const std::vector<AddrPort>& addresses) {
  return !addresses.empty() && addresses.size() <= kMaxAddresses;
}

}  // namespace

std::string checksum(std::span<const std::uint8_t> json) {
  // The context string gives this checksum a domain of its own, so it differs from a plain BLAKE3
  // hash of the same bytes. Changing it would make codes already handed out read as damaged.
  const blake3::Hash sum = blake3::derive_key(contexts::kCodeChecksum, json);
  // The first 4 bytes of the hash, at two digits each, give the 8 characters.
  return ids::hex(std::span(sum.data(), 4));
}

std::string guest_invitation(std::string_view pairing_text) {
  // Other text comes back unchanged, including one already in guest form. "marn1.abc.12ab34cd"
  // becomes "marnguest1.abc.12ab34cd".
  if (!pairing_text.starts_with(kInvitationPrefix)) return std::string(pairing_text);
  return std::string(kGuestPrefix) + std::string(pairing_text.substr(kInvitationPrefix.size()));
}

Result<std::string> pairing_text_of_guest(std::string_view typed) {
  // White space goes first because a line break inside the prefix would defeat the test below.
  // Only the prefix is judged here; dots, payload and checksum are left to Invitation::parse.
  const std::string text = without_white_space(typed);
  if (!std::string_view(text).starts_with(kGuestPrefix))
    return refused("this is not a guest invitation (it starts with marnguest1)");
  return std::string(kInvitationPrefix) + text.substr(kGuestPrefix.size());
}

std::string Invitation::encode() const { return encode_code(kInvitationPrefix, *this); }

Result<Invitation> Invitation::parse(std::string_view text, std::uint64_t now) {
  auto read = read_code<Invitation>(text, kInvitationPrefix, kInvitationTexts);
  if (!read) return read;
  if (!address_count_fits(read->a)) return refused(kInvitationTexts.no_address);
  // A single address with port 0 refuses the whole invitation, even when the others could be used.
  for (const AddrPort& address : read->a)
    if (address.port == 0) return refused(kInvitationTexts.no_address);
  if (!readable_name(read->n)) return refused(kInvitationTexts.unreadable);
  // The expiry second itself is already too late: with e = 1000, a now of 999 passes and 1000 is
  // refused.
  if (read->e <= now) return refused("the invitation has expired; ask for a new one");
  return read;
}

std::string ConnectionDetails::encode() const { return encode_code(kDetailsPrefix, *this); }

Result<ConnectionDetails> ConnectionDetails::parse(std::string_view text) {
  // A pasted pairing invitation gets a message of its own; a guest invitation has a different kind
  // and gets the general one.
  auto read = read_code<ConnectionDetails>(
      text, kDetailsPrefix, kDetailsTexts,
      std::pair{kInvitationPrefix,
                std::string_view("this is a pairing invitation, not connection details of a paired device")});
  if (!read) return read;
  if (!address_count_fits(read->a)) return refused(kDetailsTexts.no_address);
  for (const AddrPort& address : read->a)
    if (address.port == 0 || address.is_unspecified()) return refused(kDetailsTexts.no_address);
  if (!readable_name(read->n)) return refused(kDetailsTexts.unreadable);
  return read;
}

}  // namespace marn::invite

/*
 * Derives the two mailbox ids and two keys a pair of devices shares, and turns punch messages into
 * sealed notes of one size and back. A message becomes JSON beside a version and a timestamp, goes
 * behind its length into a 1024-byte block and is encrypted under the sending key, bound to the
 * outbox id. Opening undoes this with the inbox id and the opening key, and parses nothing until
 * the tag has verified. Opening also raises the link's newest timestamp, so notes have to be
 * opened in increasing timestamp order.
 */
#include "daemon/rendezvous/mailbox.h"

#include <sodium.h>

#include "daemon/base/big_endian.h"
#include "daemon/common/addr_port_json.h"
#include "daemon/rendezvous/labels.h"
#include "daemon/rendezvous/tagged_json.h"

namespace marn::json {
template <>
struct Codec<rendezvous::CandidateKind> : EnumCodec<rendezvous::CandidateKind, rendezvous::kCandidateKindNames> {};

inline constexpr auto kCandidateTable = json::table<rendezvous::mailbox::Candidate>(
    {.expecting = "struct Candidate", .accept_array = false},
    json::field("kind", &rendezvous::mailbox::Candidate::kind),
    json::field("addr", &rendezvous::mailbox::Candidate::addr));
template <>
struct Codec<rendezvous::mailbox::Candidate> : RecordCodec<kCandidateTable> {};
}  // namespace marn::json

namespace marn::rendezvous {

namespace tagged {
using json::field;
template <>
const auto kMembers<punch_msg::Offer> =
    json::table<punch_msg::Offer>(members_of("struct variant Offer"), field("attempt", &punch_msg::Offer::attempt),
                                  field("candidates", &punch_msg::Offer::candidates));
template <>
const auto kMembers<punch_msg::Answer> = json::table<punch_msg::Answer>(
    members_of("struct variant Answer"), field("attempt", &punch_msg::Answer::attempt),
    field("reply", &punch_msg::Answer::reply), field("candidates", &punch_msg::Answer::candidates),
    field("start_in_ms", &punch_msg::Answer::start_in_ms));
template <>
const auto kMembers<punch_msg::Ack> =
    json::table<punch_msg::Ack>(members_of("struct variant Ack"), field("attempt", &punch_msg::Ack::attempt));
}  // namespace tagged

namespace {

// In the order of PunchMsg's alternatives; sealing and opening share this one list.
constexpr std::array<std::string_view, 3> kPunchTags = {"offer", "answer", "ack"};
constexpr std::size_t kPadded = 1024;
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
// 24 nonce bytes, the 1024-byte block and a 16-byte tag make 1064, so a note's length tells
// nothing about its message.
static_assert(kNonceSize + kPadded + crypto_aead_xchacha20poly1305_ietf_ABYTES == kNoteSize);

// The note's envelope members beside the body's.
struct WireHeader {
  std::uint8_t v = 0;
  std::uint64_t ts = 0;
};
const auto kWireHeader = json::table<WireHeader>({.expecting = "struct Wire", .accept_array = false},
                                                 json::field("v", &WireHeader::v), json::field("ts", &WireHeader::ts));

// The note label and the destination mailbox: a note is bound to where it was posted.
std::array<std::uint8_t, 58> associated_data(const MailboxId& mailbox) {
  // Needs no initial value: 26 bytes of label and 32 of mailbox id fill all 58.
  std::array<std::uint8_t, 58> ad;
  // By its start and length: where string literals are not merged (AddressSanitizer), the
  // compiler took begin() from this file's copy of the label's literal and end() from the copy
  // the linker kept, and nothing was copied between them.
  std::copy_n(labels::kNote.data(), labels::kNote.size(), ad.begin());
  std::copy(mailbox.bytes.begin(), mailbox.bytes.end(), ad.begin() + labels::kNote.size());
  return ad;
}

template <std::size_t N>
void expand_ids(const Secret<32>& prk, std::string_view label, const DeviceId& first, const DeviceId& second,
                std::array<std::uint8_t, N>& out) {
  // The order of the ids counts: swapping first and second gives other bytes, which is what keeps
  // the two directions apart.
  hkdf_expand(prk, {bytes_of(label), first.bytes(), second.bytes()}, out);
}

}  // namespace

PairLink PairLink::derive(std::span<const std::uint8_t, 32> pair_secret, const DeviceId& own, const DeviceId& peer) {
  const Secret<32> prk = hkdf_extract(bytes_of(labels::kSignalContext), pair_secret);
  PairLink link;
  // The receiver's id goes first. Device A gets its inbox from (A, B); B, for whom A is the peer,
  // gets its outbox from the same (A, B).
  expand_ids(prk, labels::kMailbox, own, peer, link.inbox_.bytes);
  expand_ids(prk, labels::kMailbox, peer, own, link.outbox_.bytes);
  // Receiver first again, so A's sending key from (B, A) is B's opening key. Each direction has
  // its own key.
  expand_ids(prk, labels::kSealing, peer, own, link.send_key_.bytes);
  expand_ids(prk, labels::kSealing, own, peer, link.open_key_.bytes);
  return link;
}

SignalResult<Bytes> PairLink::seal_value(const nlohmann::ordered_json& members, std::uint64_t ts) const {
  json::Value value = json::Value::object();
  value["v"] = 1;
  value["ts"] = ts;
  if (!members.is_object()) return SignalError::protocol("note does not serialize");
  for (const auto& [key, member] : members.items()) value[key] = member;
  auto text = json::write_compact(value);
  if (!text) return SignalError::protocol("note does not serialize");
  // With the two length bytes, 1022 bytes of text fill the block exactly; anything longer would
  // overrun it in the copy below.
  if (text->size() > kNoteTextLimit) return SignalError::protocol("note too large");
  SecretBuffer padded(kPadded);
  store_be16(padded.data(), static_cast<std::uint16_t>(text->size()));
  std::copy(text->begin(), text->end(), padded.data() + 2);
  // This string is a plaintext copy outside the SecretBuffer, so it is cleared once the block
  // holds the text.
  wipe(std::span(reinterpret_cast<std::uint8_t*>(text->data()), text->size()));

  Bytes note(kNoteSize);
  // A fresh random nonce for each note, sent in front of the ciphertext. XChaCha20's 24 bytes are
  // long enough to pick at random, so this const method needs no counter.
  fill_random(std::span(note).first(kNonceSize));
  const auto ad = associated_data(outbox_);
  const Secret<32> key = send_key_;
  ensure_sodium();
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(note.data() + kNonceSize, &written, padded.data(), padded.size(),
                                                 ad.data(), ad.size(), nullptr, note.data(), key.data()) != 0) {
    return SignalError::protocol("sealing failed");
  }
  return note;
}

SignalResult<Bytes> PairLink::seal_value(const PunchMsg& message, std::uint64_t ts) const {
  json::Value members = json::Value::object();
  tagged::write(message, "kind", kPunchTags, members);
  return seal_value(members, ts);
}

SignalResult<PunchMsg> PairLink::open_value(std::span<const std::uint8_t> note) {
  // Keeps the subtraction below from wrapping around; the next check does the same for the 16-byte
  // tag. A note under 40 bytes is therefore wrong_code before any decryption.
  if (note.size() < kNonceSize + 1) return SignalError(SignalError::Kind::wrong_code);
  const auto ad = associated_data(inbox_);
  const Secret<32> key = open_key_;
  ensure_sodium();
  const std::size_t sealed = note.size() - kNonceSize;
  if (sealed < crypto_aead_xchacha20poly1305_ietf_ABYTES) return SignalError(SignalError::Kind::wrong_code);
  SecretBuffer plain(sealed - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, note.data() + kNonceSize, sealed,
                                                 ad.data(), ad.size(), note.data(), key.data()) != 0) {
    return SignalError(SignalError::Kind::wrong_code);
  }
  // The tag has verified by now, so the note was sealed with this key for this mailbox; what fails
  // from here on is a protocol error, not wrong_code.
  const SignalError malformed = SignalError::protocol("malformed note");
  if (plain.size() != kPadded) return malformed;
  const std::size_t length = load_be16(plain.data());
  // Keeps the parsed range inside the block: 2 + 1022 = 1024.
  if (length > kNoteTextLimit) return malformed;
  auto doc = json::parse({reinterpret_cast<const char*>(plain.data()) + 2, length});
  if (!doc) return malformed;
  WireHeader header;
  // Envelope and body members sit side by side in one object, so the same root is read twice: here
  // for v and ts, below for the message.
  if (!json::read_members<kWireHeader>(doc->root(), json::kMessageMembers, header, json::MemberLayout{"kind", 0}) ||
      header.v != 1) {
    return malformed;
  }
  PunchMsg body;
  if (!tagged::read(doc->root(), "kind", kPunchTags, "internally tagged enum PunchMsg", body)) return malformed;
  // After a note with ts 500, both 500 and 499 are refused and 501 is taken. The start value 0
  // means ts 0 is refused too. The mark moves only after the whole note has parsed, so a malformed
  // one leaves it alone.
  if (header.ts <= newest_ts_) return SignalError::protocol("replayed note");
  newest_ts_ = header.ts;
  return body;
}

}  // namespace marn::rendezvous

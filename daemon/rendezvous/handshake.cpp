/*
 * Runs the five-message exchange that turns a shared pairing code into a verified peer and two
 * ciphers. The inviter sends M1, M3 and M5, the joiner M2 and M4: the first two carry SPAKE2
 * values, M3 a sealed commitment, and M4 and M5 each side's random bytes and signed hello.
 * Optional fields record how far a side has come, so a repeated or early message fails instead of
 * running a step again. Both sides end in establish, which checks the peer's hello and passes on
 * the ciphers, counters included, for the final messages.
 */
#include "daemon/rendezvous/handshake.h"

#include <sodium.h>

#include <algorithm>

#include "daemon/base/big_endian.h"
#include "daemon/base/constant_time.h"
#include "daemon/base/utf8.h"
#include "daemon/rendezvous/labels.h"
#include "daemon/rendezvous/tagged_json.h"

namespace marn::rendezvous {

namespace tagged {
// These tables name the JSON fields of each final message. Cancel and Guest have none, so the tag
// alone carries their meaning.
template <>
const auto kMembers<final_msg::Decision> = json::table<final_msg::Decision>(
    members_of("struct variant Decision"), json::field("approved", &final_msg::Decision::approved));
template <>
const auto kMembers<final_msg::Confirm> = json::table<final_msg::Confirm>(
    members_of("struct variant Confirm"), json::field("matches", &final_msg::Confirm::matches));
template <>
const auto kMembers<final_msg::Cancel> = json::table<final_msg::Cancel>(members_of("struct variant Cancel"));
template <>
const auto kMembers<final_msg::Guest> = json::table<final_msg::Guest>(members_of("struct variant Guest"));
}  // namespace tagged

namespace {

constexpr std::array<std::string_view, 4> kFinalTags = {"decision", "confirm", "cancel", "guest"};
// One length byte and up to 63 bytes of JSON, filled up with zeros, so the sealed size does not
// show which message or answer is inside.
constexpr std::size_t kFinalBlock = 64;
constexpr std::size_t kTagSize = crypto_aead_chacha20poly1305_ietf_ABYTES;

// Four zero bytes and then the counter in big-endian: counter 1 gives eleven zero bytes and 01. A
// nonce must not repeat under one key, so each direction has its own key and its own counter.
std::array<std::uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> counter_nonce(std::uint64_t counter) {
  std::array<std::uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> nonce{};
  store_be64(&nonce[4], counter);
  return nonce;
}

SignalError protocol_error(const char* text) { return SignalError::protocol(text); }
const SignalError kWrongCode(SignalError::Kind::wrong_code);

// Keeps the low 16 bits. The callers pass a port or a checked name's length, which is at most 64 ×
// 4 = 256 bytes.
void put_be16(Bytes& out, std::size_t value) {
  out.resize(out.size() + 2);
  store_be16(&out[out.size() - 2], static_cast<std::uint16_t>(value));
}

// A reader over the other side's hello body; every fault is a malformed hello.
class BodyReader {
public:
  explicit BodyReader(std::span<const std::uint8_t> body) : body_(body) {}
  bool take(std::size_t n, std::span<const std::uint8_t>& out) {
    // The position never passes the end, so the subtraction cannot wrap, whatever length the peer
    // claims. A failed take leaves the position where it was.
    if (body_.size() - at_ < n) return false;
    out = body_.subspan(at_, n);
    at_ += n;
    return true;
  }
  bool take_u8(std::size_t& out) {
    std::span<const std::uint8_t> b;
    if (!take(1, b)) return false;
    out = b[0];
    return true;
  }
  bool take_u16(std::size_t& out) {
    std::span<const std::uint8_t> b;
    if (!take(2, b)) return false;
    out = load_be16(b.data());
    return true;
  }
  bool done() const { return at_ == body_.size(); }

private:
  std::span<const std::uint8_t> body_;
  std::size_t at_ = 0;
};

std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

struct HelloBody {
  DeviceId id;
  std::string name;
  std::string system;
  std::vector<AddrPort> addresses;
};

// Must mirror the layout that build_hello writes. Nothing read here is proven yet; establish
// checks the signature afterwards.
std::optional<HelloBody> read_hello_body(std::span<const std::uint8_t> body) {
  BodyReader r(body);
  HelloBody out;
  std::span<const std::uint8_t> id;
  std::size_t name_length = 0;
  std::span<const std::uint8_t> name;
  std::size_t system_length = 0;
  std::span<const std::uint8_t> system;
  std::size_t count = 0;
  // The order of this chain is the parse itself: each length is read just before the field it
  // measures, and the first failure stops the reading.
  if (!r.take(32, id) || !r.take_u16(name_length) || !r.take(name_length, name) || !r.take_u8(system_length) ||
      !r.take(system_length, system) || !r.take_u8(count) || count > handshake::kMostAddresses) {
    return std::nullopt;
  }
  out.name = text_of(name);
  out.system = text_of(system);
  if (!utf8::is_valid(out.name) || !utf8::is_valid(out.system) || !handshake::valid_name(out.name))
    return std::nullopt;
  DeviceId::Bytes id_bytes;
  std::copy(id.begin(), id.end(), id_bytes.begin());
  out.id = DeviceId(id_bytes);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t tag = 0;
    std::span<const std::uint8_t> ip;
    std::size_t port = 0;
    // Tag 4 makes an entry of 1 + 4 + 2 = 7 bytes and tag 6 one of 1 + 16 + 2 = 19. With another
    // tag the entry's length would be unknown, so the whole body is refused.
    if (!r.take_u8(tag) || (tag != 4 && tag != 6) || !r.take(tag == 4 ? 4 : 16, ip) || !r.take_u16(port))
      return std::nullopt;
    if (tag == 4) {
      out.addresses.push_back(AddrPort::v4({ip[0], ip[1], ip[2], ip[3]}, static_cast<std::uint16_t>(port)));
    } else {
      std::array<std::uint8_t, 16> v6;
      std::copy(ip.begin(), ip.end(), v6.begin());
      out.addresses.push_back(AddrPort::v6(v6, static_cast<std::uint16_t>(port)));
    }
  }
  // The body has to end exactly after the last address; extra bytes make the hello malformed.
  if (!r.done()) return std::nullopt;
  return out;
}

}  // namespace

// The result is the kind byte, the ciphertext and a 16-byte tag, so a 32-byte commitment becomes
// 49 bytes. The kind is authenticated as additional data and cannot be swapped unnoticed. Each
// call uses up one counter value, which is not sent, so the other side must open messages in the
// order they were sealed.
Bytes Cipher::seal(std::uint8_t kind, std::span<const std::uint8_t> plaintext) {
  ensure_sodium();
  Bytes out(1 + plaintext.size() + kTagSize);
  out[0] = kind;
  const auto nonce = counter_nonce(counter_++);
  unsigned long long written = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + 1, &written, plaintext.data(), plaintext.size(), &kind, 1,
                                            nullptr, nonce.data(), key_.data());
  return out;
}

SignalResult<SecretBuffer> Cipher::open(std::uint8_t kind, std::span<const std::uint8_t> sealed) {
  ensure_sodium();
  // The length test also protects the subtraction below, which would wrap for a message shorter
  // than kind and tag.
  if (sealed.empty() || sealed[0] != kind || sealed.size() < 1 + kTagSize) return kWrongCode;
  SecretBuffer plain(sealed.size() - 1 - kTagSize);
  const auto nonce = counter_nonce(counter_);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, sealed.data() + 1, sealed.size() - 1,
                                                &kind, 1, nonce.data(), key_.data()) != 0) {
    return kWrongCode;
  }
  // Only a message that opened moves the counter, so a rejected one leaves this side in step with
  // the sender.
  ++counter_;
  return plain;
}

Bytes Cipher::seal_final(const FinalMsg& message) {
  const std::string json = tagged::write_text(message, "t", kFinalTags);
  std::array<std::uint8_t, kFinalBlock> block{};
  // The JSON must fit the 63 bytes left after the length byte. A text of 20 bytes gives the byte
  // 20, the text and 43 zeros, and 1 + 64 + 16 = 81 bytes once sealed.
  block[0] = static_cast<std::uint8_t>(json.size());
  std::copy(json.begin(), json.end(), block.begin() + 1);
  return seal(kKindFinal, block);
}

SignalResult<FinalMsg> Cipher::open_final(std::span<const std::uint8_t> sealed) {
  auto plain = open(kKindFinal, sealed);
  if (!plain) return std::move(plain).error();
  const auto malformed = protocol_error("malformed final message");
  // The size is tested first so that the length byte exists, and a length below 64 keeps the view
  // inside the block.
  if (plain->size() != kFinalBlock || plain->data()[0] >= kFinalBlock) return malformed;
  const std::string_view json(reinterpret_cast<const char*>(plain->data()) + 1, plain->data()[0]);
  auto message = tagged::read_text<FinalMsg>(json, "t", kFinalTags, "internally tagged enum FinalMsg");
  if (!message) return malformed;
  return std::move(*message);
}

namespace handshake {

// Both sides must pass M1 and M2 byte for byte as sent, in this order, or their transcripts and
// therefore their keys differ. Different passwords are not noticed here: the keys just come out
// different, and the first sealed message fails to open.
SignalResult<Keys> derive_keys(const Spake2& spake, std::uint32_t slot, std::span<const std::uint8_t> m1,
                               std::span<const std::uint8_t> m2, std::span<const std::uint8_t> theirs) {
  const auto shared = spake.finish(theirs);
  if (!shared) return kWrongCode;
  const auto digits = code::slot_digits(slot);
  const Hash transcript =
      hash_fields({bytes_of(labels::kPakeTranscript), bytes_of({digits.data(), digits.size()}), m1, m2});
  // The transcript is the salt, so the keys depend on the slot and on both messages as well as on
  // the SPAKE2 result. Separate labels then give each direction its own key.
  Secret<32> prk = hkdf_extract(transcript, shared->bytes);
  Secret<32> to_joiner;
  Secret<32> to_inviter;
  hkdf_expand(prk, {bytes_of(labels::kKeyInviterToJoiner)}, to_joiner.bytes);
  hkdf_expand(prk, {bytes_of(labels::kKeyJoinerToInviter)}, to_inviter.bytes);
  return Keys{transcript, prk, Cipher(to_joiner), Cipher(to_inviter)};
}

// The random bytes keep the joiner from testing guessed hellos against the hash before M5 opens
// it, and the transcript ties the commitment to this run.
Hash commitment(const Hash& transcript, std::span<const std::uint8_t> random, std::span<const std::uint8_t> hello) {
  return hash_fields({bytes_of(labels::kCommitment), transcript, random, hello});
}


// Counts Unicode scalars, not bytes: 1 to 64 of them, with the control ranges below 0x20 and from
// 0x7F to 0x9F refused. Used for the own name and the peer's alike, so both sides apply one rule.
bool valid_name(std::string_view name) {
  std::size_t scalars = 0;
  for (std::size_t at = 0; at < name.size();) {
    const utf8::Decoded d = utf8::decode_at(name, at);
    if (!d.valid) return false;
    if (d.scalar < 0x20 || (d.scalar >= 0x7F && d.scalar <= 0x9F)) return false;
    at += d.length;
    ++scalars;
  }
  return scalars >= 1 && scalars <= 64;
}

// The role byte keeps a signature made as one role from passing as the other, and the transcript
// keeps it from serving in another run. The body comes last, as the only part of varying length,
// so no length fields are needed.
Bytes proof_message(PairingRole role, const Hash& transcript, std::span<const std::uint8_t> body) {
  Bytes out;
  out.reserve(labels::kIdentityProof.size() + 1 + transcript.size() + body.size());
  const auto label = bytes_of(labels::kIdentityProof);
  out.insert(out.end(), label.begin(), label.end());
  out.push_back(role == PairingRole::inviter ? labels::kRoleInviter : labels::kRoleJoiner);
  out.insert(out.end(), transcript.begin(), transcript.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

SignalResult<Hello> build_hello(PairingRole role, const Hash& transcript, const HelloInput& input,
                                const LocalIdentity& identity) {
  // These limits bound the body: 32 + 2 + 256 + 1 + 16 + 1 bytes and eight IPv6 entries of 19 make
  // at most 460. They also let the system length and the address count fit one byte each.
  if (!valid_name(input.name) || input.system.empty() || input.system.size() > 16 ||
      input.addresses.size() > kMostAddresses) {
    return SignalError(SignalError::Kind::bad_name);
  }
  Bytes body;
  const auto id = identity.device_id();
  body.insert(body.end(), id.bytes().begin(), id.bytes().end());
  put_be16(body, input.name.size());
  body.insert(body.end(), input.name.begin(), input.name.end());
  body.push_back(static_cast<std::uint8_t>(input.system.size()));
  body.insert(body.end(), input.system.begin(), input.system.end());
  body.push_back(static_cast<std::uint8_t>(input.addresses.size()));
  for (const AddrPort& a : input.addresses) {
    const bool v4 = a.family == AddrPort::Family::v4;
    body.push_back(v4 ? 4 : 6);
    body.insert(body.end(), a.ip.begin(), a.ip.begin() + (v4 ? 4 : 16));
    put_be16(body, a.port);
  }
  // The signature covers the finished body, so nothing may be added to the body after this.
  auto signature = identity.sign(proof_message(role, transcript, body));
  if (!signature) return std::move(signature).error();
  // Starts as zeros, and what the copies below leave untouched is the padding that establish
  // requires to be zero.
  Hello hello{};
  store_be16(hello.data(), static_cast<std::uint16_t>(body.size()));
  std::copy(body.begin(), body.end(), hello.begin() + 2);
  std::copy(signature->begin(), signature->end(), hello.begin() + 2 + static_cast<std::ptrdiff_t>(body.size()));
  return hello;
}

// Called by both roles with the same reveals, so both reach the same final transcript and
// signaling secret. The role only selects which hello belongs to the peer and which cipher sends.
SignalResult<Established> establish(PairingRole role, Keys keys, const Reveals& reveals, const DeviceId& own_id) {
  const auto malformed = protocol_error("malformed hello");
  const auto hello = role == PairingRole::inviter ? reveals.joiner_hello : reveals.inviter_hello;
  const PairingRole peer_role = role == PairingRole::inviter ? PairingRole::joiner : PairingRole::inviter;
  const std::size_t length = load_be16(hello.data());
  // The length is the peer's claim, so it is bounded before it is used to cut the body, signature
  // and padding.
  if (length > kLargestBody) return malformed;
  const auto body = hello.subspan(2, length);
  const auto signature = hello.subspan(2 + length, crypto_sign_BYTES);
  const auto padding = hello.subspan(2 + length + crypto_sign_BYTES);
  if (std::any_of(padding.begin(), padding.end(), [](std::uint8_t b) { return b != 0; })) return malformed;
  auto peer = read_hello_body(body);
  if (!peer) return malformed;
  ensure_sodium();
  // An id that is no proper Ed25519 point, or one of small order, is refused before it serves as
  // the verification key.
  if (crypto_core_ed25519_is_valid_point(peer->id.bytes().data()) != 1)
    return protocol_error("invalid identity key");
  const Bytes proof = proof_message(peer_role, keys.transcript, body);
  // Verified with the peer's role and this side's own transcript, which shows that the holder of
  // the id's key took part in this very run.
  if (crypto_sign_verify_detached(signature.data(), proof.data(), proof.size(), peer->id.bytes().data()) != 0)
    return protocol_error("invalid identity signature");
  // Signature and transcript cover the raw hello bytes, so replacing the parsed text here changes
  // neither.
  if (peer->system != "windows" && peer->system != "macos" && peer->system != "linux") peer->system = "unknown";
  if (peer->id == own_id) return protocol_error("the peer presented this device's own key");

  // The field order is part of the protocol, joiner before inviter on both sides. The nonce needs
  // no field of its own, because M1 already went into the first transcript.
  const Hash final_transcript =
      hash_fields({bytes_of(labels::kFinalTranscript), keys.transcript, reveals.commitment, reveals.joiner_random,
                   reveals.joiner_hello, reveals.inviter_random, reveals.inviter_hello});
  Secret<32> signaling;
  hkdf_expand(keys.prk, {bytes_of(labels::kSignalingSecret), final_transcript}, signaling.bytes);
  const bool inviter = role == PairingRole::inviter;
  // The ciphers go on from the counters they have reached. Toward the joiner M3 and M5 have used
  // two values and toward the inviter M4 has used one, so a final message never repeats a
  // handshake nonce.
  return Established{peer->id,
                     std::move(peer->name),
                     std::move(peer->system),
                     std::move(peer->addresses),
                     reveals.nonce,
                     final_transcript,
                     signaling,
                     inviter ? keys.to_joiner : keys.to_inviter,
                     inviter ? keys.to_inviter : keys.to_joiner,
                     role};
}

}  // namespace handshake

// Side a here and side b in the joiner, with the two identities in the same order on both sides;
// SPAKE2 needs this for equal results.
InviterHandshake::InviterHandshake(std::uint32_t slot, std::span<const std::uint8_t> password)
    : slot_(slot),
      nonce_(random_bytes<16>()),
      random_(random_bytes<32>()),
      spake_(std::in_place, Spake2::Side::a, password, labels::kSpakeIdInviter, labels::kSpakeIdJoiner) {}

std::pair<InviterHandshake, Bytes> InviterHandshake::start(const PairingCode& code) {
  InviterHandshake state(code.slot(), code.password().span());
  Bytes m1 = {1, 1};
  m1.insert(m1.end(), state.nonce_.begin(), state.nonce_.end());
  m1.insert(m1.end(), state.spake_->message().begin(), state.spake_->message().end());
  // Kept exactly as sent, since derive_keys hashes these bytes once M2 has arrived.
  state.m1_ = m1;
  return {std::move(state), std::move(m1)};
}

SignalResult<Bytes> InviterHandshake::on_m2(std::span<const std::uint8_t> m2, const HelloInput& hello,
                                            const LocalIdentity& identity) {
  if (!spake_) return protocol_error("M2 twice");
  // Taken out before M2 is even checked, so each code run answers one M2 only. A malformed one
  // ends the handshake as well.
  const Spake2 spake = std::move(*spake_);
  spake_.reset();
  if (m2.size() != handshake::kM2Size || m2[0] != 2 || m2[1] != 1) return protocol_error("malformed M2");
  auto keys = handshake::derive_keys(spake, slot_, m1_, m2, m2.subspan(2));
  if (!keys) return std::move(keys).error();
  own_id_ = identity.device_id();
  auto own_hello = handshake::build_hello(PairingRole::inviter, keys->transcript, hello, identity);
  if (!own_hello) return std::move(own_hello).error();
  hello_ = *own_hello;
  // Fixes the inviter's random bytes and hello before the joiner reveals its own, so neither can
  // be chosen to suit what M4 contains.
  commitment_ = handshake::commitment(keys->transcript, random_.bytes, hello_);
  Bytes m3 = keys->to_joiner.seal(kKindM3, commitment_);
  keys_.emplace(std::move(*keys));
  return m3;
}

SignalResult<std::pair<Bytes, Established>> InviterHandshake::on_m4(std::span<const std::uint8_t> m4) {
  if (!keys_) return protocol_error("M4 out of order");
  handshake::Keys keys = std::move(*keys_);
  // Emptied at once, so a second M4 is out of order even when this one fails.
  keys_.reset();
  auto plain = keys.to_inviter.open(kKindM4, m4);
  if (!plain) return std::move(plain).error();
  if (plain->size() != handshake::kRevealSize) return protocol_error("malformed M4");
  SecretBuffer reveal(handshake::kRevealSize);
  std::copy(random_.bytes.begin(), random_.bytes.end(), reveal.data());
  std::copy(hello_.begin(), hello_.end(), reveal.data() + 32);
  // Sealed before the keys move into establish, so that the cipher handed on has already counted
  // M5. The bytes still leave this method only if the joiner's hello passes its checks.
  Bytes m5 = keys.to_joiner.seal(kKindM5, reveal.span());
  const std::span<const std::uint8_t> joiner = plain->span();
  // The hellos are views into the opened M4 and this object's own copy, so both must live until
  // establish returns.
  const handshake::Reveals reveals{nonce_,
                                   commitment_,
                                   joiner.first<32>(),
                                   joiner.subspan<32, handshake::kHelloSize>(),
                                   random_.span(),
                                   hello_};
  auto established = handshake::establish(PairingRole::inviter, std::move(keys), reveals, own_id_);
  if (!established) return std::move(established).error();
  return std::pair<Bytes, Established>(std::move(m5), std::move(*established));
}

JoinerHandshake::JoinerHandshake(std::uint32_t slot, std::span<const std::uint8_t> password)
    : slot_(slot),
      random_(random_bytes<32>()),
      spake_(std::in_place, Spake2::Side::b, password, labels::kSpakeIdInviter, labels::kSpakeIdJoiner) {}

// M2 does not depend on M1, so it can be built straight away. The copy kept here enters the
// transcript later.
std::pair<JoinerHandshake, Bytes> JoinerHandshake::start(const PairingCode& code) {
  JoinerHandshake state(code.slot(), code.password().span());
  Bytes m2 = {2, 1};
  m2.insert(m2.end(), state.spake_->message().begin(), state.spake_->message().end());
  state.m2_ = m2;
  return {std::move(state), std::move(m2)};
}

SignalResult<void> JoinerHandshake::on_m1(std::span<const std::uint8_t> m1) {
  if (!spake_) return protocol_error("M1 twice");
  const Spake2 spake = std::move(*spake_);
  spake_.reset();
  if (m1.size() != handshake::kM1Size || m1[0] != 1 || m1[1] != 1) return protocol_error("malformed M1");
  std::copy_n(m1.begin() + 2, nonce_.size(), nonce_.begin());
  // M1 is two lead bytes, the 16-byte nonce and then the SPAKE2 value, which therefore starts at
  // byte 18.
  auto keys = handshake::derive_keys(spake, slot_, m1, m2_, m1.subspan(2 + nonce_.size()));
  if (!keys) return std::move(keys).error();
  keys_.emplace(std::move(*keys));
  return {};
}

SignalResult<Bytes> JoinerHandshake::on_m3(std::span<const std::uint8_t> m3, const HelloInput& hello,
                                           const LocalIdentity& identity) {
  if (!keys_) return protocol_error("M3 out of order");
  if (commitment_) return protocol_error("M3 twice");
  // The first point at which the joiner notices a differing code: M3 then does not open and the
  // result is wrong_code.
  auto plain = keys_->to_joiner.open(kKindM3, m3);
  if (!plain) return std::move(plain).error();
  if (plain->size() != 32) return protocol_error("malformed M3");
  Hash commitment;
  std::copy_n(plain->data(), commitment.size(), commitment.begin());
  // Stored before the own random bytes go out in M4, and on_m5 holds the inviter to exactly this
  // value. It also marks M3 as received.
  commitment_ = commitment;
  own_id_ = identity.device_id();
  auto own_hello = handshake::build_hello(PairingRole::joiner, keys_->transcript, hello, identity);
  if (!own_hello) return std::move(own_hello).error();
  hello_ = *own_hello;
  SecretBuffer reveal(handshake::kRevealSize);
  std::copy(random_.bytes.begin(), random_.bytes.end(), reveal.data());
  std::copy(hello_.begin(), hello_.end(), reveal.data() + 32);
  return keys_->to_inviter.seal(kKindM4, reveal.span());
}

SignalResult<Established> JoinerHandshake::on_m5(std::span<const std::uint8_t> m5) {
  if (!commitment_ || !keys_) return protocol_error("M5 out of order");
  handshake::Keys keys = std::move(*keys_);
  keys_.reset();
  auto plain = keys.to_joiner.open(kKindM5, m5);
  if (!plain) return std::move(plain).error();
  if (plain->size() != handshake::kRevealSize) return protocol_error("malformed M5");
  const std::span<const std::uint8_t> inviter = plain->span();
  const auto inviter_random = inviter.first<32>();
  const auto inviter_hello = inviter.subspan<32, handshake::kHelloSize>();
  // The inviter must reveal what it committed to in M3. Without this test it could pick its random
  // bytes or hello after reading M4.
  if (!equal_constant_time(handshake::commitment(keys.transcript, inviter_random, inviter_hello), *commitment_))
    return protocol_error("the commitment does not open");
  const handshake::Reveals reveals{nonce_, *commitment_, random_.span(), hello_, inviter_random, inviter_hello};
  // The keys move in after opening M3 and M5, so their counters match those of the inviter.
  return handshake::establish(PairingRole::joiner, std::move(keys), reveals, own_id_);
}

}  // namespace marn::rendezvous

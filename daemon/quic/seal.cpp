// Packet protection apart from packet building: ngtcp2 writes 1-RTT packets through
// callbacks that leave them unprotected and note what the protection needs, and the batch
// is sealed afterwards, on a sealing thread or on the loop.
#include <algorithm>
#include <cstring>

#include "daemon/quic/internal.h"

namespace marn::quic::detail {

namespace {

// The batch being written on this thread, and whether ngtcp2's next mask call belongs to
// the packet just recorded (ngtcp2 encrypts a packet, then asks for its mask).
struct Recording {
  TxBatch* batch = nullptr;
  bool mask_due = false;
};

thread_local Recording current_recording;

constexpr std::uint8_t kLongHeader = 0x80;
constexpr std::uint8_t kShortHeaderMaskBits = 0x1f;
constexpr std::uint8_t kPacketNumberLengthBits = 0x03;
// The sample starts four bytes after the packet number's first byte (RFC 9001 5.4.2).
constexpr std::size_t kSampleAfterPacketNumber = 4;

bool seal_packet(std::uint8_t* base, const PacketSeal& p) {
  std::uint8_t* header = base + p.start;
  std::uint8_t* payload = header + p.header_len;
  if (ngtcp2_crypto_encrypt(payload, &p.aead, &p.aead_ctx, payload, p.payload_len, p.nonce.data(), p.nonce_len,
                            header, p.header_len) != 0) {
    return false;
  }
  std::array<std::uint8_t, NGTCP2_HP_SAMPLELEN> mask{};
  if (ngtcp2_crypto_hp_mask(mask.data(), &p.hp, &p.hp_ctx, base + p.sample) != 0) return false;
  const std::size_t pn_length = (header[0] & kPacketNumberLengthBits) + 1U;
  header[0] = static_cast<std::uint8_t>(header[0] ^ (mask[0] & kShortHeaderMaskBits));
  std::uint8_t* pn = base + p.sample - kSampleAfterPacketNumber;
  for (std::size_t i = 0; i < pn_length; ++i) pn[i] ^= mask[i + 1];
  return true;
}

}  // namespace

void TxBatch::reset() {
  shape = {};
  seals.clear();
  sealed.store(false, std::memory_order_relaxed);
  failed = false;
}

void TxBatch::move_last_packet(TxBatch& to, std::size_t len) {
  const std::size_t from = shape.bytes;
  std::memcpy(to.buf.data(), buf.data() + from, len);
  // Only the packet past `shape` moves: its seals are the last ones.
  auto first = std::find_if(seals.begin(), seals.end(), [from](const PacketSeal& p) { return p.start >= from; });
  for (auto it = first; it != seals.end(); ++it) {
    PacketSeal p = *it;
    p.start -= from;
    p.sample -= from;
    to.seals.push_back(p);
  }
  seals.erase(first, seals.end());
}

bool seal_batch(TxBatch& b) {
  for (const PacketSeal& p : b.seals) {
    if (!seal_packet(b.buf.data(), p)) return false;
  }
  return true;
}

SealRecording::SealRecording(TxBatch* batch) { current_recording = Recording{batch, false}; }

SealRecording::~SealRecording() { current_recording = Recording{}; }

int encrypt_or_record(std::uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* aead_ctx,
                      const std::uint8_t* plaintext, std::size_t plaintextlen, const std::uint8_t* nonce,
                      std::size_t noncelen, const std::uint8_t* aad, std::size_t aadlen) {
  TxBatch* b = current_recording.batch;
  // ngtcp2 encrypts a packet in place, right behind its header.
  if (b == nullptr || (aad[0] & kLongHeader) != 0 || dest != plaintext || aad + aadlen != plaintext ||
      noncelen > PacketSeal{}.nonce.size()) {
    return ngtcp2_crypto_encrypt_cb(dest, aead, aead_ctx, plaintext, plaintextlen, nonce, noncelen, aad, aadlen);
  }
  PacketSeal p;
  p.start = static_cast<std::size_t>(aad - b->buf.data());
  p.header_len = aadlen;
  p.payload_len = plaintextlen;
  p.aead = *aead;
  p.aead_ctx = *aead_ctx;
  std::memcpy(p.nonce.data(), nonce, noncelen);
  p.nonce_len = noncelen;
  b->seals.push_back(p);
  current_recording.mask_due = true;
  return 0;
}

int hp_mask_or_record(std::uint8_t* dest, const ngtcp2_crypto_cipher* hp, const ngtcp2_crypto_cipher_ctx* hp_ctx,
                      const std::uint8_t* sample) {
  if (!current_recording.mask_due) return ngtcp2_crypto_hp_mask_cb(dest, hp, hp_ctx, sample);
  current_recording.mask_due = false;
  PacketSeal& p = current_recording.batch->seals.back();
  p.hp = *hp;
  p.hp_ctx = *hp_ctx;
  p.sample = static_cast<std::size_t>(sample - current_recording.batch->buf.data());
  // The header stays as it is until the packet is sealed.
  std::memset(dest, 0, NGTCP2_HP_SAMPLELEN);
  return 0;
}

}  // namespace marn::quic::detail

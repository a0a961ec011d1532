// Packet protection apart from packet building: ngtcp2 writes 1-RTT packets through
// callbacks that leave them unprotected and note what the protection needs, and the batch
// is sealed afterwards, on a sealing thread or on the loop. A sealing thread takes a
// connection's whole flush and sends it too, so that the loop wakes it once per flush.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "daemon/quic/internal.h"

namespace marn::quic::detail {

namespace {

// Flushes out at once: one with a sealing thread while the loop builds the next.
constexpr std::size_t kFlushesOut = 2;
// Smaller flushes are sealed on the loop when nothing else of the connection is out: a
// hand-off costs more than sealing a handshake flight or an acknowledgement.
constexpr std::size_t kSealAwayPackets = 4;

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

std::size_t TxFlush::packets() const {
  std::size_t n = 0;
  for (const auto& b : batches) n += b->shape.packets;
  return n;
}

std::unique_ptr<TxFlush> ConnImpl::take_flush() {
  if (spare_flushes.empty()) return std::make_unique<TxFlush>();
  auto f = std::move(spare_flushes.back());
  spare_flushes.pop_back();
  return f;
}

void ConnImpl::recycle(std::unique_ptr<TxFlush> f) {
  for (auto& b : f->batches) spare_batches.push_back(std::move(b));
  f->batches.clear();
  f->sent = 0;
  f->send_away = false;
  f->failed = false;
  f->done.store(false, std::memory_order_relaxed);
  spare_flushes.push_back(std::move(f));
}

bool ConnImpl::has_room() {
  if (outq.size() < kFlushesOut) return true;
  std::lock_guard lock(lane.mutex);
  // Returned since the loop last looked: the flush that sends it is due anyway.
  if (outq.front()->done.load(std::memory_order_acquire)) {
    schedule_flush();
  } else {
    lane.wants_room = true;
  }
  return false;
}

void ConnImpl::hand_over(std::unique_ptr<TxFlush> f) {
  if (f->batches.empty()) {
    recycle(std::move(f));
    return;
  }
  TxFlush& flush = *f;
  const bool here = !sealing || (outq.empty() && flush.packets() < kSealAwayPackets);
  outq.push_back(std::move(f));
  if (here) {
    flush.failed = !std::all_of(flush.batches.begin(), flush.batches.end(), [](auto& b) { return seal_batch(*b); });
    flush.done.store(true, std::memory_order_relaxed);
    return;
  }
  // Loss injection and the fall-back from segmentation offload stay with the loop.
  flush.send_away = !ep->config.drop && ep->gso;
  {
    std::lock_guard lock(lane.mutex);
    ++lane.away;
  }
  // The connection waits for its flushes before it ends, so the job needs no hold on it.
  asio::post(*sealing, [this, &flush] { seal_away(flush); });
}

void ConnImpl::seal_away(TxFlush& f) {
  f.failed = !std::all_of(f.batches.begin(), f.batches.end(), [](auto& b) { return seal_batch(*b); });
  const SocketAddress* from = server ? &local : nullptr;
  while (!f.failed && f.send_away && f.sent < f.batches.size() &&
         !lane.sends_halted.load(std::memory_order_acquire)) {
    const TxBatch& b = *f.batches[f.sent];
    if (ep->send_msg(remote, b.buf.data(), b.shape.bytes, b.shape.segment, from) != 0) {
      // The loop retries it, waiting for room or sending segment by segment.
      lane.sends_halted.store(true, std::memory_order_release);
      break;
    }
    ++f.sent;
  }
  const bool whole = !f.failed && f.sent == f.batches.size();
  std::lock_guard lock(lane.mutex);
  f.done.store(true, std::memory_order_release);
  --lane.away;
  const bool wake = !lane.ended && (!whole || lane.wants_room);
  lane.wants_room = false;
  if (wake) ep->call_back(weak_from_this());
  lane.settled.notify_all();
}

bool ConnImpl::send_sealed() {
  while (!outq.empty() && outq.front()->done.load(std::memory_order_acquire)) {
    TxFlush& f = *outq.front();
    if (f.failed) {
      fail(NGTCP2_ERR_CALLBACK_FAILURE);
      return false;
    }
    for (; f.sent < f.batches.size(); ++f.sent) {
      const TxBatch& b = *f.batches[f.sent];
      if (send_out(b.buf.data(), b.shape.bytes, b.shape.segment) == EAGAIN) {
        ep->wait_writable(shared_from_this());
        return false;
      }
    }
    recycle(std::move(outq.front()));
    outq.pop_front();
  }
  if (outq.empty()) {
    // No flush is with a sealing thread: sending is the loop's alone until the next one.
    lane.sends_halted.store(false, std::memory_order_relaxed);
    free_retired_keys();
  }
  return true;
}

void ConnImpl::wait_sealed(bool ending) {
  std::unique_lock lock(lane.mutex);
  if (ending) lane.ended = true;
  lane.settled.wait(lock, [this] { return lane.away == 0; });
}

void ConnImpl::settle_batches() {
  wait_sealed(false);
  for (auto& f : outq) {
    for (; !f->failed && !waiting_writable && f->sent < f->batches.size(); ++f->sent) {
      const TxBatch& b = *f->batches[f->sent];
      send_out(b.buf.data(), b.shape.bytes, b.shape.segment);
    }
  }
  while (!outq.empty()) {
    recycle(std::move(outq.front()));
    outq.pop_front();
  }
  lane.sends_halted.store(false, std::memory_order_relaxed);
  free_retired_keys();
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

void EndpointImpl::start_sealer(std::size_t threads) {
  sealer_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (sealer_fd < 0) return;
  sealer_wake.emplace(executor, sealer_fd);
  sealer.emplace(threads);
  await_sealer();
}

void EndpointImpl::await_sealer() {
  sealer_wake->async_wait(asio::posix::descriptor_base::wait_read,
                          [weak = weak_from_this()](const boost::system::error_code& ec) {
                            auto self = weak.lock();
                            if (ec || self == nullptr || self->stopped) return;
                            std::uint64_t count = 0;
                            (void)::read(self->sealer_fd, &count, sizeof count);
                            std::vector<std::weak_ptr<ConnImpl>> list;
                            {
                              std::lock_guard lock(self->sealer_mutex);
                              list.swap(self->sealer_returns);
                            }
                            for (auto& w : list) {
                              if (auto c = w.lock(); c && c->alive() && !c->waiting_writable) c->flush();
                            }
                            self->await_sealer();
                          });
}

void EndpointImpl::call_back(std::weak_ptr<ConnImpl> c) {
  std::lock_guard lock(sealer_mutex);
  sealer_returns.push_back(std::move(c));
  if (sealer_returns.size() > 1) return;  // the loop has been woken already
  const std::uint64_t one = 1;
  (void)::write(sealer_fd, &one, sizeof one);
}

}  // namespace marn::quic::detail

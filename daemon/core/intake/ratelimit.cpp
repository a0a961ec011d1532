/*
 * Limits events with token buckets, one per key plus one shared by all keys. allow finds or
 * creates the key's bucket, takes a token there and then one from the shared bucket; each take
 * first refills for the time elapsed. prune drops full buckets and is run by allow when a new key
 * meets a table at its cap.
 */
#include "daemon/core/intake/ratelimit.h"

#include <sodium.h>

#include <algorithm>
#include <span>

#include "daemon/base/big_endian.h"

namespace marn::intake {

namespace {

double seconds_of(std::chrono::nanoseconds d) {
  auto count = d.count();
  return static_cast<double>(count / 1'000'000'000) + static_cast<double>(count % 1'000'000'000) / 1e9;
}

std::size_t keyed_hash(const std::array<std::uint8_t, 16>& seed, std::span<const std::uint8_t> bytes) {
  static_assert(crypto_shorthash_KEYBYTES == 16 && crypto_shorthash_BYTES == 8);
  std::array<unsigned char, 8> out;
  crypto_shorthash(out.data(), bytes.data(), bytes.size(), seed.data());
  return static_cast<std::size_t>(load_be64(out.data()));
}

}  // namespace

void Bucket::refill(const Limit& limit, Instant now) {
  double elapsed = now > last ? seconds_of(now - last) : 0.0;
  // The floor avoids dividing by zero for a zero period. With a 6 s period, 9 s add 1.5 tokens;
  // the fraction is kept for later calls.
  double period = std::max(seconds_of(limit.period), 1e-9);
  tokens = std::min(tokens + elapsed / period, static_cast<double>(limit.burst));
  last = now;
}

bool Bucket::take(const Limit& limit, Instant now) {
  refill(limit, now);
  if (tokens < 1.0) return false;
  tokens -= 1.0;
  return true;
}

IpKey IpKey::v4(const std::array<std::uint8_t, 4>& address) {
  IpKey key;
  key.bytes_[10] = 0xFF;
  key.bytes_[11] = 0xFF;
  std::copy(address.begin(), address.end(), key.bytes_.begin() + 12);
  return key;
}

IpKey IpKey::v6(const Bytes& address) {
  IpKey key;
  key.bytes_ = address;
  return key;
}

IpKey IpKey::of(const AddrPort& remote) {
  return remote.family == AddrPort::Family::v4 ? v4(remote.ipv4()) : v6(remote.ip);
}

namespace ratelimit {

std::size_t SeededHash::operator()(const IpKey& key) const { return keyed_hash(seed, key.bytes()); }

std::size_t SeededHash::operator()(const DeviceId& key) const { return keyed_hash(seed, key.bytes()); }

}  // namespace ratelimit

template <typename K>
RateLimiter<K>::RateLimiter(Limit per_key, Limit global)
    : per_key_(per_key), global_(global), buckets_(0, ratelimit::SeededHash{random_bytes<16>()}) {}

template <typename K>
bool RateLimiter<K>::allow(const K& key, Instant now) {
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    if (buckets_.size() >= max_keys_) {
      prune(now);
      // Pruning made no room, so the new key is refused while keys already in the table are still
      // served. Evicting a partly used bucket instead would hand its key a fresh burst.
      if (buckets_.size() >= max_keys_) return false;
    }
    it = buckets_.emplace(key, Bucket{static_cast<double>(per_key_.burst), now}).first;
  }
  // The key's own bucket comes first, so a key that has run dry cannot drain the tokens shared by
  // all.
  if (!it->second.take(per_key_, now)) return false;
  // Created on first use because the constructor is given no time to start from.
  if (!global_bucket_) global_bucket_ = Bucket{static_cast<double>(global_.burst), now};
  // A refusal here leaves the key's token spent.
  return global_bucket_->take(global_, now);
}

template <typename K>
void RateLimiter<K>::prune(Instant now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    it->second.refill(per_key_, now);
    // A full bucket carries no history: a new one would start full anyway.
    if (it->second.tokens >= static_cast<double>(per_key_.burst)) {
      it = buckets_.erase(it);
    } else {
      ++it;
    }
  }
}

// The member templates are defined in this source file, so a further key type needs its own
// instantiation here and an overload in SeededHash.
template class RateLimiter<IpKey>;
template class RateLimiter<DeviceId>;

}  // namespace marn::intake

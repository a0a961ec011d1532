#pragma once
// Token buckets per key and over all keys together, against floods of connection
// attempts, connections, pairing requests and texts. Time is the monotonic clock, passed
// in by the caller. No lock of its own: the node keeps each limiter behind one.
#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "daemon/common/addr_port.h"
#include "daemon/common/ids.h"

namespace marn::intake {

// The same type as async::MonoTime; kept here without the toolkit's headers.
using Instant = std::chrono::steady_clock::time_point;

struct Limit {
  // One token is earned per period.
  std::chrono::nanoseconds period;
  // The most tokens a bucket holds.
  std::uint32_t burst;
};

struct Bucket {
  double tokens = 0;  // between 0 and the burst
  Instant last;       // last refill

  void refill(const Limit& limit, Instant now);
  bool take(const Limit& limit, Instant now);
};

// A remote IP address without its port. IPv4 is held in its IPv4-mapped IPv6 form, so an
// address counts as one key whichever way the socket reported it.
class IpKey {
public:
  using Bytes = std::array<std::uint8_t, 16>;

  IpKey() = default;
  static IpKey v4(const std::array<std::uint8_t, 4>& address);
  static IpKey v6(const Bytes& address);
  // The address of a remote socket; port and scope do not count.
  static IpKey of(const AddrPort& remote);

  const Bytes& bytes() const { return bytes_; }
  auto operator<=>(const IpKey&) const = default;

private:
  Bytes bytes_{};
};

namespace ratelimit {

inline constexpr std::size_t kMaxKeys = 4096;

using namespace std::chrono_literals;
// The node's four limiters: per key, then over all keys.
inline constexpr Limit kAcceptPerAddress{1s, 30};
inline constexpr Limit kAcceptGlobal{250ms, 120};
inline constexpr Limit kConnectionPerAddress{6s, 10};
inline constexpr Limit kConnectionGlobal{3s, 40};
inline constexpr Limit kPairingPerAddress{60s, 3};
inline constexpr Limit kPairingGlobal{1s, 10};
inline constexpr Limit kTextPerDevice{3s, 20};
inline constexpr Limit kTextGlobal{150ms, 400};

// Keyed with a random seed per limiter, so that keys chosen by a remote side cannot
// be made to collide.
struct SeededHash {
  std::array<std::uint8_t, 16> seed;
  std::size_t operator()(const IpKey& key) const;
  std::size_t operator()(const DeviceId& key) const;
};

}  // namespace ratelimit

// K is IpKey or DeviceId.
template <typename K>
class RateLimiter {
public:
  RateLimiter(Limit per_key, Limit global);

  // True when the event may go ahead.
  bool allow(const K& key, Instant now);
  // Drops the buckets that have refilled completely.
  void prune(Instant now);

  std::size_t tracked_keys() const { return buckets_.size(); }

private:
  Limit per_key_;
  Limit global_;
  std::optional<Bucket> global_bucket_;
  std::unordered_map<K, Bucket, ratelimit::SeededHash> buckets_;
  std::size_t max_keys_ = ratelimit::kMaxKeys;
};

extern template class RateLimiter<IpKey>;
extern template class RateLimiter<DeviceId>;

}  // namespace marn::intake

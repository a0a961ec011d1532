#pragma once
// A rate limiter of the node: the endpoint's admission check, the connections being served
// and the texts arriving take its tokens, all on the node's event loop, so without a lock.

#include "daemon/core/node/config.h"
#include "daemon/core/intake/ratelimit.h"

namespace marn::node {

// K is intake::IpKey or DeviceId.
template <typename K>
class Limiter {
public:
  explicit Limiter(const LimitPair& limits) : limiter_(limits.per_key, limits.overall) {}

  // True when the event may go ahead; it takes a token then.
  bool allow(const K& key, intake::Instant now) { return limiter_.allow(key, now); }

private:
  intake::RateLimiter<K> limiter_;
};

}  // namespace marn::node

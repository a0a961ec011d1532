#pragma once
// A rate limiter of the node behind its own mutex: the accept loop, the connections being
// served and the texts arriving take tokens from one limiter on several threads.
#include <mutex>

#include "daemon/core/node/config.h"
#include "daemon/core/intake/ratelimit.h"

namespace marn::node {

// K is intake::IpKey or DeviceId.
template <typename K>
class Limiter {
public:
  explicit Limiter(const LimitPair& limits) : limiter_(limits.per_key, limits.overall) {}

  // True when the event may go ahead; it takes a token then.
  bool allow(const K& key, intake::Instant now) {
    std::lock_guard lock(mu_);
    return limiter_.allow(key, now);
  }

private:
  std::mutex mu_;
  intake::RateLimiter<K> limiter_;
};

}  // namespace marn::node

#pragma once
// The node's network block: the counters of incoming connections (diagnostics reads them).
#include <cstdint>
#include <mutex>
#include <optional>

namespace marn::net {

struct Incoming {
  std::uint64_t attempts = 0;            // passed the limiter
  std::uint64_t authenticated = 0;       // handshake completed
  std::uint64_t trusted = 0;             // the peer was paired when identified
  std::optional<std::uint64_t> last_at;  // Unix seconds of the last attempt that passed
  std::uint64_t refused = 0;             // refused by the limiter
  bool operator==(const Incoming&) const = default;
};

struct NetState {
  mutable std::mutex incoming_mu;
  Incoming incoming;
};

}  // namespace marn::net

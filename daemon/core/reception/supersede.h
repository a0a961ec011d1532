#pragma once
// Before a new attempt of an incoming transfer is taken up, the attempt still running for it
// is stopped and given a short time to end, so that two attempts never write at once.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/node/node.h"

namespace marn::reception {

inline constexpr int kSupersedeChecks = 150;
inline constexpr std::chrono::milliseconds kSupersedeInterval{20};

// Held by an incoming offer from before the earlier attempt is released until the new one is
// registered: two offers of one transfer that arrive together (a sender restarted twice in
// quick succession) are taken up one after the other, never both at once.
class TakeUpClaim {
public:
  TakeUpClaim(node::Node node, std::string key);
  TakeUpClaim(TakeUpClaim&& other) noexcept;
  TakeUpClaim(const TakeUpClaim&) = delete;
  TakeUpClaim& operator=(const TakeUpClaim&) = delete;
  TakeUpClaim& operator=(TakeUpClaim&&) = delete;
  ~TakeUpClaim();

private:
  std::optional<node::Node> node_;
  std::string key_;
};

// The claim on `id` from `device`, once no other offer of it holds one; nullopt when one
// still does after the same time an earlier attempt is given to end.
boost::asio::awaitable<std::optional<TakeUpClaim>> claim_take_up(node::Node node, std::string id, DeviceId device);

// True when the device had no earlier attempt of `id` running, or it ended in time.
boost::asio::awaitable<bool> release_earlier_attempt(node::Node node, std::string id, DeviceId device);

}  // namespace marn::reception

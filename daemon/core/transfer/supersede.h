#pragma once
// Before a new attempt of an incoming transfer is taken up, the attempt still running for it
// is stopped and given a short time to end, so that two attempts never write at once.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string_view>

#include "daemon/core/node/node.h"

namespace marn::transfer {

inline constexpr int kSupersedeChecks = 150;
inline constexpr std::chrono::milliseconds kSupersedeInterval{20};

// True when the device had no earlier attempt of `id` running, or it ended in time.
boost::asio::awaitable<bool> release_earlier_attempt(node::Node node, std::string id, DeviceId device);

}  // namespace marn::transfer

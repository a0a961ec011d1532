#pragma once
// The one driver of every outgoing send, whichever way it goes (straight to a device, a
// queued job's turn, or on a guest link): each attempt's work before the data, raced against
// the transfer's stop signal; then the data; then the conclusion, which says whether the
// same transfer is tried again. What differs between the ways lives in their steps: where
// the connection comes from, what is checked before the data, and what a result settles (a
// direct send's end, a queued job's saved state, a guest link that broke).
#include <cstdint>
#include <limits>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "daemon/async/clock.h"
#include "daemon/async/watch.h"
#include "daemon/common/result.h"

namespace marn::sending {

struct AttemptResult {
  enum class Kind { sent, failed, unprepared };
  Kind kind = Kind::sent;
  std::optional<MarnError> error;
};

// Success for a sent attempt, else its error.
Result<void> as_result(const AttemptResult& result);

// How far an attempt got: the stop signal won before the data (the result is "cancelled"),
// the preparation ended it, or the data step ran.
enum class Reached { stop, preparation, data };

enum class Then { done, again };

class AttemptSteps {
public:
  virtual ~AttemptSteps() = default;
  // Up to the data; none when the data can go, else how the attempt ends. When the stop
  // signal wins the race, whatever this did is not looked at.
  virtual boost::asio::awaitable<std::optional<AttemptResult>> prepare() = 0;
  virtual boost::asio::awaitable<Result<void>> send() = 0;
  virtual Then conclude(Reached reached, AttemptResult result) = 0;
};

// Without a bound: attempts go on while the conclusions ask for them.
inline constexpr std::uint32_t kUnboundedAttempts = std::numeric_limits<std::uint32_t>::max();

// Runs attempts until a conclusion says done or `attempts` have run. An exception from a
// step ends the drive without a conclusion, for the caller to settle.
boost::asio::awaitable<void> drive(async::Clock& clock, async::StopSignal stop, AttemptSteps& steps,
                                   std::uint32_t attempts);

}  // namespace marn::sending

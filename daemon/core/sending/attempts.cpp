/*
 * drive() repeats attempt_once, which takes the steps through prepare, send and conclude; each
 * attempt that ends without an exception is concluded exactly once, and that answer decides on
 * another.
 */
#include "daemon/core/sending/attempts.h"

#include <utility>
#include <variant>

#include "daemon/async/race.h"
#include "daemon/core/sending/send.h"

namespace marn::sending {

namespace {

// One attempt, up to its conclusion.
boost::asio::awaitable<Then> attempt_once(async::Clock& clock, async::StopSignal stop, AttemptSteps& steps) {
  auto raced = co_await async::race(clock, stop, std::nullopt, steps.prepare());
  // Only index 2 carries what prepare() returned; any other winner is concluded as cancelled.
  if (raced.index() != 2) {
    co_return steps.conclude(Reached::stop, {AttemptResult::Kind::failed, cancelled_error()});
  }
  if (std::optional<AttemptResult> ended = std::move(std::get<2>(raced))) {
    co_return steps.conclude(Reached::preparation, std::move(*ended));
  }
  // The stop signal is not raced from here on, so the attempt lasts until send() returns.
  Result<void> sent = co_await steps.send();
  if (sent) co_return steps.conclude(Reached::data, {AttemptResult::Kind::sent, std::nullopt});
  co_return steps.conclude(Reached::data, {AttemptResult::Kind::failed, std::move(sent).error()});
}

}  // namespace

Result<void> as_result(const AttemptResult& result) {
  if (result.kind == AttemptResult::Kind::sent) return {};
  // A result that is not sent but has no error still becomes a failure.
  return result.error.value_or(MarnError::make(ErrorCode::internal, "no result"));
}

boost::asio::awaitable<void> drive(async::Clock& clock, async::StopSignal stop, AttemptSteps& steps,
                                   std::uint32_t attempts) {
  for (std::uint32_t i = 0; i < attempts; ++i) {
    if (co_await attempt_once(clock, stop, steps) == Then::done) co_return;
  }
}

}  // namespace marn::sending

/*
 * Turns durations into monotonic deadlines and waits for them, either on Asio's steady timer or on
 * a hand-driven clock. A relative sleep becomes a saturated deadline, then goes to the virtual
 * sleep_until. The manual clock parks each unexpired sleep in a list that shares one mutex with
 * its two times, and advancing the time releases the sleeps that are due.
 */
#include "daemon/async/clock.h"

#include "daemon/async/detail/wait_list.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace marn::async {

namespace asio = boost::asio;

MonoTime Clock::deadline_after(std::chrono::nanoseconds duration) const {
  const MonoTime base = now();
  if (duration <= std::chrono::nanoseconds::zero()) return base;
  // Compares against the room left, because base + duration could overflow. With base 100 ns below
  // max, 100 ns gives max and 99 ns still adds normally.
  if (duration >= MonoTime::max() - base) return MonoTime::max();
  return base + duration;
}

// The body starts when awaited, so the duration counts from then, not from the call.
asio::awaitable<void> Clock::sleep_for(std::chrono::nanoseconds duration) {
  const MonoTime deadline = deadline_after(duration);
  co_await sleep_until(deadline);
}

MonoTime SystemClock::now() const { return std::chrono::steady_clock::now(); }

WallTime SystemClock::wall_now() const { return std::chrono::system_clock::now(); }

asio::awaitable<void> SystemClock::sleep_until(MonoTime deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

struct ManualClock::State {
  // Shared by the test's thread that moves time and the io threads whose tasks sleep on it.
  std::mutex mu;
  MonoTime mono{std::chrono::hours(24 * 365)};
  WallTime wall;
  detail::WaitList<std::monostate, MonoTime> sleepers;  // extra: the deadline
};

namespace {

// Owns the state rather than pointing at the clock, since it starts only when awaited.
asio::awaitable<void> manual_sleep(std::shared_ptr<ManualClock::State> state, MonoTime deadline) {
  auto* st = state.get();
  // Named first: GCC 12 destroys a temporary made inside a co_await expression twice.
  auto passed = [st](MonoTime& until) -> std::optional<std::monostate> {
    // async_wait calls this with mu held, so calling now() here would deadlock, and no advance can
    // slip between check and parking.
    if (st->mono >= until) return std::monostate{};
    return std::nullopt;
  };
  co_await detail::async_wait(std::move(state), &ManualClock::State::sleepers, deadline, std::move(passed),
                              asio::use_awaitable);
}

}  // namespace

ManualClock::ManualClock(WallTime wall_start) : state_(std::make_shared<State>()) { state_->wall = wall_start; }

ManualClock::~ManualClock() = default;

MonoTime ManualClock::now() const {
  std::lock_guard lock(state_->mu);
  return state_->mono;
}

WallTime ManualClock::wall_now() const {
  std::lock_guard lock(state_->mu);
  return state_->wall;
}

asio::awaitable<void> ManualClock::sleep_until(MonoTime deadline) { return manual_sleep(state_, deadline); }

void ManualClock::advance(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  std::lock_guard lock(state_->mu);
  state_->mono += duration;
  state_->wall += std::chrono::duration_cast<WallTime::duration>(duration);
  const MonoTime now = state_->mono;
  auto due = state_->sleepers.take_if([now](const MonoTime& until) { return until <= now; });
  // Entries arrive in parking order, which the stable sort keeps for equal deadlines: 30, 10, 10
  // wakes second, third, first.
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.extra < b.extra; });
  // complete only posts, so no sleeper's code runs under the lock.
  for (auto& entry : due) entry.op->complete({}, {});
}

// Wakes nobody, as deadlines are monotonic.
void ManualClock::set_wall(WallTime wall) {
  std::lock_guard lock(state_->mu);
  state_->wall = wall;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(state_->mu);
  return state_->sleepers.size();
}

}  // namespace marn::async

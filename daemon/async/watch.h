#pragma once
// Watch<T>: a current value with waits for its changes. Watch<bool> is the stop signal.

#include "daemon/async/detail/wait_list.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <concepts>

namespace marn::async {

// Every `set` bumps the version and wakes every waiter, whether or not the value changed.
// `close` also bumps the version; a closed watch keeps its last value. For Watch<bool>, a
// closed watch counts as raised, so dropping the stopping side stops the tasks too.
// T must be copyable and default-constructible. Copies share one state. Thread-safe.
template <class T>
class Watch {
public:
  struct Snapshot {
    T value{};
    std::uint64_t version = 0;
    bool closed = false;
  };

  explicit Watch(T initial = T{}) : state_(std::make_shared<State>()) { state_->value = std::move(initial); }

  void set(T value) {
    std::vector<typename List::Entry> woken;
    Snapshot snap;
    {
      std::lock_guard lock(state_->mu);
      state_->value = std::move(value);
      ++state_->version;
      snap = snapshot_locked(*state_);
      woken = state_->waiters.take_all();
    }
    for (auto& entry : woken) entry.op->complete({}, snap);
  }

  void close() {
    std::vector<typename List::Entry> woken;
    Snapshot snap;
    {
      std::lock_guard lock(state_->mu);
      if (state_->closed) return;
      state_->closed = true;
      ++state_->version;
      snap = snapshot_locked(*state_);
      woken = state_->waiters.take_all();
    }
    for (auto& entry : woken) entry.op->complete({}, snap);
  }

  Snapshot current() const {
    std::lock_guard lock(state_->mu);
    return snapshot_locked(*state_);
  }
  T get() const { return current().value; }
  bool is_closed() const { return current().closed; }

  // Completes once the version differs from `seen` (at once if it already does).
  boost::asio::awaitable<Snapshot> changed(std::uint64_t seen) const {
    return detail::async_wait(
        state_, &State::waiters, std::monostate{},
        [st = state_.get(), seen](std::monostate&) -> std::optional<Snapshot> {
          if (st->version != seen) return snapshot_locked(*st);
          return std::nullopt;
        },
        boost::asio::use_awaitable);
  }

  // The first value satisfying `pred` (the current one included), or nullopt when the watch
  // closes before one does.
  template <class Pred>
  boost::asio::awaitable<std::optional<T>> wait_for(Pred pred) const {
    return wait_for_on(*this, std::move(pred));
  }

  // Stop-signal helpers.
  void raise() requires std::same_as<T, bool> { set(true); }
  bool raised() const requires std::same_as<T, bool> {
    auto snap = current();
    return snap.value || snap.closed;
  }
  boost::asio::awaitable<void> wait_raised() const requires std::same_as<T, bool> { return wait_raised_on(*this); }

private:
  struct State;
  using List = detail::WaitList<Snapshot>;
  struct State {
    // Shared by the setter and the readers and waiters, each on any thread (the loop, the pool).
    mutable std::mutex mu;
    T value{};
    std::uint64_t version = 0;
    bool closed = false;
    List waiters;
  };

  static Snapshot snapshot_locked(const State& st) { return {st.value, st.version, st.closed}; }

  // Coroutines take the watch by value (it shares its state), so they never point into a
  // caller's frame.
  template <class Pred>
  static boost::asio::awaitable<std::optional<T>> wait_for_on(Watch self, Pred pred) {
    Snapshot snap = self.current();
    for (;;) {
      if (pred(snap.value)) co_return snap.value;
      if (snap.closed) co_return std::nullopt;
      snap = co_await self.changed(snap.version);
    }
  }
  static boost::asio::awaitable<void> wait_raised_on(Watch self) {
    Snapshot snap = self.current();
    while (!snap.value && !snap.closed) snap = co_await self.changed(snap.version);
  }

  std::shared_ptr<State> state_;
};

using StopSignal = Watch<bool>;

}  // namespace marn::async

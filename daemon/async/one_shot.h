#pragma once
// OneShot<T>: a value set once and awaited by any number of waiters.

#include "daemon/async/detail/wait_list.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace marn::async {

// The first `set` wins; every waiter, earlier or later, gets a copy of that value. `close`
// without a value (the producer gave up) ends the waits with nullopt. Copies share one
// state. Thread-safe.
template <class T>
class OneShot {
public:
  OneShot() : state_(std::make_shared<State>()) {}

  // False when a value was already set or the one-shot was closed.
  bool set(T value) {
    std::vector<typename List::Entry> woken;
    {
      std::lock_guard lock(state_->mu);
      if (state_->value || state_->closed) return false;
      state_->value.emplace(std::move(value));
      woken = state_->waiters.take_all();
    }
    for (auto& entry : woken) entry.op->complete({}, *state_->value);
    return true;
  }

  // Waiters that have no value yet get nullopt; a later `set` is refused.
  void close() {
    std::vector<typename List::Entry> woken;
    {
      std::lock_guard lock(state_->mu);
      if (state_->value || state_->closed) return;
      state_->closed = true;
      woken = state_->waiters.take_all();
    }
    for (auto& entry : woken) entry.op->complete({}, std::nullopt);
  }

  bool is_set() const {
    std::lock_guard lock(state_->mu);
    return state_->value.has_value();
  }
  std::optional<T> peek() const {
    std::lock_guard lock(state_->mu);
    return state_->value;
  }

  // The value, or nullopt when closed without one. Cancellable.
  boost::asio::awaitable<std::optional<T>> wait() const {
    return detail::async_wait(
        state_, &State::waiters, std::monostate{},
        [st = state_.get()](std::monostate&) -> std::optional<std::optional<T>> {
          if (st->value || st->closed) return st->value;
          return std::nullopt;
        },
        boost::asio::use_awaitable);
  }

private:
  using List = detail::WaitList<std::optional<T>>;
  struct State {
    // Shared by the setter on any thread (a pool hand-off, the main thread) and the waiters.
    mutable std::mutex mu;
    std::optional<T> value;  // never changes once set, so it is read unlocked after set
    bool closed = false;
    List waiters;
  };
  std::shared_ptr<State> state_;
};

}  // namespace marn::async

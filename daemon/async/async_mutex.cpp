#include "daemon/async/async_mutex.h"

#include "daemon/async/detail/wait_list.h"

#include <boost/asio/use_awaitable.hpp>

namespace marn::async {

struct AsyncMutex::State {
  // Shared by the threads whose tasks lock and unlock: the loop's, or a test's several io threads.
  std::mutex mu;
  bool locked = false;
  detail::WaitList<Guard> waiters;
};

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  auto state = std::move(state_);
  if (!state) return;
  std::lock_guard lock(state->mu);
  if (auto entry = state->waiters.pop()) {
    // Ownership passes directly; `locked` stays set. Should the handler be destroyed
    // without running, the Guard inside it unlocks again.
    entry->op->complete({}, Guard(state));
  } else {
    state->locked = false;
  }
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() const {
  auto* st = state_.get();
  return detail::async_wait(
      state_, &State::waiters, std::monostate{},
      [st, state = std::weak_ptr<State>(state_)](std::monostate&) -> std::optional<Guard> {
        if (st->locked || !st->waiters.empty()) return std::nullopt;
        st->locked = true;
        return Guard(state.lock());
      },
      boost::asio::use_awaitable);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() const {
  std::lock_guard lock(state_->mu);
  if (state_->locked || !state_->waiters.empty()) return std::nullopt;
  state_->locked = true;
  return Guard(state_);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(state_->mu);
  return state_->locked;
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(state_->mu);
  return state_->waiters.size();
}

}  // namespace marn::async

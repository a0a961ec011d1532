#pragma once
// Internal: the receiving half both channels share. Not for use outside daemon/async.

#include "daemon/async/detail/wait_list.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace marn::async::detail {

// `State` holds `mu`, `items`, `closed`, `receivers` and a `pop_locked()` that takes the
// next item under `mu` (a bounded channel also refills from its blocked senders there).
template <class T, class State>
class ChannelReceive {
public:
  // The next item; nullopt once closed and drained. Cancellable.
  boost::asio::awaitable<std::optional<T>> receive() const {
    return async_wait(
        state_, &State::receivers, std::monostate{},
        [st = state_.get()](std::monostate&) -> std::optional<std::optional<T>> {
          if (auto item = st->pop_locked()) return item;
          if (st->closed) return std::optional<T>{};
          return std::nullopt;
        },
        boost::asio::use_awaitable);
  }

  std::optional<T> try_receive() const {
    std::lock_guard lock(state_->mu);
    return state_->pop_locked();
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mu);
    return state_->closed;
  }
  std::size_t size() const {
    std::lock_guard lock(state_->mu);
    return state_->items.size();
  }

protected:
  explicit ChannelReceive(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace marn::async::detail

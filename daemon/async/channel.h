#pragma once
// Multi-producer channels: Channel<T> (unbounded) and BoundedChannel<T> (senders wait for
// room). Closing stops new sends but keeps what is buffered: receivers drain it, then get
// nullopt. Copies share one channel. Thread-safe; any number of receivers, served in FIFO
// order.
//
// A receive that loses a race (`||`) after an item was already handed to it drops that
// item; only parked receives are withdrawn cleanly. Race a receive only where the other
// outcome ends the work anyway (stop, deadline).

#include "daemon/async/detail/channel_receive.h"
#include "daemon/async/detail/wait_list.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>

namespace marn::async {

namespace detail {

template <class T>
struct UnboundedChannelState {
  // Shared by senders and receivers on any thread (Avahi's thread and the loop, for one).
  std::mutex mu;
  std::deque<T> items;
  bool closed = false;
  WaitList<std::optional<T>> receivers;

  std::optional<T> pop_locked() {
    if (items.empty()) return std::nullopt;
    std::optional<T> item(std::move(items.front()));
    items.pop_front();
    return item;
  }
};

template <class T>
struct BoundedChannelState {
  // Shared by senders and receivers on any thread; in the daemon, the loop's tasks.
  std::mutex mu;
  std::deque<T> items;
  std::size_t capacity = 1;
  bool closed = false;
  WaitList<std::optional<T>> receivers;
  WaitList<bool, std::optional<T>> senders;  // each with its item

  // Takes the oldest item and lets the oldest blocked sender fill the freed place.
  std::optional<T> pop_locked() {
    if (items.empty()) return std::nullopt;
    std::optional<T> item(std::move(items.front()));
    items.pop_front();
    if (auto sender = senders.pop()) {
      items.push_back(std::move(*sender->extra));
      sender->op->complete({}, true);
    }
    return item;
  }
};

}  // namespace detail

// receive(), try_receive(), is_closed() and size() come from detail::ChannelReceive.
template <class T>
class Channel : public detail::ChannelReceive<T, detail::UnboundedChannelState<T>> {
  using State = detail::UnboundedChannelState<T>;
  using Base = detail::ChannelReceive<T, State>;
  using Base::state_;

public:
  Channel() : Base(std::make_shared<State>()) {}

  // Never waits. False once closed (the item is dropped).
  bool send(T item) const {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return false;
    // Receivers park only on an empty buffer, so handing over keeps the order.
    if (auto entry = state_->receivers.pop()) {
      entry->op->complete({}, std::move(item));
    } else {
      state_->items.push_back(std::move(item));
    }
    return true;
  }

  void close() const {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return;
    state_->closed = true;
    for (auto& entry : state_->receivers.take_all()) entry.op->complete({}, std::nullopt);
  }
};

template <class T>
class BoundedChannel : public detail::ChannelReceive<T, detail::BoundedChannelState<T>> {
  using State = detail::BoundedChannelState<T>;
  using Base = detail::ChannelReceive<T, State>;
  using Base::state_;

public:
  // `capacity` of at least 1 items are buffered before senders wait.
  explicit BoundedChannel(std::size_t capacity) : Base(std::make_shared<State>()) {
    state_->capacity = capacity == 0 ? 1 : capacity;
  }

  // Waits for room, senders in arrival order. True when buffered (or handed to a
  // receiver); false when the channel is or becomes closed first (the item is dropped).
  // Cancelling a waiting send withdraws its item.
  boost::asio::awaitable<bool> send(T item) const {
    return detail::async_wait(
        state_, &State::senders, std::optional<T>(std::move(item)),
        [st = state_.get()](std::optional<T>& pending) -> std::optional<bool> {
          if (st->closed) return false;
          if (auto entry = st->receivers.pop()) {
            entry->op->complete({}, std::move(pending));
            return true;
          }
          if (st->items.size() < st->capacity && st->senders.empty()) {
            st->items.push_back(std::move(*pending));
            return true;
          }
          return std::nullopt;
        },
        boost::asio::use_awaitable);
  }

  // Blocked senders get false; buffered items stay for the receivers.
  void close() const {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return;
    state_->closed = true;
    for (auto& entry : state_->senders.take_all()) entry.op->complete({}, false);
    for (auto& entry : state_->receivers.take_all()) entry.op->complete({}, std::nullopt);
  }

  std::size_t capacity() const { return state_->capacity; }
};

}  // namespace marn::async

#pragma once
// Multi-producer channels: Channel<T> (unbounded) and BoundedChannel<T> (senders wait for
// room). Closing stops new sends but keeps what is buffered: receivers drain it, then get
// nullopt. Copies share one channel. Thread-safe; any number of receivers, served in FIFO
// order.
//
// A receive that loses a race (`||`) after an item was already handed to it drops that
// item; only parked receives are withdrawn cleanly. Race a receive only where the other
// outcome ends the work anyway (stop, deadline).

#include "daemon/async/detail/wait_list.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>

namespace marn::async {

template <class T>
class Channel {
 public:
  Channel() : state_(std::make_shared<State>()) {}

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

  // The next item; nullopt once closed and drained. Cancellable.
  boost::asio::awaitable<std::optional<T>> receive() const {
    return detail::async_wait(
        state_, &State::receivers, std::monostate{},
        [st = state_.get()](std::monostate&) -> std::optional<std::optional<T>> {
          if (auto item = pop_locked(*st)) return item;
          if (st->closed) return std::optional<T>{};
          return std::nullopt;
        },
        boost::asio::use_awaitable);
  }

  std::optional<T> try_receive() const {
    std::lock_guard lock(state_->mu);
    return pop_locked(*state_);
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mu);
    return state_->closed;
  }
  std::size_t size() const {
    std::lock_guard lock(state_->mu);
    return state_->items.size();
  }

 private:
  struct State {
    std::mutex mu;
    std::deque<T> items;
    bool closed = false;
    detail::WaitList<std::optional<T>> receivers;
  };

  static std::optional<T> pop_locked(State& st) {
    if (st.items.empty()) return std::nullopt;
    std::optional<T> item(std::move(st.items.front()));
    st.items.pop_front();
    return item;
  }

  std::shared_ptr<State> state_;
};

template <class T>
class BoundedChannel {
 public:
  // `capacity` of at least 1 items are buffered before senders wait.
  explicit BoundedChannel(std::size_t capacity) : state_(std::make_shared<State>()) {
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

  boost::asio::awaitable<std::optional<T>> receive() const {
    return detail::async_wait(
        state_, &State::receivers, std::monostate{},
        [st = state_.get()](std::monostate&) -> std::optional<std::optional<T>> {
          if (auto item = pop_locked(*st)) return item;
          if (st->closed) return std::optional<T>{};
          return std::nullopt;
        },
        boost::asio::use_awaitable);
  }

  std::optional<T> try_receive() const {
    std::lock_guard lock(state_->mu);
    return pop_locked(*state_);
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mu);
    return state_->closed;
  }
  std::size_t size() const {
    std::lock_guard lock(state_->mu);
    return state_->items.size();
  }
  std::size_t capacity() const { return state_->capacity; }

 private:
  struct State {
    std::mutex mu;
    std::deque<T> items;
    std::size_t capacity = 1;
    bool closed = false;
    detail::WaitList<std::optional<T>> receivers;
    detail::WaitList<bool, std::optional<T>> senders;  // each with its item
  };

  // Takes the oldest item and lets the oldest blocked sender fill the freed place.
  static std::optional<T> pop_locked(State& st) {
    if (st.items.empty()) return std::nullopt;
    std::optional<T> item(std::move(st.items.front()));
    st.items.pop_front();
    if (auto sender = st.senders.pop()) {
      st.items.push_back(std::move(*sender->extra));
      sender->op->complete({}, true);
    }
    return item;
  }

  std::shared_ptr<State> state_;
};

}  // namespace marn::async

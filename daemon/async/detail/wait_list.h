#pragma once
// Internal: the parked-waiter machinery every primitive of the toolkit shares. Not for use
// outside daemon/async.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace marn::async::detail {

namespace asio = boost::asio;

// One suspended wait. `complete` always posts: a waker never runs the waiter's code inline.
template <class V>
class Pending {
public:
  virtual ~Pending() = default;
  virtual void complete(boost::system::error_code ec, V value) = 0;
};

// Set by a cancellation that arrives after the wait was completed but before its handler
// ran; the handler then sees operation_aborted, so a cancelled (aborted) task never resumes
// past the wait.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

template <class V, class Handler>
class PendingOp final : public Pending<V> {
public:
  PendingOp(Handler handler, CancelFlag cancelled)
      : handler_(std::move(handler)),
        work_(asio::make_work_guard(asio::get_associated_executor(handler_))),
        cancelled_(std::move(cancelled)) {}

  void complete(boost::system::error_code ec, V value) override {
    auto ex = asio::get_associated_executor(handler_);
    // The work guard goes with the handler and is released on the waiter's own executor: a
    // waker on another thread that released it after posting could touch an io_context that
    // had meanwhile run the handler, returned and been destroyed.
    asio::post(ex, [h = std::move(handler_), ec, v = std::move(value), cancelled = std::move(cancelled_),
                    work = std::move(work_)]() mutable {
      if (cancelled->load()) {
        std::move(h)(boost::system::error_code(asio::error::operation_aborted), V{});
      } else {
        std::move(h)(ec, std::move(v));
      }
    });
  }

private:
  Handler handler_;
  // Keeps the io_context running while the wait is parked, so a waker on a foreign thread
  // (the stdin reader, the blocking pool) still finds it alive.
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
  CancelFlag cancelled_;
};

// FIFO list of parked waits, guarded by the owner's mutex. `Extra` rides along with each
// wait (a bounded channel's blocked item, a sleeper's deadline).
template <class V, class Extra = std::monostate>
class WaitList {
public:
  using Value = V;
  struct Entry {
    std::unique_ptr<Pending<V>> op;
    Extra extra;
  };

  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;
  // A primitive destroyed under its waiters ends their waits as cancelled rather than
  // destroying suspended coroutines under a lock.
  ~WaitList() {
    for (auto& [id, entry] : entries_) entry.op->complete(asio::error::operation_aborted, V{});
  }

  std::uint64_t reserve_id() { return next_id_++; }
  void push(std::uint64_t id, std::unique_ptr<Pending<V>> op, Extra extra) {
    entries_.emplace(id, Entry{std::move(op), std::move(extra)});
  }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  std::optional<Entry> pop() {
    if (entries_.empty()) return std::nullopt;
    return remove(entries_.begin());
  }
  std::optional<Entry> take(std::uint64_t id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return remove(it);
  }
  std::vector<Entry> take_all() {
    std::vector<Entry> out;
    out.reserve(entries_.size());
    for (auto& [id, entry] : entries_) out.push_back(std::move(entry));
    entries_.clear();
    return out;
  }
  template <class Pred>
  std::vector<Entry> take_if(Pred pred) {
    std::vector<Entry> out;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (pred(it->second.extra)) {
        out.push_back(std::move(it->second));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }

private:
  using Map = std::map<std::uint64_t, Entry>;
  std::optional<Entry> remove(typename Map::iterator it) {
    std::optional<Entry> out(std::in_place, std::move(it->second));
    entries_.erase(it);
    return out;
  }

  Map entries_;  // ordered by id, so oldest first
  std::uint64_t next_id_ = 0;
};

// Installed on the waiter's cancellation slot. It holds the state weakly and finds the wait
// by id; a wait already completed but not yet resumed is flagged instead. It never clears
// its own slot (that crashes Asio); the next operation on the slot replaces it.
template <class State, class List>
class CancelWait {
public:
  CancelWait(std::weak_ptr<State> state, List State::*list, std::uint64_t id, CancelFlag flag)
      : state_(std::move(state)), list_(list), id_(id), flag_(std::move(flag)) {}

  void operator()(asio::cancellation_type_t type) {
    using asio::cancellation_type;
    if ((type & (cancellation_type::terminal | cancellation_type::partial | cancellation_type::total)) ==
        cancellation_type::none)
      return;
    flag_->store(true);
    auto state = state_.lock();
    if (!state) return;
    std::optional<typename List::Entry> entry;
    {
      std::lock_guard lock(state->mu);
      entry = (state.get()->*list_).take(id_);
    }
    if (entry) entry->op->complete(asio::error::operation_aborted, typename List::Value{});
  }

private:
  std::weak_ptr<State> state_;
  List State::*list_;
  std::uint64_t id_;
  CancelFlag flag_;
};

// Starts a wait with completion signature void(error_code, V). Under `state->mu`,
// `try_now(extra)` either yields the value at once or leaves the wait parked on `list`
// together with `extra`. The cancellation handler is installed under the same lock, so a
// cancellation racing the parking finds the wait.
template <class V, class Extra, class State, class TryNow, class Token>
auto async_wait(std::shared_ptr<State> state, WaitList<V, Extra> State::*list, Extra extra, TryNow try_now,
                Token&& token) {
  return asio::async_initiate<Token, void(boost::system::error_code, V)>(
      [state = std::move(state), list, extra = std::move(extra), try_now = std::move(try_now)](auto handler) mutable {
        using Handler = std::decay_t<decltype(handler)>;
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::unique_lock lock(state->mu);
        auto& waiters = state.get()->*list;
        const std::uint64_t id = waiters.reserve_id();
        // Installed even when the value is ready: an abort that lands before the posted
        // completion runs must still end this wait.
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.template emplace<CancelWait<State, WaitList<V, Extra>>>(state, list, id, flag);
        if (std::optional<V> ready = try_now(extra)) {
          lock.unlock();
          PendingOp<V, Handler>(std::move(handler), std::move(flag)).complete({}, std::move(*ready));
          return;
        }
        waiters.push(id, std::make_unique<PendingOp<V, Handler>>(std::move(handler), std::move(flag)),
                     std::move(extra));
      },
      token);
}

}  // namespace marn::async::detail

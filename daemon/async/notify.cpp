#include "daemon/async/notify.h"

#include "daemon/async/detail/wait_list.h"

#include <boost/asio/use_awaitable.hpp>

namespace marn::async {

struct Notify::State {
  // Shared by a notifier on any thread (the loop, the blocking pool) and the loop's waiters.
  std::mutex mu;
  std::uint64_t epoch = 0;  // bumped by notify_all
  bool permit = false;
  detail::WaitList<std::monostate> waiters;
};

namespace {

boost::asio::awaitable<void> wait_on(std::shared_ptr<Notify::State> state, Notify::Ticket ticket) {
  auto* st = state.get();
  // Named first: GCC 12 destroys a temporary made inside a co_await expression twice.
  std::monostate no_extra;
  auto notified = [st, ticket](std::monostate&) -> std::optional<std::monostate> {
    if (st->permit) {
      st->permit = false;
      return std::monostate{};
    }
    if (st->epoch != ticket.epoch) return std::monostate{};
    return std::nullopt;
  };
  co_await detail::async_wait(std::move(state), &Notify::State::waiters, no_extra, std::move(notified),
                              boost::asio::use_awaitable);
}

}  // namespace

Notify::Notify() : state_(std::make_shared<State>()) {}

void Notify::notify_one() const {
  std::lock_guard lock(state_->mu);
  if (auto entry = state_->waiters.pop()) {
    entry->op->complete({}, {});
  } else {
    state_->permit = true;
  }
}

void Notify::notify_all() const {
  std::lock_guard lock(state_->mu);
  ++state_->epoch;
  for (auto& entry : state_->waiters.take_all()) entry.op->complete({}, {});
}

Notify::Ticket Notify::listen() const {
  std::lock_guard lock(state_->mu);
  return Ticket{state_->epoch};
}

boost::asio::awaitable<void> Notify::wait(Ticket ticket) const { return wait_on(state_, ticket); }

boost::asio::awaitable<void> Notify::wait() const { return wait_on(state_, listen()); }

}  // namespace marn::async

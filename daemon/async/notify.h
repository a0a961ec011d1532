#pragma once
// Notify: a wake-up that is never lost.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>

namespace marn::async {

// Two ways to use it:
//  - a worker loop: `co_await n.wait()`; producers `notify_one()`. A notify_one with nobody
//    waiting is remembered (once, however many arrive) and consumed by the next wait.
//  - a condition: take `auto t = n.listen()` before checking the condition, then
//    `co_await n.wait(t)`; a `notify_all()` between the two makes the wait return at once.
// Copies share one state. Thread-safe.
class Notify {
public:
  struct Ticket {
    std::uint64_t epoch = 0;
  };

  Notify();

  // Wakes the longest-waiting waiter, or stores the single permit.
  void notify_one() const;
  // Wakes every current waiter and every ticket taken before this call; stores no permit.
  void notify_all() const;

  Ticket listen() const;
  // Returns when a permit is stored (consuming it), when notify_all ran after `ticket` was
  // taken, or when woken. Cancellable.
  boost::asio::awaitable<void> wait(Ticket ticket) const;
  boost::asio::awaitable<void> wait() const;

  struct State;  // opaque

private:
  std::shared_ptr<State> state_;
};

}  // namespace marn::async

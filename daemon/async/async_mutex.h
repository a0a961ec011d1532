#pragma once
// AsyncMutex: a fair (FIFO) mutex for coroutines, held across waits.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>

namespace marn::async {

// `lock` hands the mutex to waiters strictly in arrival order: an unlock passes ownership
// straight to the oldest waiter, so a newcomer never overtakes it. A cancelled `lock`
// leaves the queue without taking the mutex. Copies share one mutex. Thread-safe.
class AsyncMutex {
public:
  struct State;  // opaque

  // Owns the mutex until destroyed, moved from or unlocked.
  class Guard {
  public:
    Guard() = default;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock();
    bool owns_lock() const { return state_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }

  private:
    std::shared_ptr<State> state_;
  };

  AsyncMutex();

  boost::asio::awaitable<Guard> lock() const;
  // Succeeds only when the mutex is free and nobody is queued.
  std::optional<Guard> try_lock() const;

  bool is_locked() const;
  // Number of queued `lock` calls; for diagnostics and tests.
  std::size_t waiting() const;

private:
  std::shared_ptr<State> state_;
};

}  // namespace marn::async

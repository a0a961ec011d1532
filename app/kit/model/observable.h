#pragma once
// Observable values for the windows: a read inside ReadTracker::read registers the reader,
// `set` notifies only when the value changes, `mutate` (a change in place) always notifies,
// and a NotifyBatch holds notifications back until a whole update is made. Main thread only;
// nothing here locks.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace marn::kit::model {

class ObservedBase;

namespace detail {
struct Listeners {
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::function<void()>> byId;
};
}  // namespace detail

// What a window records while it draws: every observable it read. The first change of any
// of them calls `changed` once; reading again records afresh. It may outlive the values it
// watched.
class ReadTracker {
public:
  explicit ReadTracker(std::function<void()> changed) : changed_(std::move(changed)) {}
  ~ReadTracker() { forget(); }
  ReadTracker(const ReadTracker&) = delete;
  ReadTracker& operator=(const ReadTracker&) = delete;

  template <typename Body>
  decltype(auto) read(Body&& body) {
    forget();
    struct Scope {
      ReadTracker* outer;
      explicit Scope(ReadTracker* self) : outer(std::exchange(current(), self)) {}
      ~Scope() { current() = outer; }
    } scope(this);
    return std::forward<Body>(body)();
  }

  std::size_t watched() const { return watching_.size(); }

private:
  friend class ObservedBase;
  using Listeners = detail::Listeners;
  static ReadTracker*& current();
  void saw(const std::shared_ptr<Listeners>& listeners);
  void fire();
  void forget();

  std::function<void()> changed_;
  std::vector<std::pair<std::weak_ptr<Listeners>, std::uint64_t>> watching_;
};

// Removes its listener when dropped.
class Subscription {
public:
  Subscription() = default;
  Subscription(std::weak_ptr<detail::Listeners> listeners, std::uint64_t id)
      : listeners_(std::move(listeners)), id_(id) {}
  Subscription(Subscription&& other) noexcept
      : listeners_(std::move(other.listeners_)), id_(std::exchange(other.id_, 0)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      listeners_ = std::move(other.listeners_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~Subscription() { cancel(); }
  void cancel();

private:
  std::weak_ptr<detail::Listeners> listeners_;
  std::uint64_t id_ = 0;
};

// While one lives, changed values notify nobody; at the end of the outermost batch each of
// them notifies once, in the order of their first change. One event or answer that changes
// several values is applied inside one, so that no observer sees half of it. Never held
// across a suspension: other work would wait for its end.
class NotifyBatch {
public:
  NotifyBatch();
  ~NotifyBatch();
  NotifyBatch(const NotifyBatch&) = delete;
  NotifyBatch& operator=(const NotifyBatch&) = delete;

private:
  friend class ObservedBase;
  struct Pending;
  static Pending& pending();
};

class ObservedBase {
public:
  ObservedBase() = default;
  ObservedBase(const ObservedBase&) = delete;
  ObservedBase& operator=(const ObservedBase&) = delete;

  // Called after every change until the subscription is dropped.
  [[nodiscard]] Subscription listen(std::function<void()> changed) const;
  // Counts the changes, so that what is derived from the value knows when to derive again.
  // Not a read: it registers no reader.
  std::uint64_t version() const { return version_; }

protected:
  void noteRead() const;
  void notify() const;

private:
  friend class NotifyBatch;
  static void tell(const std::shared_ptr<detail::Listeners>& listeners);

  std::shared_ptr<detail::Listeners> listeners_ = std::make_shared<detail::Listeners>();
  mutable std::uint64_t version_ = 0;
};

template <typename T>
class Observable : public ObservedBase {
public:
  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}

  const T& get() const {
    noteRead();
    return value_;
  }
  const T& operator()() const { return get(); }

  // An equal value (member by member, element by element) notifies nobody.
  void set(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    notify();
  }

  // A change in place: notifies whether or not anything changed.
  template <typename Change>
  decltype(auto) mutate(Change&& change) {
    struct After {
      const Observable* self;
      ~After() { self->notify(); }
    } after{this};
    return std::forward<Change>(change)(value_);
  }

private:
  T value_{};
};

}  // namespace marn::kit::model

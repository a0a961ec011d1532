#include "daemon/quic/side_socket.h"

#include <atomic>
#include <mutex>
#include <variant>

#include "daemon/quic/internal.h"

namespace marn::quic {

namespace detail {

constexpr std::size_t kSideCapacity = 32;
// What hole punching and address discovery send: short, led by a kind byte of 0 to 3.
constexpr std::size_t kMaxSideDatagramBytes = 128;
constexpr std::uint8_t kLastSideKind = 3;

// Published on the endpoint's thread, read by subscribers on any thread.
struct SideQueueImpl {
  // Shared by the endpoint's thread, which publishes, and the subscribers' threads.
  std::mutex mutex;
  std::deque<SideDatagram> items;  // the most recent ones
  std::uint64_t next_seq = 0;      // sequence number of the next item published
  bool closed = false;
  // Read without the lock on every received datagram, so that a queue without
  // subscribers costs one load.
  std::atomic<std::size_t> receivers{0};
  async::Notify notify;
};

std::shared_ptr<SideQueueImpl> make_side_queue() { return std::make_shared<SideQueueImpl>(); }

bool side_has_receivers(const SideQueueImpl& q) { return q.receivers.load(std::memory_order_relaxed) > 0; }

void side_publish(SideQueueImpl& q, std::span<const std::uint8_t> bytes, const SocketAddress& from) {
  {
    std::lock_guard lock(q.mutex);
    if (q.receivers.load(std::memory_order_relaxed) == 0) return;
    q.items.push_back(SideDatagram{{bytes.begin(), bytes.end()}, from.canonical()});
    if (q.items.size() > kSideCapacity) q.items.pop_front();
    ++q.next_seq;
  }
  q.notify.notify_all();
}

void side_close(SideQueueImpl& q) {
  {
    std::lock_guard lock(q.mutex);
    q.closed = true;
  }
  q.notify.notify_all();
}

}  // namespace detail

bool is_side_datagram(std::span<const std::uint8_t> datagram) {
  return !datagram.empty() && datagram.size() <= detail::kMaxSideDatagramBytes && datagram[0] <= detail::kLastSideKind;
}

SideReceiver::SideReceiver(std::shared_ptr<detail::SideQueueImpl> queue) : queue_(std::move(queue)) {
  std::lock_guard lock(queue_->mutex);
  ++queue_->receivers;
  next_ = queue_->next_seq;
}

SideReceiver::~SideReceiver() {
  if (queue_) --queue_->receivers;
}

SideReceiver::SideReceiver(SideReceiver&& other) noexcept : queue_(std::move(other.queue_)), next_(other.next_) {}

SideReceiver& SideReceiver::operator=(SideReceiver&& other) noexcept {
  if (this != &other) {
    if (queue_) --queue_->receivers;
    queue_ = std::move(other.queue_);
    next_ = other.next_;
  }
  return *this;
}

namespace {

// The item after `next`, a lag, or nothing yet (the ticket to wait with).
using SideTake = std::variant<Result<SideDatagram, SideLag>, async::Notify::Ticket>;

SideTake take_next(detail::SideQueueImpl& q, std::uint64_t& next) {
  // The ticket is taken under the lock, so a publish after this look wakes the wait.
  auto ticket = q.notify.listen();
  std::lock_guard lock(q.mutex);
  std::uint64_t oldest = q.next_seq - q.items.size();
  if (next < oldest) {
    std::uint64_t missed = oldest - next;
    next = oldest;
    return Result<SideDatagram, SideLag>(SideLag{missed});
  }
  if (next < q.next_seq) {
    SideDatagram d = q.items[next - oldest];
    ++next;
    return Result<SideDatagram, SideLag>(std::move(d));
  }
  if (q.closed) return Result<SideDatagram, SideLag>(SideLag{0});
  return ticket;
}

}  // namespace

boost::asio::awaitable<Result<SideDatagram, SideLag>> SideReceiver::recv() {
  auto q = queue_;
  if (!q) co_return SideLag{0};
  for (;;) {
    auto taken = take_next(*q, next_);
    if (auto* item = std::get_if<0>(&taken)) co_return std::move(*item);
    if (!co_await detail::notified(q->notify, std::get<1>(taken))) co_return SideLag{0};
  }
}

}  // namespace marn::quic

#include "daemon/quic/side_socket.h"

#include "daemon/quic/internal.h"

namespace marn::quic {

namespace detail {

constexpr std::size_t kSideCapacity = 32;

struct SideQueueImpl {
  explicit SideQueueImpl(const asio::any_io_executor& ex) : notify(ex) {}
  std::deque<SideDatagram> items;  // the most recent ones
  std::uint64_t next_seq = 0;      // sequence number of the next item published
  std::size_t receivers = 0;
  bool closed = false;
  Notify notify;
};

std::shared_ptr<SideQueueImpl> make_side_queue(const asio::any_io_executor& ex) {
  return std::make_shared<SideQueueImpl>(ex);
}

bool side_has_receivers(const SideQueueImpl& q) { return q.receivers > 0; }

void side_publish(SideQueueImpl& q, std::span<const std::uint8_t> bytes, const SocketAddress& from) {
  if (q.receivers == 0) return;
  q.items.push_back(SideDatagram{{bytes.begin(), bytes.end()}, from.canonical()});
  if (q.items.size() > kSideCapacity) q.items.pop_front();
  ++q.next_seq;
  q.notify.notify();
}

void side_close(SideQueueImpl& q) {
  q.closed = true;
  q.notify.notify();
}

}  // namespace detail

bool is_side_datagram(std::span<const std::uint8_t> datagram) {
  return !datagram.empty() && datagram.size() <= 128 && datagram[0] <= 3;
}

SideReceiver::SideReceiver(std::shared_ptr<detail::SideQueueImpl> queue) : queue_(std::move(queue)) {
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

boost::asio::awaitable<Result<SideDatagram, SideLag>> SideReceiver::recv() {
  auto q = queue_;
  if (!q) co_return SideLag{0};
  for (;;) {
    std::uint64_t oldest = q->next_seq - q->items.size();
    if (next_ < oldest) {
      std::uint64_t missed = oldest - next_;
      next_ = oldest;
      co_return SideLag{missed};
    }
    if (next_ < q->next_seq) {
      SideDatagram d = q->items[next_ - oldest];
      ++next_;
      co_return d;
    }
    if (q->closed) co_return SideLag{0};
    if (!co_await q->notify.wait()) co_return SideLag{0};
  }
}

}  // namespace marn::quic

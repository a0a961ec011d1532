#pragma once
// Copies of small non-QUIC datagrams (at most 128 bytes, first byte 0 to 3) that
// arrive on the endpoint's socket, for hole punching and address discovery.
#include <boost/asio/awaitable.hpp>

#include "daemon/quic/types.h"

namespace marn::quic {

struct SideDatagram {
  std::vector<std::uint8_t> bytes;
  SocketAddress source;  // IPv4-mapped sources are given as IPv4
};

// A receive that lagged: `missed` items were lost; or the queue closed (missed == 0).
struct SideLag {
  std::uint64_t missed = 0;
};

namespace detail {
struct SideQueueImpl;
}

class SideReceiver {
public:
  SideReceiver() = default;
  explicit SideReceiver(std::shared_ptr<detail::SideQueueImpl> queue);
  ~SideReceiver();
  SideReceiver(SideReceiver&& other) noexcept;
  SideReceiver& operator=(SideReceiver&& other) noexcept;

  boost::asio::awaitable<Result<SideDatagram, SideLag>> recv();

private:
  std::shared_ptr<detail::SideQueueImpl> queue_;
  std::uint64_t next_ = 0;
};

// True for a datagram the side socket copies.
bool is_side_datagram(std::span<const std::uint8_t> datagram);

}  // namespace marn::quic

#pragma once
// A QUIC endpoint on one UDP socket: it dials and accepts, validates addresses
// with Retry, refuses attempts without a handshake, and taps side datagrams.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <system_error>

#include "daemon/quic/connection.h"
#include "daemon/quic/side_socket.h"
#include "daemon/quic/types.h"

namespace marn::quic {

namespace detail {
struct EndpointImpl;
}

// A non-blocking UDP socket bound to `address`: dual stack for IPv6, 4 MiB buffers
// requested. The caller owns the descriptor.
Result<int, std::error_code> bind_udp(const SocketAddress& address);

// Handles are cheap copies of one endpoint. Dropping the last one without close()
// and wait_idle() ends every connection at once (one CONNECTION_CLOSE each, no
// closing period) and releases the socket; connection and stream handles kept
// after that report the end. Drop the last handle on the executor, or once its
// context stopped running; handles must not outlive that context.
class Endpoint {
public:
  Endpoint() = default;
  // Takes ownership of the bound socket `fd`. The executor must not run handlers
  // concurrently (a strand or a single-threaded context); every operation of the
  // endpoint, its connections and streams runs on it. On a wildcard address each
  // accepted connection answers from the address its peer reached.
  static Result<Endpoint, std::string> create(boost::asio::any_io_executor executor, int fd,
                                              const Credentials& identity, EndpointConfig config = {});

  bool valid() const { return impl_ != nullptr; }
  boost::asio::any_io_executor executor() const;
  SocketAddress local_address() const;
  // Turns on coalesced receiving when the configuration left it off; on the executor. Without
  // it datagrams arrive one by one, which only costs speed.
  void enable_receive_offload();

  // Connects and completes the handshake (confirmed). With `expected`, another
  // key fails the handshake with CloseInfo::certificate_rejected set and the seen
  // slot, when given, holding the key that answered.
  boost::asio::awaitable<Result<Connection, CloseInfo>> dial(SocketAddress remote, DialOptions options = {});
  // The next incoming connection whose handshake completed; none once the endpoint closed.
  boost::asio::awaitable<std::optional<Connection>> accept();

  // Closes every connection with the code and reason and stops accepting.
  void close(std::uint64_t code, std::string_view reason);
  // Waits until every connection has ended, then releases the socket.
  boost::asio::awaitable<void> wait_idle();

  // Waits until the endpoint stops receiving: after close, or when its socket failed,
  // which gives the error's text. A failed endpoint hears no peer any more and
  // accept() returns none: close it and make another.
  boost::asio::awaitable<Result<void, std::string>> receive_ended();

  SideReceiver subscribe_side();
  // Sends one datagram from the endpoint's socket without waiting.
  std::error_code send_raw(const SocketAddress& to, std::span<const std::uint8_t> datagram);

private:
  explicit Endpoint(std::shared_ptr<detail::EndpointImpl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<detail::EndpointImpl> impl_;
};

}  // namespace marn::quic

#pragma once
// One WebSocket connection without permessage-deflate, over plain TCP or over TLS: the
// client's connection to the pairing service, and the test service's side of it. Both kinds
// run over one type-erased byte stream, so that Beast's WebSocket operations are compiled
// once for ws:// and wss:// (websocket_stream.h holds the Beast side).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace marn::rendezvous {

class TlsConfig;

class WebSocket {
public:
  struct Impl;

  // A client's connection, not yet connected: TLS when `tls` is given.
  WebSocket(const boost::asio::any_io_executor& executor, std::shared_ptr<const TlsConfig> tls);
  // A server's side of an accepted connection: TLS when `tls` is given.
  WebSocket(boost::asio::ip::tcp::socket socket, std::shared_ptr<const TlsConfig> tls);
  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  ~WebSocket();

  // The largest message read, the write buffer, and no fragmenting of written messages.
  void limit(std::size_t largest_message, std::size_t write_buffer);

  // TCP to the first of `endpoints` that answers.
  boost::asio::awaitable<boost::system::error_code> connect(
      const boost::asio::ip::tcp::resolver::results_type& endpoints);
  // The TLS handshake; nothing to do over plain TCP. A client names `host` (SNI) and checks
  // the certificate against it.
  boost::asio::awaitable<boost::system::error_code> tls_client(const std::string& host);
  boost::asio::awaitable<boost::system::error_code> tls_server();
  // The client's upgrade; a refusal's HTTP status in `refused_status`.
  boost::asio::awaitable<boost::system::error_code> upgrade(const std::string& host, const std::string& target,
                                                            int& refused_status);

  boost::asio::awaitable<boost::system::error_code> write(std::string_view data, bool text);
  // The next message and whether it was text; pings are answered and pongs skipped on the
  // way.
  boost::asio::awaitable<boost::system::error_code> read(std::string& message, bool& text);
  // A close frame, then whatever arrives is read and dropped until the stream ends.
  boost::asio::awaitable<boost::system::error_code> close();
  bool is_open() const;
  // Closes the TCP socket at once, without a closing handshake.
  void drop();

  Impl& impl() { return *impl_; }

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace marn::rendezvous

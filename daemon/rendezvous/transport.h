#pragma once
// The one connection type to the pairing service: a WebSocket over TLS ("wss"), or over
// plain TCP ("ws") for a service on this computer only. One exchange per connection; a
// connection belongs to one task at a time and is moved between steps, never shared.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/async/clock.h"
#include "daemon/async/race.h"
#include "daemon/rendezvous/errors.h"
#include "daemon/rendezvous/messages.h"

namespace marn::rendezvous {

class TlsConfig;

inline constexpr std::size_t kLargestIncoming = 16384;
inline constexpr std::chrono::seconds kCloseLimit{2};

// What the TLS connection trusts: the public roots compiled in, and, for tests only, one
// more anchor (PEM) beside them.
struct TrustAnchors {
  std::string test_anchor_pem;
};

namespace transport {
// "wss://" and anything after it; "ws://" only to localhost, 127.x.x.x or [::1].
bool url_allowed(std::string_view url);
// TLS 1.3 only, the compiled-in roots (and a test anchor), no client certificate. A new one
// for every connection attempt.
std::shared_ptr<const TlsConfig> tls_config(const TrustAnchors& anchors = {});
// How many public roots were compiled in.
std::size_t compiled_root_count();
}  // namespace transport

class Conn {
public:
  class Socket;  // the WebSocket stream, plain or over TLS

  // Returns once the service's "welcome" with version 1 has arrived. Each of the two steps
  // (setting up, then the welcome) has the reply limit. No default for the anchors: GCC 12
  // destroys a defaulted braced argument of a co_await expression twice.
  static boost::asio::awaitable<SignalResult<Conn>> connect(std::string url, std::chrono::nanoseconds reply_limit,
                                                            async::Clock& clock, TrustAnchors anchors);

  // One text frame; connection_lost when it cannot be written.
  boost::asio::awaitable<SignalResult<void>> send(const ClientMsg& message);
  // The next server message; pings are answered and skipped, an "error" message becomes
  // its error kind. No time limit of its own.
  boost::asio::awaitable<SignalResult<ServerMsg>> recv();
  // A close frame, then whatever arrives is read and dropped until the stream ends, for at
  // most 2 seconds; the connection is gone afterwards. Never fails.
  boost::asio::awaitable<void> close(async::Clock& clock);
  // Drops the TCP connection at once, without a closing handshake, unless a close has begun;
  // a read or write under way on it ends with connection_lost, and so does every later one.
  void drop();

  Conn(Conn&&) noexcept;
  Conn& operator=(Conn&&) noexcept;
  // Drops the TCP connection at once, without a closing handshake.
  ~Conn();

private:
  explicit Conn(std::unique_ptr<Socket> socket);
  std::unique_ptr<Socket> socket_;
  bool closed_ = false;
};

// `wait` on `conn` for at most `limit`; nothing when the limit passed first. The limit drops
// the connection, so that it holds whatever the service does: a read answering the service's
// pings can sit in a pong write that the service never reads, and no cancel ends that.
template <class T>
boost::asio::awaitable<std::optional<T>> within_limit(Conn& conn, async::Clock& clock, std::chrono::nanoseconds limit,
                                                      boost::asio::awaitable<T> wait) {
  auto limit_passes = [](Conn& c, async::Clock& cl, async::MonoTime at) -> boost::asio::awaitable<void> {
    co_await cl.sleep_until(at);
    c.drop();
  };
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  async::StopSignal never;
  auto raced = co_await async::race(clock, std::move(never), std::nullopt, std::move(wait),
                                    limit_passes(conn, clock, clock.deadline_after(limit)));
  if (raced.index() != 2) co_return std::nullopt;
  co_return std::move(std::get<2>(raced));
}

}  // namespace marn::rendezvous

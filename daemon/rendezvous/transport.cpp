/*
 * Opens and runs one connection to the pairing service, from the check of its URL to the closing
 * handshake. Conn::connect vets the address, then awaits Socket::open and the welcome, each under
 * within_limit; send and recv afterwards carry JSON text messages over the same Socket. Failures
 * below arrive as error codes and leave as a SignalError, except that a cancelled task gets its
 * abort as an exception. The socket_ pointer and the closed_ flag are the state that the methods
 * share: once either says the connection is gone, send and recv answer connection_lost without
 * touching the stream.
 */
#include "daemon/rendezvous/transport.h"

#include <arpa/inet.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>

#include <charconv>

#include "daemon/async/race.h"
#include "daemon/platform/tls_libraries.h"
#include "daemon/rendezvous/roots.h"
#include "daemon/rendezvous/tls.h"
#include "daemon/rendezvous/websocket.h"

namespace marn::rendezvous {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::awaitable;

namespace transport {
namespace {

// Four decimal numbers 0 to 255 without leading zeros, the first one 127.
bool loopback_dotted_quad(std::string_view host) {
  int parts = 0;
  int first = -1;
  while (true) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    // "0" passes but "010" does not, since some address parsers read a leading zero as octal.
    // Three characters at most also keep the value far from overflowing an int. A trailing dot
    // leaves an empty part and fails here.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first character that is no digit, so "1a" yields 1 without an error;
    // only the comparison with the end of the part catches it.
    if (ec != std::errc() || end != part.data() + part.size() || value > 255) return false;
    if (first < 0) first = value;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4 && first == 127;
}

bool ipv6_loopback(std::string_view host) {
  // inet_pton needs a terminated string, which a string_view does not promise. Comparing the
  // parsed address accepts other spellings of ::1 too, such as 0:0:0:0:0:0:0:1.
  const std::string text(host);
  in6_addr addr{};
  return inet_pton(AF_INET6, text.c_str(), &addr) == 1 && IN6_IS_ADDR_LOOPBACK(&addr);
}

}  // namespace

// The host must be cut out here just as parse_address does it; if the two differed, the host
// checked would not be the host connected to.
bool url_allowed(std::string_view url) {
  constexpr std::string_view kTls = "wss://";
  constexpr std::string_view kPlain = "ws://";
  if (url.starts_with(kTls)) return url.size() > kTls.size();
  if (!url.starts_with(kPlain)) return false;
  const std::string_view rest = url.substr(kPlain.size());
  const std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view host;
  if (authority.starts_with("[")) {
    // For "[::1]:8080" the bracket closes at index 4, so the host is the 3 characters from index
    // 1. Without a closing bracket the rest of the authority is taken.
    host = authority.substr(1, authority.find(']') == std::string_view::npos ? std::string_view::npos
                                                                               : authority.find(']') - 1);
  } else {
    // Without a colon rfind gives npos, and substr then returns the whole authority.
    host = authority.substr(0, authority.rfind(':'));
  }
  return host == "localhost" || loopback_dotted_quad(host) || ipv6_loopback(host);
}

std::shared_ptr<const TlsConfig> tls_config(const TrustAnchors& anchors) {
  // These are views, not copies: the anchor's text has to stay alive through the call to client().
  std::vector<std::string_view> pems(roots::kPublicRoots.begin(), roots::kPublicRoots.end());
  if (!anchors.test_anchor_pem.empty()) pems.push_back(anchors.test_anchor_pem);
  return TlsConfig::client(pems);
}

std::size_t compiled_root_count() { return roots::kPublicRoots.size(); }

}  // namespace transport

namespace {

struct ServiceAddress {
  bool tls = false;
  std::string host;       // without brackets
  std::string port;
  std::string authority;  // the Host header
  std::string target;     // path and query, "/" when empty
};

std::optional<ServiceAddress> parse_address(std::string_view url) {
  ServiceAddress out;
  if (url.starts_with("wss://")) {
    out.tls = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  const std::size_t slash = url.find('/');
  out.authority = std::string(url.substr(0, slash));
  out.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  const std::string_view authority = out.authority;
  std::string_view port;
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    out.host = std::string(authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    if (close != std::string_view::npos && authority.substr(close + 1).starts_with(":"))
      port = authority.substr(close + 2);
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    out.host = std::string(authority.substr(0, colon));
    port = authority.substr(colon + 1);
  } else {
    out.host = std::string(authority);
  }
  // An empty port, as in "localhost:", counts as none and gets the scheme's default.
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  if (out.host.empty()) return std::nullopt;
  return out;
}

const SignalError kUnreachable(SignalError::Kind::unreachable);
const SignalError kConnectionLost(SignalError::Kind::connection_lost);

// An error that came of this task's own abort travels on as the abort: whoever gave the
// exchange up must not hear of a broken service after it.
awaitable<void> rethrow_abort() {
  // The socket operations here hand back errors as values, so a cancelled one looks like any
  // broken connection. The task's own cancellation state tells them apart; when nothing was
  // cancelled this returns and the caller reports its error.
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

// Only these two statuses tell the user something beyond "unreachable"; any other refusal is
// folded into that.
SignalError upgrade_refused(int status) {
  switch (status) {
    case 429:
      return SignalError::Kind::rate_limited;
    case 503:
      return SignalError::Kind::busy;
    default:
      return kUnreachable;
  }
}

}  // namespace

// The service's socket: resolving, TCP, TLS and the WebSocket upgrade, then its messages.
class Conn::Socket {
public:
  Socket(const asio::any_io_executor& ex, std::shared_ptr<const TlsConfig> tls) : ws_(ex, std::move(tls)) {
    ws_.limit(kLargestIncoming, 131072);
  }

  // The steps build on each other and the first failure ends them. The address is held by
  // reference, so it must outlive the awaitable; connect keeps it in its own frame.
  awaitable<SignalResult<void>> open(const ServiceAddress& address) {
    asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [resolve_error, endpoints] =
        co_await resolver.async_resolve(address.host, address.port, asio::as_tuple(asio::use_awaitable));
    if (resolve_error) co_return kUnreachable;
    const boost::system::error_code connect_error = co_await ws_.connect(endpoints);
    if (connect_error) co_return kUnreachable;
    // Succeeds at once over plain TCP, so both schemes take the same path. The bare host goes in
    // here, while the upgrade below sends the authority with its port.
    const boost::system::error_code tls_error = co_await ws_.tls_client(address.host);
    if (tls_error) co_return kUnreachable;
    int refused_status = 0;
    const boost::system::error_code upgrade_error =
        co_await ws_.upgrade(address.authority, address.target, refused_status);
    if (upgrade_error == websocket::error::upgrade_declined) co_return upgrade_refused(refused_status);
    if (upgrade_error) co_return kUnreachable;
    co_return SignalResult<void>{};
  }

  // The text is not copied: it must stay alive until the write has completed.
  awaitable<boost::system::error_code> write_text(std::string_view text) { return ws_.write(text, true); }
  awaitable<boost::system::error_code> read(std::string& message, bool& text) { return ws_.read(message, text); }

  awaitable<void> close_handshake() {
    // Before a completed upgrade there is no WebSocket to close, and the caller's drop() is
    // enough.
    if (!ws_.is_open()) co_return;
    // Beast reads and drops what arrives until the service's close frame, then ends the stream.
    const boost::system::error_code ec = co_await ws_.close();
    (void)ec;  // nothing is reported
  }

  void drop() { ws_.drop(); }

private:
  WebSocket ws_;
};

Conn::Conn(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {}
// The source is left with a null socket_, so its destructor drops nothing and its send and recv
// report connection_lost.
Conn::Conn(Conn&& other) noexcept : socket_(std::move(other.socket_)), closed_(other.closed_) {}
Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    // The connection being replaced is cut before its Socket is destroyed.
    if (socket_) socket_->drop();
    socket_ = std::move(other.socket_);
    closed_ = other.closed_;
  }
  return *this;
}
Conn::~Conn() {
  if (socket_) socket_->drop();
}

awaitable<SignalResult<Conn>> Conn::connect(std::string url, std::chrono::nanoseconds reply_limit,
                                            async::Clock& clock, TrustAnchors anchors) {
  if (!transport::url_allowed(url)) co_return SignalError(SignalError::Kind::bad_address);
  auto address = parse_address(url);
  if (!address) co_return kUnreachable;
  // Without GnuTLS no secure service can be reached.
  if (address->tls && !tls_libraries::missing().empty()) co_return kUnreachable;
  const auto ex = co_await asio::this_coro::executor;
  // The Conn exists before anything is opened, because within_limit needs it to drop the socket
  // when time runs out. Each early return below destroys it and so closes the socket too.
  Conn conn(std::make_unique<Socket>(ex, address->tls ? transport::tls_config(anchors) : nullptr));

  auto opened = co_await within_limit(conn, clock, reply_limit, conn.socket_->open(*address));
  // There are two layers: the optional is empty when the limit passed, and the result inside
  // carries the error of open(). The abort has to be looked for before either is reported.
  if (!opened || !*opened) co_await rethrow_abort();
  if (!opened) co_return kUnreachable;
  // Here rate_limited and busy from a refused upgrade reach the caller unchanged.
  if (!*opened) co_return std::move(*opened).error();

  // The welcome, within a new reply limit; any other outcome drops the detail.
  auto first = co_await within_limit(conn, clock, reply_limit, conn.recv());
  if (!first || !*first) co_await rethrow_abort();
  if (!first) co_return kUnreachable;
  const auto& message = *first;
  if (!message) co_return kUnreachable;
  const auto* welcome = message->get<server::Welcome>();
  // get() gives null for a message of another type, so the version is read only from a real
  // welcome.
  if (!welcome || welcome->v != 1) co_return kUnreachable;
  co_return std::move(conn);
}

awaitable<SignalResult<void>> Conn::send(const ClientMsg& message) {
  if (!socket_ || closed_) co_return kConnectionLost;
  const std::string text = message.to_json();
  // The error code is true on failure. The string is a named local so that it outlives the write.
  if (co_await socket_->write_text(text)) {
    co_await rethrow_abort();
    co_return kConnectionLost;
  }
  co_return SignalResult<void>{};
}

awaitable<SignalResult<ServerMsg>> Conn::recv() {
  if (!socket_ || closed_) co_return kConnectionLost;
  std::string body;
  bool text = false;
  // Pings are answered and pongs skipped inside the read.
  const boost::system::error_code ec = co_await socket_->read(body, text);
  // A binary message is treated like a failed read: the protocol is JSON in text messages.
  if (ec || !text) {
    co_await rethrow_abort();
    co_return kConnectionLost;
  }
  auto message = decode_server_msg(body);
  if (!message) co_return SignalError::protocol("unreadable server message");
  if (const auto* refused = message->get<server::Error>()) {
    // bad_request leaves the switch and becomes a protocol error, since the request itself was at
    // fault and not the code or the load.
    switch (refused->code) {
      case ServiceError::unavailable:
        co_return SignalError(SignalError::Kind::code_unavailable);
      case ServiceError::rate_limited:
        co_return SignalError(SignalError::Kind::rate_limited);
      case ServiceError::busy:
        co_return SignalError(SignalError::Kind::busy);
      case ServiceError::bad_request:
        break;
    }
    co_return SignalError::protocol("the server refused the request");
  }
  co_return std::move(*message);
}

awaitable<void> Conn::close(async::Clock& clock) {
  // The pump may close from its reading and its writing side at once: the first one closes.
  // The stream itself stays until the Conn goes, since a read may still be finishing on it.
  if (!socket_ || closed_) co_return;
  // Set before the first suspension, so that a second close() returns at once and new sends and
  // reads are refused while the handshake runs.
  closed_ = true;
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  async::StopSignal never;
  (void)co_await async::race(clock, std::move(never), clock.deadline_after(kCloseLimit), socket_->close_handshake());
  // Runs whether the handshake finished or kCloseLimit passed first, so a silent service cannot
  // hold the socket open.
  socket_->drop();
}

void Conn::drop() {
  // A close under way is left to finish; it ends in its own drop of the socket.
  if (!socket_ || closed_) return;
  closed_ = true;
  socket_->drop();
}

}  // namespace marn::rendezvous

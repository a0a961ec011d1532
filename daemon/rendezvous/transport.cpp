#include "daemon/rendezvous/transport.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <charconv>

#include "daemon/async/race.h"
#include "daemon/rendezvous/roots.h"

namespace marn::rendezvous {

namespace asio = boost::asio;
namespace beast = boost::beast;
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
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size() || value > 255) return false;
    if (first < 0) first = value;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4 && first == 127;
}

bool ipv6_loopback(std::string_view host) {
  const std::string text(host);
  in6_addr addr{};
  return inet_pton(AF_INET6, text.c_str(), &addr) == 1 && IN6_IS_ADDR_LOOPBACK(&addr);
}

}  // namespace

bool url_allowed(std::string_view url) {
  constexpr std::string_view kTls = "wss://";
  constexpr std::string_view kPlain = "ws://";
  if (url.starts_with(kTls)) return url.size() > kTls.size();
  if (!url.starts_with(kPlain)) return false;
  const std::string_view rest = url.substr(kPlain.size());
  const std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view host;
  if (authority.starts_with("[")) {
    host = authority.substr(1, authority.find(']') == std::string_view::npos ? std::string_view::npos
                                                                               : authority.find(']') - 1);
  } else {
    host = authority.substr(0, authority.rfind(':'));
  }
  return host == "localhost" || loopback_dotted_quad(host) || ipv6_loopback(host);
}

std::shared_ptr<asio::ssl::context> tls_config(const TrustAnchors& anchors) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
  SSL_CTX_set1_groups_list(native, "X25519:P-256:P-384");
  ctx->set_verify_mode(asio::ssl::verify_peer);
  for (std::string_view pem : roots::kPublicRoots) {
    boost::system::error_code ignored;  // a root the library cannot read is simply not trusted
    ctx->add_certificate_authority(asio::buffer(pem.data(), pem.size()), ignored);
  }
  if (!anchors.test_anchor_pem.empty()) {
    boost::system::error_code ignored;
    ctx->add_certificate_authority(asio::buffer(anchors.test_anchor_pem), ignored);
  }
  return ctx;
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
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  if (out.host.empty()) return std::nullopt;
  return out;
}

const SignalError kUnreachable(SignalError::Kind::unreachable);
const SignalError kConnectionLost(SignalError::Kind::connection_lost);

void tune(auto& ws) {
  ws.read_message_max(kLargestIncoming);
  ws.write_buffer_bytes(131072);
  ws.auto_fragment(false);
}

}  // namespace

class Conn::Socket {
public:
  virtual ~Socket() = default;
  // Resolving, TCP, TLS and the WebSocket upgrade.
  virtual awaitable<SignalResult<void>> open(const ServiceAddress& address) = 0;
  virtual awaitable<beast::error_code> write_text(std::string_view text) = 0;
  // The error and whether the message was text.
  virtual awaitable<std::pair<beast::error_code, bool>> read(beast::flat_buffer& buffer) = 0;
  virtual awaitable<void> close_handshake() = 0;
  virtual void drop() = 0;
};

namespace {

SignalError upgrade_refused(const websocket::response_type& response) {
  switch (response.result_int()) {
    case 429:
      return SignalError::Kind::rate_limited;
    case 503:
      return SignalError::Kind::busy;
    default:
      return kUnreachable;
  }
}

template <class Next>
class WsSocket final : public Conn::Socket {
public:
  WsSocket(const asio::any_io_executor& ex, std::shared_ptr<asio::ssl::context> tls) : tls_(std::move(tls)) {
    if constexpr (kTls) {
      ws_.emplace(ex, *tls_);
    } else {
      ws_.emplace(ex);
    }
    tune(*ws_);
  }

  awaitable<SignalResult<void>> open(const ServiceAddress& address) override {
    asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [resolve_error, endpoints] =
        co_await resolver.async_resolve(address.host, address.port, asio::as_tuple(asio::use_awaitable));
    if (resolve_error) co_return kUnreachable;
    auto [connect_error, endpoint] =
        co_await beast::get_lowest_layer(*ws_).async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    if (connect_error) co_return kUnreachable;
    if constexpr (kTls) {
      SSL* ssl = ws_->next_layer().native_handle();
      if (!SSL_set_tlsext_host_name(ssl, address.host.c_str())) co_return kUnreachable;
      ws_->next_layer().set_verify_callback(asio::ssl::host_name_verification(address.host));
      auto [tls_error] = co_await ws_->next_layer().async_handshake(asio::ssl::stream_base::client,
                                                                     asio::as_tuple(asio::use_awaitable));
      if (tls_error) co_return kUnreachable;
    }
    websocket::response_type response;
    auto [upgrade_error] = co_await ws_->async_handshake(response, address.authority, address.target,
                                                         asio::as_tuple(asio::use_awaitable));
    if (upgrade_error == websocket::error::upgrade_declined) co_return upgrade_refused(response);
    if (upgrade_error) co_return kUnreachable;
    co_return SignalResult<void>{};
  }

  awaitable<beast::error_code> write_text(std::string_view text) override {
    ws_->text(true);
    auto [ec, n] = co_await ws_->async_write(asio::buffer(text.data(), text.size()), asio::as_tuple(asio::use_awaitable));
    co_return ec;
  }

  awaitable<std::pair<beast::error_code, bool>> read(beast::flat_buffer& buffer) override {
    auto [ec, n] = co_await ws_->async_read(buffer, asio::as_tuple(asio::use_awaitable));
    co_return std::pair(ec, ws_->got_text());
  }

  awaitable<void> close_handshake() override {
    if (!ws_->is_open()) co_return;
    // Beast reads and drops what arrives until the service's close frame, then ends the stream.
    auto [ec] = co_await ws_->async_close(websocket::close_reason{}, asio::as_tuple(asio::use_awaitable));
    (void)ec;  // nothing is reported
  }

  void drop() override {
    beast::error_code ignored;
    beast::get_lowest_layer(*ws_).socket().close(ignored);
  }

private:
  static constexpr bool kTls = !std::is_same_v<Next, beast::tcp_stream>;
  std::shared_ptr<asio::ssl::context> tls_;  // outlives the stream
  // Without permessage-deflate, which is never offered: Beast then leaves its compression
  // paths out of every operation, a tenth less code to build.
  std::optional<websocket::stream<Next, false>> ws_;
};

using PlainSocket = WsSocket<beast::tcp_stream>;
using TlsSocket = WsSocket<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

Conn::Conn(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {}
Conn::Conn(Conn&& other) noexcept : socket_(std::move(other.socket_)), closed_(other.closed_) {}
Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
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
  const auto ex = co_await asio::this_coro::executor;
  std::unique_ptr<Socket> socket;
  if (address->tls) {
    socket = std::make_unique<TlsSocket>(ex, transport::tls_config(anchors));
  } else {
    socket = std::make_unique<PlainSocket>(ex, nullptr);
  }
  Conn conn(std::move(socket));

  auto opened = co_await async::race(clock, async::StopSignal{}, clock.deadline_after(reply_limit),
                                     conn.socket_->open(*address));
  if (opened.index() != 2) co_return kUnreachable;
  if (auto& result = std::get<2>(opened); !result) co_return std::move(result).error();

  // The welcome, within a new reply limit; any other outcome drops the detail.
  auto first = co_await async::race(clock, async::StopSignal{}, clock.deadline_after(reply_limit), conn.recv());
  if (first.index() != 2) co_return kUnreachable;
  const auto& message = std::get<2>(first);
  if (!message) co_return kUnreachable;
  const auto* welcome = message->get<server::Welcome>();
  if (!welcome || welcome->v != 1) co_return kUnreachable;
  co_return std::move(conn);
}

awaitable<SignalResult<void>> Conn::send(const ClientMsg& message) {
  if (!socket_ || closed_) co_return kConnectionLost;
  const std::string text = message.to_json();
  if (co_await socket_->write_text(text)) co_return kConnectionLost;
  co_return SignalResult<void>{};
}

awaitable<SignalResult<ServerMsg>> Conn::recv() {
  if (!socket_ || closed_) co_return kConnectionLost;
  beast::flat_buffer buffer;
  // Pings are answered and pongs skipped inside the read.
  auto [ec, text] = co_await socket_->read(buffer);
  if (ec || !text) co_return kConnectionLost;
  const std::string_view body(static_cast<const char*>(buffer.data().data()), buffer.size());
  auto message = decode_server_msg(body);
  if (!message) co_return SignalError::protocol("unreadable server message");
  if (const auto* refused = message->get<server::Error>()) {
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
  closed_ = true;
  (void)co_await async::race(clock, async::StopSignal{}, clock.deadline_after(kCloseLimit),
                             socket_->close_handshake());
  socket_->drop();
}

void Conn::drop() {
  if (!socket_ || closed_) return;
  closed_ = true;
  socket_->drop();
}

}  // namespace marn::rendezvous

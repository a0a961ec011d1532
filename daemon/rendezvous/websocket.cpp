/*
 * Carries WebSocket messages over plain TCP or TLS, with every operation a coroutine that returns
 * an error code. Calls go from WebSocket into Beast's stream, from there into ByteStream, and on
 * to a TcpLayer or TlsLayer chosen once at construction. Whether Impl::tls is set records that
 * choice, and the casts back to the concrete layer rely on it. A client calls connect, tls_client
 * and upgrade in that order before it reads or writes.
 */
#include "daemon/rendezvous/websocket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "daemon/rendezvous/tls.h"
#include "daemon/rendezvous/websocket_stream.h"

namespace marn::rendezvous {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::awaitable;
using boost::system::error_code;

namespace {

// Makes each operation yield its error as a tuple element; plain use_awaitable would throw it.
constexpr auto kTupleAwaitable = asio::as_tuple(asio::use_awaitable);

// Plain TCP, for a service on this computer.
class TcpLayer : public ByteStream::Layer {
public:
  explicit TcpLayer(beast::tcp_stream tcp) : stream_(std::move(tcp)) {}

  ByteStream::executor_type executor() override { return stream_.get_executor(); }
  void read_some(std::vector<asio::mutable_buffer> buffers, ByteStream::IoHandler handler) override {
    stream_.async_read_some(std::move(buffers), std::move(handler));
  }
  void write_some(std::vector<asio::const_buffer> buffers, ByteStream::IoHandler handler) override {
    stream_.async_write_some(std::move(buffers), std::move(handler));
  }
  void teardown(beast::role_type role, ByteStream::DoneHandler handler) override {
    using websocket::async_teardown;
    // The call is unqualified so that argument-dependent lookup also finds Beast's overload for
    // its own tcp_stream.
    async_teardown(role, stream_, std::move(handler));
  }
  void close() override {
    // The overload with an error code does not throw. Closing the socket makes reads and writes
    // pending on it complete with an error, which is how a drop ends them.
    error_code ignored;
    stream_.socket().close(ignored);
  }

  beast::tcp_stream& tcp() { return stream_; }

private:
  beast::tcp_stream stream_;
};

std::unique_ptr<WebSocket::Impl> make_impl(beast::tcp_stream tcp, std::shared_ptr<const TlsConfig> tls) {
  if (!tls) return std::make_unique<WebSocket::Impl>(nullptr, std::make_unique<TcpLayer>(std::move(tcp)));
  // The layer gets a copy, because the pointer is still needed for Impl on the next line. Moving
  // it here would leave Impl::tls null, and connect() would then cast a TlsLayer to a TcpLayer.
  auto layer = std::make_unique<TlsLayer>(std::move(tcp), tls);
  return std::make_unique<WebSocket::Impl>(std::move(tls), std::move(layer));
}

// Valid only while impl.tls is set; nothing checks the cast, so callers test it first.
TlsLayer& tls_of(WebSocket::Impl& impl) { return static_cast<TlsLayer&>(impl.ws.next_layer().layer()); }

// The TLS handshake as one step of a coroutine.
awaitable<error_code> tls_handshake(TlsLayer& layer, const std::string& host) {
  // async_initiate turns the handler-based handshake into something a coroutine can await. The
  // layer and the host are captured by reference and must live until it completes.
  auto [ec] = co_await asio::async_initiate<decltype(kTupleAwaitable), void(error_code)>(
      [&layer, &host](auto handler) {
        layer.handshake(host, ByteStream::erase<ByteStream::DoneHandler::target_type>(std::move(handler), layer));
      },
      kTupleAwaitable);
  co_return ec;
}

}  // namespace

WebSocket::WebSocket(const asio::any_io_executor& executor, std::shared_ptr<const TlsConfig> tls)
    : impl_(make_impl(beast::tcp_stream(executor), std::move(tls))) {}
WebSocket::WebSocket(asio::ip::tcp::socket socket, std::shared_ptr<const TlsConfig> tls)
    : impl_(make_impl(beast::tcp_stream(std::move(socket)), std::move(tls))) {}
// Defaulted here and not in the header, because destroying the unique_ptr needs the complete Impl.
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
WebSocket::~WebSocket() = default;

void WebSocket::limit(std::size_t largest_message, std::size_t write_buffer) {
  // A message over this size makes the read fail instead of being cut short.
  impl_->ws.read_message_max(largest_message);
  impl_->ws.write_buffer_bytes(write_buffer);
  impl_->ws.auto_fragment(false);
}

awaitable<error_code> WebSocket::connect(const asio::ip::tcp::resolver::results_type& endpoints) {
  // Both layers hold a tcp_stream but share no accessor for it in Layer, hence the two casts.
  auto& tcp = impl_->tls ? tls_of(*impl_).tcp() : static_cast<TcpLayer&>(impl_->ws.next_layer().layer()).tcp();
  auto [ec, endpoint] = co_await tcp.async_connect(endpoints, kTupleAwaitable);
  co_return ec;
}

awaitable<error_code> WebSocket::tls_client(const std::string& host) {
  // Success without doing anything lets callers run the same steps for ws and wss.
  if (!impl_->tls) co_return error_code{};
  co_return co_await tls_handshake(tls_of(*impl_), host);
}

awaitable<error_code> WebSocket::tls_server() {
  if (!impl_->tls) co_return error_code{};
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  const std::string no_host;
  co_return co_await tls_handshake(tls_of(*impl_), no_host);
}

awaitable<error_code> WebSocket::upgrade(const std::string& host, const std::string& target, int& refused_status) {
  websocket::response_type response;
  auto [ec] = co_await impl_->ws.async_handshake(response, host, target, kTupleAwaitable);
  // Written only when the server answered and declined; on any other outcome the caller's value
  // stays as it was.
  if (ec == websocket::error::upgrade_declined) refused_status = static_cast<int>(response.result_int());
  co_return ec;
}

awaitable<error_code> WebSocket::write(std::string_view data, bool text) {
  // The flag applies to the message that is started next, so it is set before the write. Beast
  // allows one write at a time, and the data must stay valid until it ends.
  impl_->ws.text(text);
  auto [ec, n] = co_await impl_->ws.async_write(asio::buffer(data.data(), data.size()), kTupleAwaitable);
  co_return ec;
}

awaitable<error_code> WebSocket::read(std::string& message, bool& text) {
  // A new buffer for each message loses nothing: Beast keeps bytes read beyond the message inside
  // its stream. On an error neither output is touched.
  beast::flat_buffer buffer;
  auto [ec, n] = co_await impl_->ws.async_read(buffer, kTupleAwaitable);
  if (!ec) {
    message = beast::buffers_to_string(buffer.data());
    text = impl_->ws.got_text();
  }
  co_return ec;
}

awaitable<error_code> WebSocket::close() {
  // Named first: GCC 12 destroys a temporary made inside a co_await expression twice.
  const websocket::close_reason no_reason;
  // A default reason sends a close frame without a status code. The operation then ends in the
  // layer's teardown, which Beast reaches through async_teardown.
  auto [ec] = co_await impl_->ws.async_close(no_reason, kTupleAwaitable);
  co_return ec;
}

bool WebSocket::is_open() const { return impl_->ws.is_open(); }

// Goes to the layer directly, past Beast, so it need not wait for an operation that is stuck.
void WebSocket::drop() { impl_->ws.next_layer().layer().close(); }

}  // namespace marn::rendezvous

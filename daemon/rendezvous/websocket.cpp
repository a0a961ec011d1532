#include "daemon/rendezvous/websocket.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "daemon/rendezvous/websocket_stream.h"

namespace marn::rendezvous {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::awaitable;
using boost::system::error_code;

namespace {

constexpr auto kTupleAwaitable = asio::as_tuple(asio::use_awaitable);

// What both layers do alike, over Beast's TCP stream or its TLS stream on one.
template <class Stream>
class LayerOver : public ByteStream::Layer {
public:
  template <class... Args>
  explicit LayerOver(Args&&... args) : stream_(std::forward<Args>(args)...) {}

  ByteStream::executor_type executor() override { return stream_.get_executor(); }
  void read_some(std::vector<asio::mutable_buffer> buffers, ByteStream::IoHandler handler) override {
    stream_.async_read_some(std::move(buffers), std::move(handler));
  }
  void write_some(std::vector<asio::const_buffer> buffers, ByteStream::IoHandler handler) override {
    stream_.async_write_some(std::move(buffers), std::move(handler));
  }
  void teardown(beast::role_type role, ByteStream::DoneHandler handler) override {
    using websocket::async_teardown;
    async_teardown(role, stream_, std::move(handler));
  }
  void close() override {
    error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  Stream& stream() { return stream_; }

private:
  Stream stream_;
};

using TcpLayer = LayerOver<beast::tcp_stream>;
using TlsLayer = LayerOver<beast::ssl_stream<beast::tcp_stream>>;

std::unique_ptr<WebSocket::Impl> make_impl(beast::tcp_stream tcp, std::shared_ptr<asio::ssl::context> tls) {
  if (!tls) return std::make_unique<WebSocket::Impl>(nullptr, std::make_unique<TcpLayer>(std::move(tcp)));
  auto layer = std::make_unique<TlsLayer>(std::move(tcp), *tls);
  return std::make_unique<WebSocket::Impl>(std::move(tls), std::move(layer));
}

beast::ssl_stream<beast::tcp_stream>& tls_of(WebSocket::Impl& impl) {
  return static_cast<TlsLayer&>(impl.ws.next_layer().layer()).stream();
}

}  // namespace

WebSocket::WebSocket(const asio::any_io_executor& executor, std::shared_ptr<asio::ssl::context> tls)
    : impl_(make_impl(beast::tcp_stream(executor), std::move(tls))) {}
WebSocket::WebSocket(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> tls)
    : impl_(make_impl(beast::tcp_stream(std::move(socket)), std::move(tls))) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
WebSocket::~WebSocket() = default;

void WebSocket::limit(std::size_t largest_message, std::size_t write_buffer) {
  impl_->ws.read_message_max(largest_message);
  impl_->ws.write_buffer_bytes(write_buffer);
  impl_->ws.auto_fragment(false);
}

awaitable<error_code> WebSocket::connect(const asio::ip::tcp::resolver::results_type& endpoints) {
  auto& tcp = impl_->tls ? tls_of(*impl_).next_layer() : static_cast<TcpLayer&>(impl_->ws.next_layer().layer()).stream();
  auto [ec, endpoint] = co_await tcp.async_connect(endpoints, kTupleAwaitable);
  co_return ec;
}

awaitable<error_code> WebSocket::tls_client(const std::string& host) {
  if (!impl_->tls) co_return error_code{};
  auto& tls = tls_of(*impl_);
  if (!SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()))
    co_return error_code(asio::error::invalid_argument);
  tls.set_verify_callback(asio::ssl::host_name_verification(host));
  auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, kTupleAwaitable);
  co_return ec;
}

awaitable<error_code> WebSocket::tls_server() {
  if (!impl_->tls) co_return error_code{};
  auto [ec] = co_await tls_of(*impl_).async_handshake(asio::ssl::stream_base::server, kTupleAwaitable);
  co_return ec;
}

awaitable<error_code> WebSocket::upgrade(const std::string& host, const std::string& target, int& refused_status) {
  websocket::response_type response;
  auto [ec] = co_await impl_->ws.async_handshake(response, host, target, kTupleAwaitable);
  if (ec == websocket::error::upgrade_declined) refused_status = static_cast<int>(response.result_int());
  co_return ec;
}

awaitable<error_code> WebSocket::write(std::string_view data, bool text) {
  impl_->ws.text(text);
  auto [ec, n] = co_await impl_->ws.async_write(asio::buffer(data.data(), data.size()), kTupleAwaitable);
  co_return ec;
}

awaitable<error_code> WebSocket::read(std::string& message, bool& text) {
  beast::flat_buffer buffer;
  auto [ec, n] = co_await impl_->ws.async_read(buffer, kTupleAwaitable);
  if (!ec) {
    message = beast::buffers_to_string(buffer.data());
    text = impl_->ws.got_text();
  }
  co_return ec;
}

awaitable<error_code> WebSocket::close() {
  auto [ec] = co_await impl_->ws.async_close(websocket::close_reason{}, kTupleAwaitable);
  co_return ec;
}

bool WebSocket::is_open() const { return impl_->ws.is_open(); }

void WebSocket::drop() { impl_->ws.next_layer().layer().close(); }

}  // namespace marn::rendezvous

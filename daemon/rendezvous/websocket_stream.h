#pragma once
// The Beast side of WebSocket, for code that adds operations of its own, as the test
// pairing service does with the server's upgrade. Beast sees one stream of bytes whose layer
// (TCP, or TLS over TCP) is chosen at run time: its WebSocket operations are instantiated
// once for both, the layers' own operations once each.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "daemon/rendezvous/websocket.h"

namespace marn::rendezvous {

class ByteStream {
public:
  using executor_type = boost::asio::any_io_executor;
  // The handlers keep their executor as a full I/O executor: the layers' operations post
  // to it, which the type-erased handler's own executor does not allow.
  using IoHandler = boost::asio::executor_binder<
      boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>, executor_type>;
  using DoneHandler =
      boost::asio::executor_binder<boost::asio::any_completion_handler<void(boost::system::error_code)>, executor_type>;

  class Layer {
  public:
    virtual ~Layer() = default;
    virtual executor_type executor() = 0;
    virtual void read_some(std::vector<boost::asio::mutable_buffer> buffers, IoHandler handler) = 0;
    virtual void write_some(std::vector<boost::asio::const_buffer> buffers, IoHandler handler) = 0;
    // The WebSocket's closing of the layer (TLS shut-down, then TCP) once the close frames
    // are through.
    virtual void teardown(boost::beast::role_type role, DoneHandler handler) = 0;
    virtual void close() = 0;
  };

  explicit ByteStream(std::unique_ptr<Layer> layer) : layer_(std::move(layer)) {}

  // Beast's handler behind one type, bound to the executor it was associated with.
  template <class Erased, class Handler>
  static boost::asio::executor_binder<Erased, executor_type> erase(Handler handler, Layer& layer) {
    const executor_type executor = boost::asio::get_associated_executor(handler, layer.executor());
    return boost::asio::bind_executor(executor, Erased(std::move(handler)));
  }

  executor_type get_executor() { return layer_->executor(); }
  Layer& layer() { return *layer_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return start<boost::asio::mutable_buffer>(&Layer::read_some, buffers, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return start<boost::asio::const_buffer>(&Layer::write_some, buffers, std::forward<Token>(token));
  }

private:
  // One read or write on the layer, with the buffers listed and the handler erased.
  template <class Buffer, class Buffers, class Token>
  auto start(void (Layer::*op)(std::vector<Buffer>, IoHandler), const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [op](auto handler, Layer* layer, std::vector<Buffer> list) {
          (layer->*op)(std::move(list), erase<IoHandler::target_type>(std::move(handler), *layer));
        },
        token, layer_.get(),
        std::vector<Buffer>(boost::asio::buffer_sequence_begin(buffers), boost::asio::buffer_sequence_end(buffers)));
  }

  std::unique_ptr<Layer> layer_;
};

// Found by Beast through argument-dependent lookup.
template <class Handler>
void async_teardown(boost::beast::role_type role, ByteStream& stream, Handler&& handler) {
  stream.layer().teardown(role, ByteStream::erase<ByteStream::DoneHandler::target_type>(
                                    std::decay_t<Handler>(std::forward<Handler>(handler)), stream.layer()));
}
inline void beast_close_socket(ByteStream& stream) { stream.layer().close(); }

struct WebSocket::Impl {
  // Outlives the stream; the layer is TLS when it is set.
  std::shared_ptr<const TlsConfig> tls;
  // Without permessage-deflate, which is never offered: Beast then leaves its compression
  // paths out of every operation, a tenth less code to build.
  boost::beast::websocket::stream<ByteStream, false> ws;

  Impl(std::shared_ptr<const TlsConfig> config, std::unique_ptr<ByteStream::Layer> layer)
      : tls(std::move(config)), ws(std::move(layer)) {}
};

}  // namespace marn::rendezvous

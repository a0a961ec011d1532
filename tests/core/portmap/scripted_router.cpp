/*
 * Keeps one asynchronous receive pending; its handler records the datagram, sends the script's
 * answers in order and starts the next receive, so requests are handled one at a time.
 */
#include "tests/core/portmap/scripted_router.h"

#include <boost/asio/buffer.hpp>

namespace marn::test {

namespace asio = boost::asio;
using Udp = asio::ip::udp;

ScriptedRouter::ScriptedRouter(asio::io_context& io, Script script)
    : socket_(io, Udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
      other_(io, Udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
      script_(std::move(script)) {
  receive();
}

ScriptedRouter::~ScriptedRouter() = default;

Udp::endpoint ScriptedRouter::address() const { return socket_.local_endpoint(); }

void ScriptedRouter::receive() {
  socket_.async_receive_from(asio::buffer(buffer_), from_, [this](boost::system::error_code error, std::size_t size) {
    // Closing the socket aborts the pending receive, whose handler may run after this object is
    // gone, so it returns before touching a member.
    if (error) return;
    Datagram request(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
    requests_.push_back(request);
    for (const Datagram& answer : script_(request, requests_.size() - 1)) {
      boost::system::error_code ignored;
      (elsewhere_ ? other_ : socket_).send_to(asio::buffer(answer), from_, 0, ignored);
    }
    receive();
  });
}

}  // namespace marn::test

#pragma once
// A router on loopback that answers each request it receives with the datagrams a script
// gives for it, for the port-mapping exchange's cases that no real router can be made to show.
#include <cstdint>
#include <functional>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace marn::test {

using Datagram = std::vector<std::uint8_t>;

class ScriptedRouter {
public:
  // `script` sees each request (with its count from 0) and returns the answers to send.
  using Script = std::function<std::vector<Datagram>(const Datagram& request, std::size_t index)>;

  ScriptedRouter(boost::asio::io_context& io, Script script);
  ~ScriptedRouter();

  boost::asio::ip::udp::endpoint address() const;
  const std::vector<Datagram>& requests() const { return requests_; }
  // Sends the answers from another port of the same host from now on.
  void answer_from_elsewhere() { elsewhere_ = true; }

private:
  void receive();

  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::socket other_;
  Script script_;
  std::vector<Datagram> requests_;
  Datagram buffer_ = Datagram(2048);
  boost::asio::ip::udp::endpoint from_;
  bool elsewhere_ = false;
};

}  // namespace marn::test

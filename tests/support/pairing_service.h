#pragma once
// A pairing service for the tests, on loopback: code-pairing slots with a lifetime, relaying
// between the two sides of a slot, "peer_joined" and "closed" with its reasons, mailboxes
// with subscribe and post, and "error" with each code. It speaks the client's messages over
// ws:// or over wss:// with a certificate of a test CA, and runs on a thread of its own.
// A script may take a connection over after the upgrade to play a misbehaving service.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace marn::test {

// The service's side of one connection, for scripts.
class ServicePeer {
public:
  virtual ~ServicePeer() = default;
  virtual boost::asio::awaitable<bool> send_text(std::string text) = 0;
  virtual boost::asio::awaitable<bool> send_binary(std::string bytes) = 0;
  // With up to 125 bytes of payload, which the client's pong carries back.
  virtual boost::asio::awaitable<bool> ping(std::string payload = {}) = 0;
  // The next text message; nothing once the client closed or the connection broke.
  virtual boost::asio::awaitable<std::optional<std::string>> read_text() = 0;
};

struct PairingServiceOptions {
  bool tls = false;
  std::uint64_t ttl_ms = 600'000;
  std::uint16_t welcome_version = 1;
  // Answer the upgrade with this HTTP status instead of switching protocols.
  int upgrade_status = 0;
  // Runs in place of the service once the upgrade is done; no welcome is sent for it.
  std::function<boost::asio::awaitable<void>(ServicePeer&)> script;
  // Listen in this network namespace (made with "ip netns add"; root only) on this address
  // and port; url() still names 127.0.0.1, for clients that reach it through a forward.
  std::string netns;
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
};

class PairingService {
public:
  explicit PairingService(PairingServiceOptions options = {});
  ~PairingService();
  PairingService(const PairingService&) = delete;
  PairingService& operator=(const PairingService&) = delete;

  // "ws://127.0.0.1:<port>/pair", or "wss://localhost:<port>/pair" with TLS.
  std::string url() const;
  // The test CA that signed the service's certificate (TLS only).
  std::string ca_pem() const;

  // Connections upgraded so far, and those that ended with the client's close frame.
  std::size_t connections() const;
  std::size_t close_frames() const;
  // Bytes of "data" relayed between slot sides and delivered in notes.
  std::uint64_t relayed_bytes() const;
  // Ends every open slot with "closed" and this reason ("expired", "peer_left", "limit",
  // "shutdown"), as the service does when it stops or a slot runs out.
  void close_slots(const std::string& reason);

  struct State;

private:
  std::shared_ptr<State> state_;
};

}  // namespace marn::test

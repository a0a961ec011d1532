#pragma once
// TLS for the WebSocket to the pairing service, through GnuTLS, which the program loads for
// QUIC anyway: a second TLS library would cost every start its loading and relocating, for
// the few runs that reach the service. The session runs over the TCP socket without a
// buffer of its own, waiting on the socket whenever GnuTLS would block.
#include <gnutls/gnutls.h>

#include <boost/beast/core/tcp_stream.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/rendezvous/websocket_stream.h"

namespace marn::rendezvous {

// What one side brings to a connection: the anchors a client checks the server's chain
// against, or a server's chain and key. Shared by the connections made with it.
class TlsConfig {
public:
  // TLS 1.3 only, no client certificate; an anchor GnuTLS cannot read is simply not trusted.
  static std::shared_ptr<const TlsConfig> client(const std::vector<std::string_view>& anchors_pem);
  // Throws when the chain or the key cannot be read.
  static std::shared_ptr<const TlsConfig> server(std::string_view chain_pem, std::string_view key_pem);

  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;
  ~TlsConfig();

  bool is_server() const { return server_; }
  gnutls_certificate_credentials_t credentials() const { return credentials_; }

private:
  explicit TlsConfig(bool server);

  bool server_;
  gnutls_certificate_credentials_t credentials_ = nullptr;
};

// The byte stream's layer for wss://: one GnuTLS session over a TCP stream.
class TlsLayer : public ByteStream::Layer {
public:
  TlsLayer(boost::beast::tcp_stream tcp, std::shared_ptr<const TlsConfig> config);
  TlsLayer(const TlsLayer&) = delete;
  TlsLayer& operator=(const TlsLayer&) = delete;
  ~TlsLayer() override;

  boost::beast::tcp_stream& tcp() { return tcp_; }
  // The handshake on the connected socket. A client names `host` (SNI) and checks the chain
  // and the name against it; a server passes "".
  void handshake(const std::string& host, ByteStream::DoneHandler handler);

  ByteStream::executor_type executor() override { return tcp_.get_executor(); }
  void read_some(std::vector<boost::asio::mutable_buffer> buffers, ByteStream::IoHandler handler) override;
  void write_some(std::vector<boost::asio::const_buffer> buffers, ByteStream::IoHandler handler) override;
  // The TLS closure alert, then TCP's own closing.
  void teardown(boost::beast::role_type role, ByteStream::DoneHandler handler) override;
  void close() override;

private:
  boost::beast::tcp_stream tcp_;
  std::shared_ptr<const TlsConfig> config_;
  gnutls_session_t session_ = nullptr;
  std::string host_;  // kept for the verification, which reads it during the handshake
};

}  // namespace marn::rendezvous

#pragma once
// One QUIC connection with mutual TLS 1.3. Handles are cheap copies of one
// shared connection; every operation runs on the endpoint's executor, except `close`,
// which may be called from any thread.
#include <boost/asio/awaitable.hpp>

#include "daemon/quic/stream.h"
#include "daemon/quic/types.h"

namespace marn::quic {

namespace detail {
struct ConnImpl;
}

class Connection {
public:
  Connection() = default;
  explicit Connection(std::shared_ptr<detail::ConnImpl> impl);

  bool valid() const { return impl_ != nullptr; }
  bool is_server() const;
  SocketAddress remote_address() const;
  // The address the connection is reached at: for an accepted connection on a
  // wildcard socket, the destination of the peer's packets, which replies leave from.
  SocketAddress local_address() const;

  // The peer's end-entity certificate (DER), known once the handshake completed.
  std::optional<std::vector<std::uint8_t>> peer_certificate() const;
  // The Ed25519 key of that certificate.
  std::optional<DeviceId> peer_device_id() const;
  // TLS keying-material exporter (RFC 5705 / RFC 8446 section 7.5).
  std::optional<std::vector<std::uint8_t>> export_keying_material(std::string_view label,
                                                                  std::span<const std::uint8_t> context,
                                                                  std::size_t length) const;

  // Waits for another bidirectional or unidirectional stream credit, then opens one.
  boost::asio::awaitable<Result<Stream, CloseInfo>> open_bidi();
  boost::asio::awaitable<Result<Stream, CloseInfo>> open_uni();
  // The peer's streams in the order of their ids: a stream whose first frame was lost is
  // waited for, one reset before it carried anything is passed over (and after very many
  // of those, a gap is given up). An accept cancelled while it waits takes no stream.
  // Two waits that may both be ready at once (two accepts, an accept and a read) must not
  // be raced against each other: a branch that loses the race may already have taken its
  // stream, which is then lost. Hold such results in tasks of their own instead.
  boost::asio::awaitable<Result<Stream, CloseInfo>> accept_bidi();
  boost::asio::awaitable<Result<Stream, CloseInfo>> accept_uni();

  // An incoming connection held to the endpoint's admission window gets the full windows
  // of its transport settings (once), and its peer `one_way_streams` more unidirectional
  // streams to open: no more than the transport's number open at once, each further one as
  // an earlier one ends, and no more in all, so that streams nobody reads cannot hold
  // memory. Nothing for other connections, whose peers open as many as they like.
  void open_windows(std::uint64_t one_way_streams);
  // What this side may still send over the connection, and unidirectional streams it may
  // still open, as the peer's flow control allows now.
  std::uint64_t send_credit() const;
  std::uint64_t uni_streams_left() const;

  // Closes with an application code and reason (CONNECTION_CLOSE 0x1d): at once on the
  // endpoint's executor, else as soon as it runs.
  void close(std::uint64_t code, std::string_view reason);
  // Why the connection ended, once it did.
  std::optional<CloseInfo> close_info() const;
  // Waits until the connection ended and returns why.
  boost::asio::awaitable<CloseInfo> closed();

private:
  std::shared_ptr<detail::ConnImpl> impl_;
};

}  // namespace marn::quic

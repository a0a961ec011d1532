#pragma once
// Value types of the QUIC layer: addresses, identities, settings, and the ways a
// connection or a stream can fail. Nothing here pulls in ngtcp2, GnuTLS or Asio.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "daemon/base/expected.h"

namespace marn::quic {

// A device's Ed25519 public key.
using DeviceId = std::array<std::uint8_t, 32>;

template <class T, class E>
using Result = Expected<T, E>;

// A socket address of either family, as the socket API takes it.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t len = 0;

  static std::optional<SocketAddress> parse(std::string_view ip, std::uint16_t port);
  static SocketAddress from(const sockaddr* addr, socklen_t addr_len);
  const sockaddr* data() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* data() { return reinterpret_cast<sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
  std::uint16_t port() const;
  // ::ffff:a.b.c.d becomes a.b.c.d with the same port; every other address is kept.
  SocketAddress canonical() const;
  // a.b.c.d becomes ::ffff:a.b.c.d, for sending from an IPv6 socket.
  SocketAddress v4_mapped() const;
  std::string to_string() const;
  bool operator==(const SocketAddress& other) const;
};

// The device identity the endpoint presents on both sides of every handshake.
class Credentials {
public:
  // The usual form: an Ed25519 key (its 32-byte seed and public key) and the
  // self-signed certificate that carries the public key.
  static Credentials ed25519(std::span<const std::uint8_t, 32> seed, const DeviceId& public_key,
                             std::vector<std::uint8_t> certificate_der);
  // Any certificate chain and private key in PEM; used to stand in for foreign peers.
  static Credentials from_pem(std::string chain_pem, std::string key_pem);
  // No certificate at all; a server refuses such a client.
  static Credentials none();

  Credentials(const Credentials& other);
  Credentials& operator=(const Credentials& other);
  Credentials(Credentials&& other) noexcept;
  Credentials& operator=(Credentials&& other) noexcept;
  ~Credentials();

  bool is_ed25519() const { return !anonymous_ && pem_chain_.empty(); }
  bool anonymous() const { return anonymous_; }
  const std::array<std::uint8_t, 32>& seed() const { return seed_; }
  const DeviceId& public_key() const { return public_key_; }
  const std::vector<std::uint8_t>& certificate_der() const { return certificate_; }
  const std::string& chain_pem() const { return pem_chain_; }
  const std::string& key_pem() const { return pem_key_; }

private:
  Credentials() = default;
  void wipe();
  std::array<std::uint8_t, 32> seed_{};
  DeviceId public_key_{};
  std::vector<std::uint8_t> certificate_;
  std::string pem_chain_;
  std::string pem_key_;
  bool anonymous_ = false;
};

// Where a dial learns which identity answered in place of the expected one.
class SeenSlot {
public:
  void store(const DeviceId& id) {
    std::lock_guard lock(mutex_);
    id_ = id;
  }
  std::optional<DeviceId> load() const {
    std::lock_guard lock(mutex_);
    return id_;
  }

private:
  // Shared by the endpoint's thread (the certificate check) and the dialer's, one in the daemon.
  mutable std::mutex mutex_;
  std::optional<DeviceId> id_;
};

// Transport settings; tests shorten the timeouts.
struct TransportSettings {
  std::uint64_t max_streams_bidi = 4;
  std::uint64_t max_streams_uni = 16;
  std::chrono::milliseconds idle_timeout{30'000};
  std::chrono::milliseconds keep_alive{5'000};
  std::uint64_t stream_window = 8 * 1024 * 1024;
  std::uint64_t connection_window = 16 * 1024 * 1024;
  std::uint64_t send_window = 16 * 1024 * 1024;
  std::chrono::milliseconds initial_rtt{333};
  std::chrono::milliseconds handshake_timeout{8'000};
  std::uint64_t max_udp_payload = 8952;
};

TransportSettings transport();

// Why a connection ended or never came about.
enum class CloseKind : std::uint8_t {
  peer_application,   // the peer closed with an application code and reason
  peer_transport,     // the peer closed with a transport error
  transport_error,    // this side detected a transport or TLS error
  idle_timeout,       // the peer stopped answering
  handshake_timeout,  // the handshake did not complete in time
  local,              // closed here
  stateless_reset,
  version_mismatch,
  cids_exhausted,
};

struct CloseInfo {
  CloseKind kind = CloseKind::local;
  std::uint64_t code = 0;        // application or transport error code
  std::uint64_t frame_type = 0;  // the frame a transport error names, or 0
  std::string reason;            // application reason, or the transport error's reason
  // This side's certificate check rejected the peer's certificate (bad encoding or
  // an identity other than the expected one); general refusals leave it false.
  bool certificate_rejected = false;

  // The transport error as text: its name, " in " and the frame, ": " and the reason.
  std::string description() const;
};

enum class StreamErrorKind : std::uint8_t {
  reset_by_peer,    // RESET_STREAM with `code`
  stopped_by_peer,  // STOP_SENDING with `code`
  connection,       // the connection ended: `connection`
  closed,           // the half was already reset, stopped or finished here
};

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::closed;
  std::uint64_t code = 0;
  CloseInfo connection;
  std::string text;
};

// Endpoint options.
struct EndpointConfig {
  TransportSettings transport = quic::transport();
  // Incoming attempts in handshake or waiting in the accept queue; more are refused at once.
  std::size_t max_pending = 64;
  // Of those, attempts from one source (an IPv4 address or an IPv6 /64, any port), so that
  // one host cannot keep every place taken with attempts it abandons after the Retry.
  std::size_t max_pending_per_source = 8;
  // When set, the peer of an incoming connection may send only this many bytes, on one
  // bidirectional stream and no unidirectional one, until the application opens the
  // connection's windows (Connection::open_windows): an unknown peer cannot fill memory.
  std::optional<std::uint64_t> admission_window;
  // Answer first attempts with a Retry to validate the client's address.
  bool validate_address = true;
  // Asked for every validated new attempt; false refuses it without a handshake.
  std::function<bool(const SocketAddress& remote)> admit;
  // Test seam: return true to drop a datagram (loss injection). `outgoing` tells the direction.
  std::function<bool(bool outgoing, std::span<const std::uint8_t> datagram)> drop;
  bool segmentation_offload = true;
  // Coalesced receiving (UDP GRO) from the start. On the first such socket of the system the
  // kernel patches its own code, milliseconds on a virtual machine; a program that must answer
  // quickly at start turns it on later with Endpoint::enable_receive_offload().
  bool receive_offload = true;
  // Threads that protect (encrypt) the endpoint's outgoing 1-RTT packets and send them, a
  // whole flush at a time, so that the event loop only builds them; with none the loop
  // protects and sends its own packets. None by default: a sealing thread halves the sending
  // loop's CPU, but the receiving loop, which opens every packet on its own, sets the pace of
  // one transfer, and a 1 GiB send was no faster.
  std::size_t seal_threads = 0;
  // Test seam: when set, each connection starts a key update after about every this many
  // stream bytes sent (ngtcp2 allows one only after the previous one was confirmed), and
  // calls `key_update_started` for each one begun.
  std::uint64_t key_update_bytes = 0;
  std::function<void()> key_update_started;
};

struct DialOptions {
  std::optional<DeviceId> expected;
  std::shared_ptr<SeenSlot> seen;
};

}  // namespace marn::quic

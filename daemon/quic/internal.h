#pragma once
// The layer's own state behind the public handles. Included only by the layer's
// .cpp files: it is the one place that names ngtcp2, GnuTLS and Asio types.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "daemon/quic/types.h"

namespace marn::quic::detail {

namespace asio = boost::asio;

ngtcp2_tstamp now_ns();

// Wakes every waiter. Wake-ups are always posted, so no caller resumes inside
// an ngtcp2 callback. Waiters re-check their condition in a loop.
class Notify {
public:
  explicit Notify(const asio::any_io_executor& ex);
  void notify() { timer_.cancel(); }
  // False when the waiting coroutine was cancelled.
  asio::awaitable<bool> wait();

private:
  asio::steady_timer timer_;
};

// TLS material shared by every session of one endpoint.
class TlsContext {
public:
  static Result<std::unique_ptr<TlsContext>, std::string> create(const Credentials& identity);
  ~TlsContext();
  gnutls_certificate_credentials_t credentials() const { return cred_; }

private:
  TlsContext() = default;
  gnutls_certificate_credentials_t cred_ = nullptr;
};

struct ConnImpl;
struct EndpointImpl;

struct StreamImpl {
  StreamImpl(std::shared_ptr<ConnImpl> c, std::int64_t stream_id, const asio::any_io_executor& ex);

  std::shared_ptr<ConnImpl> conn;
  std::int64_t id;
  bool bidi;
  bool local;
  bool can_send;
  bool can_recv;

  // Receiving half.
  std::deque<std::vector<std::uint8_t>> rx;
  std::size_t rx_front_offset = 0;
  bool rx_fin = false;
  std::optional<std::uint64_t> rx_reset_code;
  bool rx_stopped = false;
  Notify rx_notify;

  // Sending half: chunks stay until acknowledged, since ngtcp2 keeps pointers to them.
  std::deque<std::vector<std::uint8_t>> tx;
  std::size_t tx_acked_in_front = 0;  // acknowledged bytes of tx.front()
  std::size_t tx_cursor_chunk = 0;    // first unsent byte: chunk index ...
  std::size_t tx_cursor_offset = 0;   // ... and offset in it
  std::uint64_t tx_unsent = 0;
  std::uint64_t tx_held = 0;  // unsent plus unacknowledged
  bool fin_requested = false;
  bool fin_sent = false;
  bool local_reset = false;
  bool write_shut = false;  // the peer's STOP_SENDING answered by ngtcp2
  std::optional<std::uint64_t> stop_code;
  bool in_active = false;
  bool blocked = false;
  bool closed = false;
  std::uint64_t rx_buffered = 0;

  bool has_pending_send() const { return !closed && !local_reset && !write_shut && (tx_unsent > 0 || (fin_requested && !fin_sent)); }
  void wake_senders();
  std::size_t fill_vec(ngtcp2_vec* vec, std::size_t max, std::size_t budget, bool& covers_all) const;
  void consume(std::size_t n);
  void on_acked(std::uint64_t n);
};

enum class ConnState : std::uint8_t { handshaking, open, closing, draining, closed };

enum class VerifyFailure : std::uint8_t { none, certificate, general };

struct ConnImpl : std::enable_shared_from_this<ConnImpl> {
  ConnImpl(std::shared_ptr<EndpointImpl> endpoint, bool server, const SocketAddress& remote_address);
  ~ConnImpl();

  std::shared_ptr<EndpointImpl> ep;
  bool server;
  SocketAddress remote;
  // The address the peer reached; replies leave from it on a wildcard socket.
  SocketAddress local;
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  ngtcp2_crypto_conn_ref conn_ref{};
  ngtcp2_path_storage ps{};
  asio::steady_timer timer;
  ngtcp2_tstamp armed_expiry = UINT64_MAX;
  ngtcp2_tstamp last_posted_expiry = UINT64_MAX;
  bool expiry_posted = false;
  ngtcp2_duration period_step = 0;
  int period_steps_left = 0;

  ConnState state = ConnState::handshaking;
  bool confirmed = false;
  bool counted_pending = false;
  bool got_stateless_reset = false;
  std::optional<CloseInfo> close_info;
  Notify state_notify;  // handshake, close and stream credit

  // Peer verification.
  std::optional<DeviceId> expected;
  std::shared_ptr<SeenSlot> seen;
  VerifyFailure verify_failure = VerifyFailure::none;
  std::string verify_text;

  std::unordered_map<std::int64_t, std::shared_ptr<StreamImpl>> streams;
  std::deque<std::shared_ptr<StreamImpl>> incoming_bidi;
  std::deque<std::shared_ptr<StreamImpl>> incoming_uni;
  std::deque<std::shared_ptr<StreamImpl>> active;
  std::vector<std::shared_ptr<StreamImpl>> blocked;
  std::uint64_t send_held = 0;
  Notify send_notify;

  std::vector<std::string> scids;
  std::vector<std::uint8_t> close_packet;
  std::uint64_t close_packets_answered = 0;
  std::vector<std::uint8_t> txbuf;
  std::vector<std::uint8_t> pending_tx;
  std::size_t pending_gso = 0;
  bool flush_scheduled = false;
  bool waiting_writable = false;

  // Set-up; false on failure.
  bool init_client(const DialOptions& options);
  bool init_server(const ngtcp2_pkt_hd& hd, const ngtcp2_cid* odcid, const SocketAddress& local);
  bool init_tls();

  void on_datagram(const SocketAddress& from, const std::uint8_t* data, std::size_t len);
  // Sends towards the peer from the path's local address.
  int send_out(const std::uint8_t* data, std::size_t len, std::size_t segment);
  void schedule_flush();
  void flush();
  void arm_timer();
  void on_timer();
  void close_local(std::uint64_t code, std::string_view reason);
  // Sends one CONNECTION_CLOSE and ends at once, without a closing period.
  void abort(std::uint64_t code);
  // Ends the connection after a failed ngtcp2 call with `liberr`.
  void fail(int liberr);
  // A CONNECTION_CLOSE for `ccerr` written into txbuf: its length, 0 when none was made.
  std::size_t write_close(const ngtcp2_connection_close_error& ccerr);
  // Sends the close, kept to answer the peer with during the closing period, and starts it.
  void enter_closing(const ngtcp2_connection_close_error& ccerr);
  void enter_draining();
  void start_period(ConnState next);
  void on_period_step();
  void terminate();
  void finish(CloseInfo info);
  void stream_added(const std::shared_ptr<StreamImpl>& s);
  void make_active(const std::shared_ptr<StreamImpl>& s);
  bool send_pending();
  bool alive() const { return state == ConnState::handshaking || state == ConnState::open; }
  std::shared_ptr<StreamImpl> adopt_stream(std::int64_t id);
};

struct SideQueueImpl;

struct EndpointImpl : std::enable_shared_from_this<EndpointImpl> {
  EndpointImpl(const asio::any_io_executor& ex, int fd);
  ~EndpointImpl();

  asio::any_io_executor executor;
  asio::posix::stream_descriptor socket;
  SocketAddress local;
  bool ipv6 = false;
  EndpointConfig config;
  std::unique_ptr<TlsContext> tls;
  std::array<std::uint8_t, 32> secret{};
  bool gso = true;
  // A wildcard socket asks for each packet's destination and sends from it.
  bool pktinfo = false;

  std::unordered_map<std::string, std::shared_ptr<ConnImpl>> cids;
  std::unordered_set<std::shared_ptr<ConnImpl>> conns;
  std::deque<std::shared_ptr<ConnImpl>> accept_queue;
  std::size_t pending = 0;
  bool closing = false;
  bool stopped = false;
  Notify accept_notify;
  Notify idle_notify;
  std::shared_ptr<SideQueueImpl> side;

  std::vector<std::weak_ptr<ConnImpl>> blocked_writers;
  bool waiting_writable = false;
  std::vector<std::shared_ptr<ConnImpl>> dirty;
  // When the datagram being dispatched was read; 0 outside the receive loop.
  ngtcp2_tstamp rx_time = 0;

  void start();
  asio::awaitable<void> receive_loop();
  void on_datagram(const std::uint8_t* data, std::size_t len, const SocketAddress& from, const SocketAddress& to);
  void on_new_attempt(const std::uint8_t* data, std::size_t len, const SocketAddress& from, const SocketAddress& to);
  void on_unknown_short(const std::uint8_t* data, std::size_t len, const ngtcp2_version_cid& vc,
                        const SocketAddress& from, const SocketAddress& to);
  void send_retry(const ngtcp2_pkt_hd& hd, const SocketAddress& to, const SocketAddress& from);
  void send_refusal(const ngtcp2_pkt_hd& hd, const SocketAddress& to, const SocketAddress& from);
  // 0, EAGAIN or another errno. `from` picks the source address on a wildcard socket.
  int send(const SocketAddress& to, const std::uint8_t* data, std::size_t len, std::size_t segment,
           const SocketAddress* from = nullptr);
  int send_msg(const SocketAddress& to, const std::uint8_t* data, std::size_t len, std::size_t segment,
               const SocketAddress* from);
  void wait_writable(const std::shared_ptr<ConnImpl>& c);
  void add_cid(const ngtcp2_cid& cid, const std::shared_ptr<ConnImpl>& c);
  void remove_cid(const std::string& key);
  void connection_ended(const std::shared_ptr<ConnImpl>& c);
  void queue_accept(const std::shared_ptr<ConnImpl>& c);
  void shutdown_socket();
  // The last public handle went away: end every connection now and release the
  // socket, so that no connection keeps the endpoint (and itself) alive.
  void abandon();
  SocketAddress to_wire(const SocketAddress& a) const;
};

std::string cid_key(const std::uint8_t* data, std::size_t len);
bool alpn_selected(gnutls_session_t session);
std::string tls_alert_text(std::uint8_t alert);
constexpr std::size_t kCidLength = 18;
inline std::string cid_key(const ngtcp2_cid& cid) { return cid_key(cid.data, cid.datalen); }

void side_publish(SideQueueImpl& q, std::span<const std::uint8_t> bytes, const SocketAddress& from);
bool side_has_receivers(const SideQueueImpl& q);
std::shared_ptr<SideQueueImpl> make_side_queue(const asio::any_io_executor& ex);
void side_close(SideQueueImpl& q);

}  // namespace marn::quic::detail

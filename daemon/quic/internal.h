#pragma once
// The layer's own state behind the public handles. Included only by the layer's
// .cpp files: it is the one place that names ngtcp2, GnuTLS and Asio types.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "daemon/async/notify.h"
#include "daemon/async/task.h"
#include "daemon/platform/tls_libraries.h"
#include "daemon/quic/loss_guard.h"
#include "daemon/quic/path_mtu.h"
#include "daemon/quic/types.h"

namespace marn::quic::detail {

namespace asio = boost::asio;

ngtcp2_tstamp now_ns();

// Connection ids, tokens and nonces; a failing random source would make them
// predictable, so it ends the process.
void random_fill(std::uint8_t* dest, std::size_t len);

// Waits for the next notify_all() of `n`; false when the waiting coroutine was
// cancelled. Wake-ups are posted, so no waiter resumes inside an ngtcp2 callback;
// waiters re-check their condition in a loop.
asio::awaitable<bool> notified(const async::Notify& n);
// The same for a wake-up after `ticket` was taken.
asio::awaitable<bool> notified(const async::Notify& n, async::Notify::Ticket ticket);

// A handle for the public classes that runs `OnLast` on the object when the last
// copy goes, while the layer's own references keep the object itself.
template <class T, void (T::*OnLast)()>
std::shared_ptr<T> public_handle(std::shared_ptr<T> impl) {
  struct Owner {
    explicit Owner(std::shared_ptr<T> object) : impl(std::move(object)) {}
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    ~Owner() { (impl.get()->*OnLast)(); }
    std::shared_ptr<T> impl;
  };
  auto owner = std::make_shared<Owner>(std::move(impl));
  return std::shared_ptr<T>(owner, owner->impl.get());
}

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

// What a stream may always hold, however full the connection's send window is.
constexpr std::uint64_t kSmallHold = 64 * 1024;

// What one stream may hold, queued or unacknowledged: a window in flight and half a
// window ahead, so a stream the peer does not read leaves the rest of the connection's
// send window to the others. Acknowledgements make room, so writers refill steadily.
inline std::uint64_t stream_hold_limit(std::uint64_t stream_window) { return stream_window + stream_window / 2; }

// Received stream data is kept in blocks of at least this size, so small packets share one;
// an endpoint keeps this many emptied blocks to fill again.
constexpr std::size_t kRxBlockBytes = 64 * 1024;
constexpr std::size_t kRxSpareBlocks = 64;

struct StreamImpl {
  StreamImpl(std::shared_ptr<ConnImpl> c, std::int64_t stream_id);

  std::shared_ptr<ConnImpl> conn;
  std::int64_t id;
  bool bidi;
  bool local;     // opened by this side
  bool can_send;  // this side has a sending half
  bool can_recv;  // this side has a receiving half

  // Receiving half: what arrived and the application has not read yet.
  std::deque<std::vector<std::uint8_t>> rx;
  std::size_t rx_front_offset = 0;  // bytes of rx.front() already read
  std::uint64_t rx_buffered = 0;    // bytes in rx, still counted against the peer's credit
  bool rx_fin = false;
  std::optional<std::uint64_t> rx_reset_code;
  bool rx_stopped = false;    // STOP_SENDING sent from here
  bool rx_abandoned = false;  // every handle is gone: arriving data is dropped and credited
  bool rx_interrupted = false;  // reads end at once, without the data
  async::Notify rx_notify;
  // A reader waits on rx_notify. Arriving data notifies only then: a notify takes a
  // lock, and a transfer brings hundreds of thousands of packets.
  bool rx_waiting = false;
  // The buffer of a reader that waits with nothing queued: arriving bytes land in it
  // directly, instead of in a block the read copies out again. Landed bytes stay counted in
  // rx_buffered until the read returns them.
  std::span<std::uint8_t> rx_target;
  std::size_t rx_landed = 0;

  // Sending half: chunks stay until acknowledged, since ngtcp2 keeps pointers to them.
  std::deque<std::vector<std::uint8_t>> tx;
  std::size_t tx_acked_in_front = 0;                  // acknowledged bytes of tx.front()
  std::size_t tx_cursor_chunk = 0;                    // first unsent byte: chunk index ...
  std::size_t tx_cursor_offset = 0;                   // ... and offset in it
  std::vector<std::vector<std::uint8_t>> tx_retired;  // sent before a reset or stop
  std::uint64_t tx_unsent = 0;
  std::uint64_t tx_held = 0;  // unsent plus unacknowledged
  bool fin_requested = false;
  bool fin_sent = false;
  bool local_reset = false;
  bool write_shut = false;  // the peer's STOP_SENDING answered by ngtcp2
  std::optional<std::uint64_t> stop_code;
  bool in_active = false;  // queued in ConnImpl::active
  bool blocked = false;    // parked in ConnImpl::blocked until flow-control credit arrives
  bool closed = false;     // ngtcp2 closed the stream
  // A stream of the peer's that the application took from the accept queue.
  bool accepted = false;
  bool place_released = false;  // the peer got its stream credit back

  bool has_pending_send() const {
    return !closed && !local_reset && !write_shut && (tx_unsent > 0 || (fin_requested && !fin_sent));
  }
  void wake_senders();
  // Takes bytes ngtcp2 delivered in order: into a waiting reader's buffer while it has room,
  // the rest into the blocks.
  void received(const std::uint8_t* data, std::size_t len);
  // Data arrived: wakes a waiting reader once, not once per packet.
  void data_arrived();
  // The bytes that landed in the reader's buffer, which stops taking more.
  std::size_t end_landing();
  // Bytes landed in a read that does not return them go back in front of the blocks.
  void unland(std::span<const std::uint8_t> landed);
  std::size_t fill_vec(ngtcp2_vec* vec, std::size_t max, std::size_t budget, bool& covers_all) const;
  void consume(std::size_t n);
  // Frees acknowledged bytes; the count it took (none after release_send).
  std::uint64_t on_acked(std::uint64_t n);
  // Gives back the room of every queued and unacknowledged byte after a reset, a stop
  // or the close. The bytes already sent stay in tx_retired until the stream closes:
  // ngtcp2 keeps pointers to them and may send them again after a reset.
  void release_send();
  // Returns the credit of every buffered byte and drops them.
  void release_received();
  // Every handle is gone: nobody will read what arrives.
  void abandon_receiving();
};

// The peer's streams of one kind that wait for the application, handed out in the order
// of their ids: a stream whose first frame was lost arrives after later ones.
struct IncomingStreams {
  std::int64_t next = 0;  // the id handed out next
  std::map<std::int64_t, std::shared_ptr<StreamImpl>> waiting;
  // Ids from `next` on that will never be streams here: their first frame was a reset.
  std::set<std::int64_t> gone;

  void add(const std::shared_ptr<StreamImpl>& s) { waiting.emplace(s->id, s); }
  void mark_gone(std::int64_t id);
  // The stream with id `next` once it arrived (or one below it, after a gap was given up).
  std::shared_ptr<StreamImpl> take();
  void clear();

private:
  void skip_gone();
};

// Packets of one sendmsg with UDP_SEGMENT: equal sizes, only the last may be shorter.
struct GsoBatch {
  std::size_t bytes = 0;
  std::size_t packets = 0;
  std::size_t segment = 0;
};

// A 1-RTT packet that ngtcp2 wrote unprotected, with what its encrypt and header-mask
// calls were given: the keys current when it was built, its nonce and where its parts lie
// in the batch.
struct PacketSeal {
  std::size_t start = 0;  // the header, which is the associated data
  std::size_t header_len = 0;
  std::size_t payload_len = 0;  // without the tag that follows it
  std::size_t sample = 0;       // the header-protection sample
  ngtcp2_crypto_aead aead{};
  ngtcp2_crypto_aead_ctx aead_ctx{};
  ngtcp2_crypto_cipher hp{};
  ngtcp2_crypto_cipher_ctx hp_ctx{};
  std::array<std::uint8_t, 16> nonce{};
  std::size_t nonce_len = 0;
};

// One send's worth of packets on its way out: built on the event loop, then protected
// and sent there or on a sealing thread.
struct TxBatch {
  std::vector<std::uint8_t> buf;
  GsoBatch shape;
  std::vector<PacketSeal> seals;

  void reset();
  // Moves the last `len` bytes (one packet just written) with their seals to the empty `to`.
  void move_last_packet(TxBatch& to, std::size_t len);
};

// Protects every packet recorded in `b` (AEAD, then header protection); false when the
// crypto library fails.
bool seal_batch(TxBatch& b);

// The batches of one flush, in order. A flush goes to a sealing thread whole, which seals
// and sends it, so the loop wakes a thread once per flush rather than twice per batch.
struct TxFlush {
  std::vector<std::unique_ptr<TxBatch>> batches;
  std::size_t sent = 0;    // batches on the wire; the loop sends the rest
  bool send_away = false;  // the sealing thread may send, not only seal
  bool failed = false;     // the crypto library refused a packet
  // Set last by whoever sealed the flush: then the loop owns it again.
  std::atomic<bool> done{false};

  std::size_t packets() const;
};

// What a connection and its sealing thread share, under `mutex`.
struct SealLane {
  std::mutex mutex;
  std::condition_variable settled;  // `away` fell to 0
  std::size_t away = 0;             // flushes handed to a sealing thread and not done
  bool wants_room = false;          // the loop stopped building with every flush out
  bool ended = false;               // the connection is ending: no wake-ups for its loop
  // A sealing thread found the socket full or failing: later flushes are only sealed, and
  // the loop sends them in order behind the rest.
  std::atomic<bool> sends_halted{false};
};

// The encrypt and header-mask callbacks. While a recording is open on this thread they
// leave 1-RTT packets as they are (with a zero mask) and note them in the batch; Initial
// and Handshake packets, and every packet outside a recording, are protected at once.
int encrypt_or_record(std::uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* aead_ctx,
                      const std::uint8_t* plaintext, std::size_t plaintextlen, const std::uint8_t* nonce,
                      std::size_t noncelen, const std::uint8_t* aad, std::size_t aadlen);
int hp_mask_or_record(std::uint8_t* dest, const ngtcp2_crypto_cipher* hp, const ngtcp2_crypto_cipher_ctx* hp_ctx,
                      const std::uint8_t* sample);

// Records the 1-RTT packets ngtcp2 writes into `batch` while it lives (on this thread);
// none with no batch.
class SealRecording {
public:
  explicit SealRecording(TxBatch* batch);
  ~SealRecording();
  SealRecording(const SealRecording&) = delete;
  SealRecording& operator=(const SealRecording&) = delete;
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
  ngtcp2_crypto_conn_ref conn_ref{};  // how the TLS callbacks find this connection
  ngtcp2_path_storage ps{};           // local and remote address, as ngtcp2 takes them
  // ngtcp2's expiry timer, then the steps of the closing or draining period.
  asio::steady_timer timer;
  ngtcp2_tstamp armed_expiry = UINT64_MAX;        // what `timer` waits for now
  ngtcp2_tstamp last_posted_expiry = UINT64_MAX;  // an expiry already run as a post
  bool expiry_posted = false;
  ngtcp2_duration period_step = 0;  // one PTO of the closing or draining period
  int period_steps_left = 0;

  ConnState state = ConnState::handshaking;
  bool confirmed = false;
  // An accepted attempt still counted against the endpoint's waiting places.
  bool counted_pending = false;
  bool got_stateless_reset = false;
  // Incoming, with only the admission window granted so far.
  bool windows_held = false;
  // The peer's unidirectional streams: credit handed out whose stream has not ended yet (used
  // or not), and how many it may still open beyond that; none: as many as it likes, each
  // stream's end giving its credit back.
  std::uint64_t one_way_credit = 0;
  std::optional<std::uint64_t> one_way_left;
  // Stream bytes received: a connection that held many hands the freed pages back at its end.
  std::uint64_t rx_total = 0;
  std::optional<CloseInfo> close_info;
  async::Notify state_notify;  // handshake, close, new streams and stream credit

  // Peer verification.
  std::optional<DeviceId> expected;
  std::shared_ptr<SeenSlot> seen;
  VerifyFailure verify_failure = VerifyFailure::none;
  std::string verify_text;

  std::unordered_map<std::int64_t, std::shared_ptr<StreamImpl>> streams;
  // The peer's streams the application has not accepted yet.
  IncomingStreams incoming_bidi;
  IncomingStreams incoming_uni;
  // Streams with data or a FIN to send, served round robin.
  std::deque<std::shared_ptr<StreamImpl>> active;
  // Streams out of flow-control credit; looked at again on every flush.
  std::vector<std::shared_ptr<StreamImpl>> blocked;
  std::uint64_t send_held = 0;  // tx_held over all streams, against the send window
  // Stream bytes sent, and those of them acknowledged or given up with their stream: how
  // the datagram size search sees whether packets get through.
  std::uint64_t stream_sent = 0;
  std::uint64_t stream_settled = 0;
  PathMtu path_mtu;
  LossGuard loss_guard;
  LossGuard::Written written;  // every packet, for the guard
  // Bytes in flight as of the packet being written, while the guard holds new data back.
  std::uint64_t guarded_in_flight = 0;
  // Large buffers the peer acknowledged, kept for a writer to fill again (Stream::reclaim).
  std::vector<std::vector<std::uint8_t>> spare;
  async::Notify send_notify;    // acknowledgements and stream ends: room to write

  // Our connection ids, to remove from the endpoint's map at the end.
  std::vector<std::string> scids;
  // The CONNECTION_CLOSE sent, repeated to the peer during the closing period.
  std::vector<std::uint8_t> close_packet;
  std::uint64_t close_packets_answered = 0;
  std::vector<std::uint8_t> txbuf;  // a CONNECTION_CLOSE being written
  // Flushes built and not all sent yet, in their order: being sealed, or one the socket
  // refused with EAGAIN, sent first once it is writable.
  std::deque<std::unique_ptr<TxFlush>> outq;
  std::vector<std::unique_ptr<TxBatch>> spare_batches;
  std::vector<std::unique_ptr<TxFlush>> spare_flushes;
  // Where this connection's flushes are sealed, one at a time and in order: a GnuTLS cipher
  // handle is not for two threads at once. None when the endpoint seals on its loop.
  std::optional<asio::strand<asio::thread_pool::executor_type>> sealing;
  SealLane lane;
  // Keys ngtcp2 dropped (a key update's old ones among them), freed once no batch is out.
  std::vector<ngtcp2_crypto_aead_ctx> retired_keys;
  std::uint64_t next_key_update = 0;  // stream bytes sent (the key update test seam)
  bool flush_scheduled = false;
  // With nothing of its own to send (a receiver), what it owes the peer (acknowledgements,
  // credit) waits for `gather` to fire, or goes with the next flush, so that it leaves in one
  // packet rather than one per file taken.
  asio::steady_timer gather;
  bool gathering = false;     // something waits for `gather`
  bool gather_armed = false;  // `gather` has a wait pending
  bool waiting_writable = false;

  // Set-up; false on failure.
  bool init_client(const DialOptions& options);
  bool init_server(const ngtcp2_pkt_hd& hd, const ngtcp2_cid* odcid, const SocketAddress& local);
  bool init_tls();

  void on_datagram(const SocketAddress& from, const std::uint8_t* data, std::size_t len);
  // Sends towards the peer from the path's local address.
  int send_out(const std::uint8_t* data, std::size_t len, std::size_t segment);
  void schedule_flush();
  // Whether what the connection owes the peer waits for `gather`: nothing of its own is held.
  bool gathers() const;
  // The write path: everything ngtcp2 and the streams have to send, in GSO batches.
  void flush();
  // Moves the datagram size search on, once the handshake completed.
  void search_path_mtu(ngtcp2_tstamp now);
  void unblock_streams();
  // The stream at the front of the round robin, or none.
  StreamImpl* next_stream();
  // One packet behind the others of `batch` (at most `max` bytes) with data of the next
  // streams; its length, 0 when nothing is left to send, negative once the connection failed.
  ngtcp2_ssize write_packet(TxBatch& batch, std::size_t max, ngtcp2_tstamp ts);
  // After ngtcp2 took `ndatalen` bytes of `s`: the stream goes behind the others.
  void stream_written(StreamImpl* s, ngtcp2_ssize ndatalen, bool fin);
  // A writev_stream error for the stream `s`: 0 when handled and writing may go on,
  // else the error that ends the connection.
  int on_stream_write_error(StreamImpl* s, int error);
  // Writes packets into batches until nothing is left or the burst is done, and hands them
  // on as one flush; false once the connection failed or the socket is full.
  bool write_batches(ngtcp2_tstamp ts);
  // Adds a batch just completed to `f`. Without sealing threads it goes out at once, as the
  // peer reads it while the next one is built; false when the socket is full or the
  // connection failed.
  bool batch_written(std::unique_ptr<TxFlush>& f, std::unique_ptr<TxBatch> b);
  std::unique_ptr<TxBatch> take_batch();
  std::unique_ptr<TxFlush> take_flush();
  void recycle(std::unique_ptr<TxFlush> f);
  // True when a flush may be built now: fewer than two are out (one sealed while the next is
  // built). Else a sealing thread wakes the loop once it returns one.
  bool has_room();
  // Hands the flush on: to a sealing thread, or sealed here when it is small and nothing of
  // this connection is out, or when there are no sealing threads.
  void hand_over(std::unique_ptr<TxFlush> f);
  // On a sealing thread: seals `f` and, when it may, sends it.
  void seal_away(TxFlush& f);
  // Sends what is left of the done flushes at the front of outq; false when the socket
  // is full or the connection failed.
  bool send_sealed();
  // Waits until no flush is with a sealing thread; with `ending`, none wakes the loop after.
  void wait_sealed(bool ending);
  // Waits for every flush still being sealed, then sends what the socket takes and drops
  // the rest: the connection writes a close with the same keys next.
  void settle_batches();
  void free_retired_keys();
  void arm_timer();
  void on_timer();
  void close_local(std::uint64_t code, std::string_view reason);
  void open_windows(std::uint64_t one_way_streams);
  // Hands out unidirectional stream credit up to the transport's number open at once, within
  // one_way_left; whether any was.
  bool grant_one_way();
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
  bool alive() const { return state == ConnState::handshaking || state == ConnState::open; }
  std::shared_ptr<StreamImpl> adopt_stream(std::int64_t id);
  // The application took `s` from the accept queue.
  void stream_accepted(StreamImpl& s);
  // Gives the place of the peer's stream `s` back to the peer once the stream ended
  // and the application took it; `s` may be gone afterwards.
  void release_place(StreamImpl& s);
};

struct SideQueueImpl;

struct EndpointImpl : std::enable_shared_from_this<EndpointImpl> {
  EndpointImpl(const asio::any_io_executor& ex, int fd);
  ~EndpointImpl();

  asio::any_io_executor executor;
  asio::posix::stream_descriptor socket;
  SocketAddress local;
  bool ipv6 = false;  // an IPv6 socket: IPv4 peers are written as mapped addresses
  EndpointConfig config;
  // The TLS material, made from the credentials by the first connection either way: making
  // it opens GnuTLS, which the daemon leaves for the first connection (tls_libraries.h).
  TlsContext* tls_context();
  std::optional<Credentials> credentials;  // until the TLS material is made from them
  std::unique_ptr<TlsContext> tls;
  // Key of Retry tokens and stateless reset tokens.
  std::array<std::uint8_t, 32> secret{};
  bool gso = true;  // segmentation offload works on this socket
  // A wildcard socket asks for each packet's destination and sends from it.
  bool pktinfo = false;

  std::unordered_map<std::string, std::shared_ptr<ConnImpl>> cids;
  std::unordered_set<std::shared_ptr<ConnImpl>> conns;
  std::deque<std::shared_ptr<ConnImpl>> accept_queue;
  // Accepted attempts not yet taken by accept(): in all, and by source address.
  std::size_t pending = 0;
  std::unordered_map<std::string, std::size_t> pending_by_source;
  bool closing = false;  // close() ran: no new connections
  bool stopped = false;  // the socket is closed
  async::Notify accept_notify;
  async::Notify idle_notify;  // the last connection ended
  std::shared_ptr<SideQueueImpl> side;
  // Threads that protect outgoing 1-RTT packets (EndpointConfig::seal_threads). They call
  // the loop back through an eventfd rather than by posting to it: the eventfd stays open
  // until every connection's flushes are done, where the loop's context may already be
  // being torn down.
  std::optional<asio::thread_pool> sealer;
  std::optional<asio::posix::stream_descriptor> sealer_wake;
  int sealer_fd = -1;
  // Shared by the sealing threads, which hand finished connections back, and the loop.
  std::mutex sealer_mutex;
  std::vector<std::weak_ptr<ConnImpl>> sealer_returns;  // connections to flush on the loop
  // The receive loop; it fails when the socket does.
  async::TaskHandle receiver;
  bool deaf = false;  // the receive loop ended with a failure

  // Connections whose batch waits for the socket to become writable.
  std::vector<std::weak_ptr<ConnImpl>> blocked_writers;
  bool waiting_writable = false;
  // Blocks of received stream data read to the end, filled again instead of allocated: a
  // transfer passes a block per 64 KiB, and freeing them made the allocator hand pages back
  // and fault them in again.
  std::vector<std::vector<std::uint8_t>> rx_spare;
  std::vector<std::uint8_t> rx_block(std::size_t at_least);
  void recycle_rx_block(std::vector<std::uint8_t> block);

  // Connections that read packets in this receive round; flushed at its end.
  std::vector<std::shared_ptr<ConnImpl>> dirty;
  // When the datagram being dispatched was read; 0 outside the receive loop.
  ngtcp2_tstamp rx_time = 0;

  void start();
  asio::awaitable<void> receive_loop();
  asio::awaitable<void> receive_datagrams();
  void flush_dirty();
  void on_datagram(const std::uint8_t* data, std::size_t len, const SocketAddress& from, const SocketAddress& to);
  void on_new_attempt(const std::uint8_t* data, std::size_t len, const SocketAddress& from, const SocketAddress& to);
  void on_unknown_short(const std::uint8_t* data, std::size_t len, const ngtcp2_version_cid& vc,
                        const SocketAddress& from, const SocketAddress& to);
  void send_version_negotiation(const ngtcp2_version_cid& vc, const SocketAddress& to, const SocketAddress& from);
  void send_retry(const ngtcp2_pkt_hd& hd, const SocketAddress& to, const SocketAddress& from);
  void send_refusal(const ngtcp2_pkt_hd& hd, const SocketAddress& to, const SocketAddress& from);
  // 0, EAGAIN or another errno. `from` picks the source address on a wildcard socket.
  int send(const SocketAddress& to, const std::uint8_t* data, std::size_t len, std::size_t segment,
           const SocketAddress* from = nullptr);
  // With no eventfd to be had, packets are sealed on the loop.
  void start_sealer(std::size_t threads);
  void await_sealer();
  // On a sealing thread: the loop is to flush `c`.
  void call_back(std::weak_ptr<ConnImpl> c);
  int send_msg(const SocketAddress& to, const std::uint8_t* data, std::size_t len, std::size_t segment,
               const SocketAddress* from);
  void wait_writable(const std::shared_ptr<ConnImpl>& c);
  void add_cid(const ngtcp2_cid& cid, const std::shared_ptr<ConnImpl>& c);
  void remove_cid(const std::string& key);
  // Whether an attempt from `from` may take a waiting place: one host cannot take them all.
  bool pending_room(const SocketAddress& from) const;
  void take_pending(ConnImpl& c);
  void release_pending(ConnImpl& c);
  void connection_ended(const std::shared_ptr<ConnImpl>& c);
  void queue_accept(const std::shared_ptr<ConnImpl>& c);
  void shutdown_socket();
  void enable_receive_offload();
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
std::shared_ptr<SideQueueImpl> make_side_queue();
void side_close(SideQueueImpl& q);

}  // namespace marn::quic::detail

// A connection over ngtcp2: callbacks, the write loop, timers, closing and draining.
#include "daemon/quic/connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "daemon/quic/internal.h"

namespace marn::quic {
namespace detail {

namespace {

constexpr std::size_t kMaxSegments = 64;
constexpr std::size_t kTxBufferSize = kMaxSegments * 1500;
// What one UDP send may carry, however many segments it holds.
constexpr std::size_t kMaxUdpSendBytes = 65000;
// Send quanta written per flush before the pacing timer takes over again. A flush sealed on
// a sealing thread is larger: each one costs a thread wake-up, whatever its size.
constexpr std::size_t kBurstFactor = 2;
constexpr std::size_t kSealedBurstFactor = 8;
// Pacing delays shorter than a timer round trip are not worth a timer.
constexpr ngtcp2_duration kPacingSlack = 200 * 1000;
// Stream bytes a connection received, beyond which its end hands freed pages back.
constexpr std::uint64_t kTrimAfterReceived = std::uint64_t{1} << 20;
// The peer's largest acknowledgement delay, as both sides leave it: RFC 9000's default.
constexpr ngtcp2_duration kPeerAckDelay = 25 * NGTCP2_MILLISECONDS;
// How long a receiver's acknowledgements and credit wait for others to share their packet.
// ngtcp2 acknowledges after an eighth of the round trip, a few microseconds on loopback, so a
// folder of small files cost the receiver a packet per file; this is far within the peer's
// allowance (kPeerAckDelay), and every second packet received is still acknowledged at once.
constexpr ngtcp2_duration kGatherDelay = 250 * 1000;

ConnImpl* self_of(void* user_data) { return static_cast<ConnImpl*>(user_data); }

// Packets per GSO batch: what the congestion controller lets out now, within the
// buffer and the 64 KiB a UDP send takes.
std::size_t batch_packets(ngtcp2_conn* conn, std::size_t buffer, std::size_t max_udp) {
  std::size_t limit = std::min(kMaxSegments, buffer / max_udp);
  limit = std::min(limit, std::max<std::size_t>(1, kMaxUdpSendBytes / max_udp));
  return std::clamp<std::size_t>(ngtcp2_conn_get_send_quantum(conn) / max_udp, 1, limit);
}

ngtcp2_duration to_ns(std::chrono::milliseconds ms) {
  return static_cast<ngtcp2_duration>(ms.count()) * NGTCP2_MILLISECONDS;
}

bool is_bidi_stream(std::int64_t id) { return (id & 0x2) == 0; }

// Ids of one kind and one side are four apart.
constexpr std::int64_t kStreamIdStep = 4;
constexpr std::size_t kMaxGoneStreams = 256;

void cb_rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { random_fill(dest, len); }

int cb_recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id, std::uint64_t,
                        const std::uint8_t* data, std::size_t len, void* user_data, void* stream_user_data) {
  auto* c = self_of(user_data);
  auto* s = static_cast<StreamImpl*>(stream_user_data);
  if (s == nullptr) {
    auto it = c->streams.find(id);
    if (it == c->streams.end()) return 0;
    s = it->second.get();
  }
  if (s->rx_stopped || s->rx_reset_code || s->rx_abandoned) {
    ngtcp2_conn_extend_max_stream_offset(conn, id, len);
    ngtcp2_conn_extend_max_offset(conn, len);
  } else if (len > 0) {
    c->rx_total += len;
    s->received(data, len);
  }
  if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) s->rx_fin = true;
  s->data_arrived();
  if (s->rx_fin) c->release_place(*s);
  return 0;
}

int cb_acked(ngtcp2_conn*, std::int64_t, std::uint64_t, std::uint64_t len, void* user_data, void* stream_user_data) {
  auto* c = self_of(user_data);
  auto* s = static_cast<StreamImpl*>(stream_user_data);
  if (s == nullptr) return 0;
  // A call without bytes: the end of the stream was acknowledged after its last byte.
  if (len == 0) {
    s->wake_senders();
    return 0;
  }
  const auto& t = c->ep->config.transport;
  const std::uint64_t stream_limit = stream_hold_limit(t.stream_window);
  const bool window_was_full = c->send_held >= t.send_window;
  const bool stream_was_full = s->tx_held >= stream_limit;
  const bool stream_held_much = s->tx_held >= kSmallHold;
  const std::uint64_t acked = s->on_acked(len);
  c->send_held -= acked;
  c->stream_settled += acked;
  // Acknowledgements give writers room only as the send window or the stream's hold
  // limit opens, or as the stream's hold gets small; and the last one ends
  // wait_acknowledged. Waking on every other one would wake writers once per packet.
  bool window_opened = window_was_full && c->send_held < t.send_window;
  bool stream_opened = stream_was_full && s->tx_held < stream_limit;
  bool hold_small = stream_held_much && s->tx_held < kSmallHold;
  if (window_opened || stream_opened || hold_small || s->tx_held == 0) s->wake_senders();
  return 0;
}

int cb_stream_open(ngtcp2_conn*, std::int64_t id, void* user_data) {
  self_of(user_data)->adopt_stream(id);
  return 0;
}

int cb_stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code, void* user_data, void*) {
  auto* c = self_of(user_data);
  auto it = c->streams.find(id);
  if (it == c->streams.end()) return 0;
  auto s = it->second;
  c->streams.erase(it);
  s->closed = true;
  bool has_code = (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0;
  bool send_done = s->fin_sent && s->tx_held == 0;
  // ngtcp2 reports a peer's STOP_SENDING only here, as the code of the close.
  if (s->can_send && !s->local_reset && (s->write_shut || (has_code && !send_done))) {
    s->stop_code = has_code ? code : 0;
  }
  if (s->can_recv && !s->rx_fin && !s->rx_reset_code && !s->rx_stopped && has_code) s->rx_reset_code = code;
  s->release_send();
  // ngtcp2 is done with the stream: nothing it sent will be sent again.
  s->tx_retired.clear();
  s->rx_notify.notify_all();
  s->wake_senders();
  c->release_place(*s);
  return 0;
}

int cb_stream_reset(ngtcp2_conn* conn, std::int64_t id, std::uint64_t, std::uint64_t code, void* user_data,
                    void* stream_user_data) {
  auto* c = self_of(user_data);
  auto* s = static_cast<StreamImpl*>(stream_user_data);
  if (s == nullptr) {
    // A stream whose first frame is RESET_STREAM: ngtcp2 made nothing of it and gave
    // its place back at once. It never carried data, so it is not queued either, and
    // the streams after it are not held back for it.
    auto it = c->streams.find(id);
    if (it == c->streams.end()) {
      if (!ngtcp2_conn_is_local_stream(conn, id))
        (is_bidi_stream(id) ? c->incoming_bidi : c->incoming_uni).mark_gone(id);
      return 0;
    }
    s = it->second.get();
  }
  s->rx_reset_code = code;
  s->release_received();
  s->rx_notify.notify_all();
  c->release_place(*s);
  return 0;
}

int cb_handshake_completed(ngtcp2_conn*, void* user_data) {
  auto* c = self_of(user_data);
  if (!alpn_selected(c->tls)) return NGTCP2_ERR_CALLBACK_FAILURE;
  if (c->server) {
    c->state = ConnState::open;
    c->confirmed = true;
    c->ep->queue_accept(c->shared_from_this());
  }
  c->state_notify.notify_all();
  return 0;
}

int cb_handshake_confirmed(ngtcp2_conn*, void* user_data) {
  auto* c = self_of(user_data);
  if (!c->server && c->state == ConnState::handshaking) {
    c->state = ConnState::open;
    c->confirmed = true;
  }
  c->state_notify.notify_all();
  return 0;
}

int cb_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user_data) {
  self_of(user_data)->got_stateless_reset = true;
  return 0;
}

int cb_streams_credit(ngtcp2_conn*, std::uint64_t, void* user_data) {
  self_of(user_data)->state_notify.notify_all();
  return 0;
}

int cb_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void* user_data) {
  auto* c = self_of(user_data);
  random_fill(cid->data, cidlen);
  cid->datalen = cidlen;
  if (ngtcp2_crypto_generate_stateless_reset_token(token, c->ep->secret.data(), c->ep->secret.size(), cid) != 0) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  c->ep->add_cid(*cid, c->shared_from_this());
  c->scids.push_back(cid_key(*cid));
  return 0;
}

// ngtcp2 drops keys after a key update; batches sealed with them may still be out.
void cb_delete_aead_ctx(ngtcp2_conn*, ngtcp2_crypto_aead_ctx* aead_ctx, void* user_data) {
  if (aead_ctx->native_handle != nullptr) self_of(user_data)->retired_keys.push_back(*aead_ctx);
  aead_ctx->native_handle = nullptr;
}

int cb_remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
  auto* c = self_of(user_data);
  auto key = cid_key(*cid);
  c->ep->remove_cid(key);
  std::erase(c->scids, key);
  return 0;
}

ngtcp2_callbacks make_callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = encrypt_or_record;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = hp_mask_or_record;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = cb_delete_aead_ctx;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = cb_rand;
  cb.get_new_connection_id = cb_new_cid;
  cb.remove_connection_id = cb_remove_cid;
  cb.recv_stream_data = cb_recv_stream_data;
  cb.acked_stream_data_offset = cb_acked;
  cb.stream_open = cb_stream_open;
  cb.stream_close = cb_stream_close;
  cb.stream_reset = cb_stream_reset;
  cb.handshake_completed = cb_handshake_completed;
  cb.handshake_confirmed = cb_handshake_confirmed;
  cb.recv_stateless_reset = cb_stateless_reset;
  cb.extend_max_local_streams_bidi = cb_streams_credit;
  cb.extend_max_local_streams_uni = cb_streams_credit;
  return cb;
}

void fill_settings(ngtcp2_settings& s, ngtcp2_transport_params& p, const TransportSettings& t) {
  ngtcp2_settings_default(&s);
  s.initial_ts = now_ns();
  // BBR paces to the bandwidth and round trip it measures. CUBIC cuts its window by 30 % per
  // loss event and takes seconds to grow it back: on a 50 ms path with 0.5 % random loss it
  // held some 70 KB in flight, 1.5 MB/s, where TCP moved ten times that and BBR twenty.
  // The first version of BBR, not the second: behind a queue of 1,000 frames the second
  // stayed in its start-up for seconds (its samples marked application-limited once loss
  // filled the flow-control windows) and lost 15 to 40 % of its packets, paced at 2.9 times
  // the rate the path took; with windows large enough to leave it, it read 2 % random loss
  // as a full queue and shrank its window to 35 KB. The first version lost 1 % or less on
  // the lossy paths, moved as much or more on three paths of four (a fifth less at 150 ms
  // and 2 %), and 1.2 GB/s on loopback where the second moved 1.0. What it lacks, an answer
  // to its own loss, the LossGuard adds.
  s.cc_algo = NGTCP2_CC_ALGO_BBR;
  s.initial_rtt = to_ns(t.initial_rtt);
  s.handshake_timeout = to_ns(t.handshake_timeout);
  s.max_window = t.connection_window;
  s.max_stream_window = t.stream_window;
  // Packet sizes come from the connection's own search (PathMtu): ngtcp2 writes packets as
  // large as the buffer it is given, within this limit and the peer's.
  s.max_tx_udp_payload_size = t.max_udp_payload;
  s.no_tx_udp_payload_size_shaping = 1;
  s.no_pmtud = 1;
  ngtcp2_transport_params_default(&p);
  p.initial_max_stream_data_bidi_local = t.stream_window;
  p.initial_max_stream_data_bidi_remote = t.stream_window;
  p.initial_max_stream_data_uni = t.stream_window;
  p.initial_max_data = t.connection_window;
  p.initial_max_streams_bidi = t.max_streams_bidi;
  p.initial_max_streams_uni = t.max_streams_uni;
  p.max_idle_timeout = to_ns(t.idle_timeout);
  p.max_udp_payload_size = t.max_udp_payload;
  p.max_datagram_frame_size = 0;
  p.disable_active_migration = 1;
}

}  // namespace

ngtcp2_tstamp now_ns() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void random_fill(std::uint8_t* dest, std::size_t len) {
  if (int rv = gnutls_rnd(GNUTLS_RND_RANDOM, dest, len); rv != 0) {
    std::fprintf(stderr, "the random generator failed: %s\n", gnutls_strerror(rv));
    std::abort();
  }
}

asio::awaitable<bool> notified(const async::Notify& n) { return notified(n, n.listen()); }

asio::awaitable<bool> notified(const async::Notify& n, async::Notify::Ticket ticket) {
  try {
    co_await n.wait(ticket);
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) throw;
    co_return false;
  }
  co_return true;
}

ConnImpl::ConnImpl(std::shared_ptr<EndpointImpl> endpoint, bool is_server, const SocketAddress& remote_address)
    : ep(std::move(endpoint)), server(is_server), remote(remote_address), timer(ep->executor), gather(ep->executor) {
  txbuf.resize(kTxBufferSize);
  one_way_credit = ep->config.transport.max_streams_uni;  // the transport parameters' own
  if (ep->sealer) sealing.emplace(asio::make_strand(ep->sealer->get_executor()));
  // The peer's first ids: the low bit says which side opened a stream, the next one its kind.
  incoming_bidi.next = server ? 0 : 1;
  incoming_uni.next = server ? 2 : 3;
}

ConnImpl::~ConnImpl() {
  // A sealing job refers to the connection, its keys and its socket: none may outlive them.
  wait_sealed(true);
  streams.clear();
  if (conn != nullptr) ngtcp2_conn_del(conn);
  free_retired_keys();
  if (tls != nullptr) gnutls_deinit(tls);
  // The allocator keeps the pages of the blocks received data came in for later use: after a
  // burst of connections that filled their windows (a hostile peer's, among others) the
  // process stayed some 60 MiB larger for good. They go back at the connection's end.
  if (rx_total >= kTrimAfterReceived) malloc_trim(0);
}

void IncomingStreams::mark_gone(std::int64_t id) {
  if (id < next) return;
  gone.insert(id);
  // A gap held open behind this many reset streams is not waited for any longer: what
  // arrives below `next` later is handed out at once.
  if (gone.size() > kMaxGoneStreams) next = *gone.begin();
  skip_gone();
}

std::shared_ptr<StreamImpl> IncomingStreams::take() {
  skip_gone();
  if (waiting.empty() || waiting.begin()->first > next) return nullptr;
  auto s = std::move(waiting.begin()->second);
  waiting.erase(waiting.begin());
  next = std::max(next, s->id + kStreamIdStep);
  skip_gone();
  return s;
}

void IncomingStreams::clear() {
  waiting.clear();
  gone.clear();
}

void IncomingStreams::skip_gone() {
  while (!gone.empty() && *gone.begin() <= next) {
    if (*gone.begin() == next) next += kStreamIdStep;
    gone.erase(gone.begin());
  }
}

bool ConnImpl::init_client(const DialOptions& options) {
  expected = options.expected;
  seen = options.seen;
  ngtcp2_cid dcid, scid;
  dcid.datalen = kCidLength;
  scid.datalen = kCidLength;
  random_fill(dcid.data, dcid.datalen);
  random_fill(scid.data, scid.datalen);
  local = ep->local;
  ngtcp2_path_storage_init(&ps, local.data(), local.len, remote.data(), remote.len, nullptr);
  ngtcp2_settings s;
  ngtcp2_transport_params p;
  fill_settings(s, p, ep->config.transport);
  auto cb = make_callbacks(false);
  if (ngtcp2_conn_client_new(&conn, &dcid, &scid, &ps.path, NGTCP2_PROTO_VER_V1, &cb, &s, &p, nullptr, this) != 0) {
    conn = nullptr;
    return false;
  }
  if (!init_tls()) return false;
  ngtcp2_conn_set_keep_alive_timeout(conn, to_ns(ep->config.transport.keep_alive));
  ep->add_cid(scid, shared_from_this());
  scids.push_back(cid_key(scid));
  return true;
}

bool ConnImpl::init_server(const ngtcp2_pkt_hd& hd, const ngtcp2_cid* odcid, const SocketAddress& reached) {
  ngtcp2_cid scid;
  scid.datalen = kCidLength;
  random_fill(scid.data, scid.datalen);
  local = reached;
  ngtcp2_path_storage_init(&ps, local.data(), local.len, remote.data(), remote.len, nullptr);
  ngtcp2_settings s;
  ngtcp2_transport_params p;
  fill_settings(s, p, ep->config.transport);
  if (const auto& window = ep->config.admission_window) {
    // No window tuning either: the window grows only when the application opens it.
    s.max_window = *window;
    p.initial_max_data = *window;
    p.initial_max_stream_data_bidi_remote = *window;
    p.initial_max_streams_bidi = 1;
    p.initial_max_streams_uni = 0;
    windows_held = true;
    one_way_credit = 0;
    one_way_left = 0;
  }
  if (odcid != nullptr) {
    p.original_dcid = *odcid;
    p.retry_scid = hd.dcid;
    p.retry_scid_present = 1;
    s.token = hd.token;
  } else {
    p.original_dcid = hd.dcid;
  }
  p.stateless_reset_token_present = 1;
  if (ngtcp2_crypto_generate_stateless_reset_token(p.stateless_reset_token, ep->secret.data(), ep->secret.size(),
                                                   &scid) != 0) {
    return false;
  }
  auto cb = make_callbacks(true);
  if (ngtcp2_conn_server_new(&conn, &hd.scid, &scid, &ps.path, hd.version, &cb, &s, &p, nullptr, this) != 0) {
    conn = nullptr;
    return false;
  }
  if (!init_tls()) return false;
  ngtcp2_conn_set_keep_alive_timeout(conn, to_ns(ep->config.transport.keep_alive));
  auto self = shared_from_this();
  ep->add_cid(scid, self);
  scids.push_back(cid_key(scid));
  ep->add_cid(hd.dcid, self);
  scids.push_back(cid_key(hd.dcid));
  return true;
}

std::shared_ptr<StreamImpl> ConnImpl::adopt_stream(std::int64_t id) {
  auto s = std::make_shared<StreamImpl>(shared_from_this(), id);
  ngtcp2_conn_set_stream_user_data(conn, id, s.get());
  streams[id] = s;
  (s->bidi ? incoming_bidi : incoming_uni).add(s);
  state_notify.notify_all();
  return s;
}

void ConnImpl::stream_accepted(StreamImpl& s) {
  s.accepted = true;
  release_place(s);
}

void ConnImpl::release_place(StreamImpl& s) {
  // A stream still waiting in the accept queue keeps its place: the peer never has
  // more streams open or queued here than its limits.
  if (s.local || !s.accepted || s.place_released) return;
  // ngtcp2 0.12 never closes a stream the peer opened one way: its end is the FIN
  // or the reset, and the layer forgets it then.
  bool one_way_ended = !s.bidi && (s.rx_fin || s.rx_reset_code);
  if (!s.closed && !one_way_ended) return;
  s.place_released = true;
  std::int64_t id = s.id;
  if (!s.closed) {
    ngtcp2_conn_set_stream_user_data(conn, id, nullptr);
    streams.erase(id);  // may free `s`
  }
  // Nor does it hand out new stream credit by itself.
  if (!alive()) return;
  if (is_bidi_stream(id)) {
    ngtcp2_conn_extend_max_streams_bidi(conn, 1);
  } else {
    --one_way_credit;
    if (!grant_one_way()) return;
  }
  schedule_flush();
}

void ConnImpl::stream_added(const std::shared_ptr<StreamImpl>& s) {
  ngtcp2_conn_set_stream_user_data(conn, s->id, s.get());
  streams[s->id] = s;
}

void ConnImpl::make_active(const std::shared_ptr<StreamImpl>& s) {
  if (s->in_active || s->blocked) return;
  s->in_active = true;
  active.push_back(s);
}

void ConnImpl::on_datagram(const SocketAddress& from, const std::uint8_t* data, std::size_t len) {
  // Migration is not allowed: packets from another address or port are dropped.
  if (!(from == remote)) return;
  if (state == ConnState::closing) {
    // Answer the peer's packets with the close again, less and less often.
    ++close_packets_answered;
    if ((close_packets_answered & (close_packets_answered - 1)) == 0 && !close_packet.empty()) {
      send_out(close_packet.data(), close_packet.size(), close_packet.size());
    }
    return;
  }
  if (!alive()) return;
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(conn, &ps.path, &pi, data, len, ep->rx_time != 0 ? ep->rx_time : now_ns());
  if (rv != 0) {
    switch (rv) {
      case NGTCP2_ERR_DRAINING: enter_draining(); return;
      case NGTCP2_ERR_RECV_VERSION_NEGOTIATION:
        finish(CloseInfo{CloseKind::version_mismatch, 0, 0, {}, false});
        terminate();
        return;
      case NGTCP2_ERR_DROP_CONN:
      case NGTCP2_ERR_RETRY:
        finish(CloseInfo{CloseKind::transport_error, 0, 0, ngtcp2_strerror(rv), false});
        terminate();
        return;
      default: fail(rv); return;
    }
  }
  if (!flush_scheduled) {
    flush_scheduled = true;
    ep->dirty.push_back(shared_from_this());
  }
}

int ConnImpl::send_out(const std::uint8_t* data, std::size_t len, std::size_t segment) {
  // A client leaves the source to the kernel's routing.
  return ep->send(remote, data, len, segment, server ? &local : nullptr);
}

void ConnImpl::schedule_flush() {
  if (flush_scheduled || !alive()) return;
  if (!gathers()) {
    flush_scheduled = true;
    asio::post(ep->executor, [self = shared_from_this()] { self->flush(); });
    return;
  }
  gathering = true;
  if (gather_armed) return;
  gather_armed = true;
  gather.expires_after(std::chrono::nanoseconds(kGatherDelay));
  gather.async_wait([weak = weak_from_this()](const boost::system::error_code&) {
    auto self = weak.lock();
    if (!self) return;
    self->gather_armed = false;
    if (self->gathering && !self->flush_scheduled) self->flush();
  });
}

bool ConnImpl::gathers() const { return confirmed && send_held == 0; }

void ConnImpl::flush() {
  flush_scheduled = false;
  gathering = false;
  if (!alive() || waiting_writable) return;
  if (!send_sealed()) return;
  unblock_streams();

  ngtcp2_tstamp ts = now_ns();
  search_path_mtu(ts);
  if (!write_batches(ts) || !send_sealed()) return;
  // Pacing starts with the handshake done. Before it the rate comes from the initial RTT
  // estimate alone (333 ms), which held the client's certificate and Finished back some 20 ms
  // after its Initial, and a flight of the handshake is a few packets anyway.
  if (ngtcp2_conn_get_handshake_completed(conn)) ngtcp2_conn_update_pkt_tx_time(conn, ts);
  const EndpointConfig& config = ep->config;
  if (config.key_update_bytes != 0 && confirmed && stream_sent >= next_key_update &&
      ngtcp2_conn_initiate_key_update(conn, ts) == 0) {
    next_key_update = stream_sent + config.key_update_bytes;
    if (config.key_update_started) config.key_update_started();
  }
  arm_timer();
}

bool ConnImpl::write_batches(ngtcp2_tstamp ts) {
  if (!has_room()) return true;
  {
    ngtcp2_conn_stat stat{};
    ngtcp2_conn_get_conn_stat(conn, &stat);
    written.new_bytes = stream_sent;
    loss_guard.update(ts, stat.smoothed_rtt, written, stat.bytes_in_flight);
    guarded_in_flight = stat.bytes_in_flight;
  }
  const std::size_t max_udp = path_mtu.size();
  const std::size_t max_packets = batch_packets(conn, kTxBufferSize, max_udp);
  const std::size_t burst = (sealing ? kSealedBurstFactor : kBurstFactor) * max_packets;
  std::unique_ptr<TxFlush> f = take_flush();
  std::unique_ptr<TxBatch> b = take_batch();
  std::size_t total = 0;
  bool room = true;
  for (;;) {
    ngtcp2_ssize n = write_packet(*b, max_udp, ts);
    if (n < 0) {
      // The connection failed and wrote its close: what it wrote before stays unsent.
      spare_batches.push_back(std::move(b));
      recycle(std::move(f));
      return false;
    }
    if (n == 0) break;
    auto len = static_cast<std::size_t>(n);
    ++total;
    if (b->shape.packets > 0 && len > b->shape.segment) {
      // A larger packet cannot join the batch: it starts the next one.
      auto next = take_batch();
      b->move_last_packet(*next, len);
      // A full socket drops it, as any lost packet.
      if (!(room = batch_written(f, std::exchange(b, std::move(next))))) break;
    }
    if (b->shape.packets == 0) b->shape.segment = len;
    b->shape.bytes += len;
    ++b->shape.packets;
    if (b->shape.packets == max_packets || len < b->shape.segment) {
      if (!(room = batch_written(f, std::exchange(b, take_batch())))) break;
      if (total >= burst) break;
    }
  }
  if (b->shape.packets > 0 && alive()) {
    f->batches.push_back(std::move(b));
  } else {
    spare_batches.push_back(std::move(b));
  }
  if (!alive()) {
    recycle(std::move(f));
    return false;
  }
  hand_over(std::move(f));
  return room;
}

bool ConnImpl::batch_written(std::unique_ptr<TxFlush>& f, std::unique_ptr<TxBatch> b) {
  f->batches.push_back(std::move(b));
  if (sealing) return true;
  hand_over(std::exchange(f, take_flush()));
  return send_sealed();
}

std::unique_ptr<TxBatch> ConnImpl::take_batch() {
  if (spare_batches.empty()) {
    auto b = std::make_unique<TxBatch>();
    b->buf.resize(kTxBufferSize);
    return b;
  }
  auto b = std::move(spare_batches.back());
  spare_batches.pop_back();
  b->reset();
  return b;
}

void ConnImpl::free_retired_keys() {
  for (auto& key : retired_keys) ngtcp2_crypto_aead_ctx_free(&key);
  retired_keys.clear();
}

void ConnImpl::search_path_mtu(ngtcp2_tstamp now) {
  if (!ngtcp2_conn_get_handshake_completed(conn)) return;
  if (!path_mtu.started()) {
    // Up to the transport's limit, or the route's or the peer's where that is less; a route
    // that cannot be read leaves ngtcp2's own ceiling.
    std::size_t upper = std::min<std::size_t>(ep->config.transport.max_udp_payload,
                                              route_payload_limit(remote).value_or(NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE));
    if (const ngtcp2_transport_params* peer = ngtcp2_conn_get_remote_transport_params(conn)) {
      upper = std::min<std::size_t>(upper, peer->max_udp_payload_size);
    }
    path_mtu.start(now, upper);
  }
  ngtcp2_conn_stat stat{};
  ngtcp2_conn_get_conn_stat(conn, &stat);
  // Three probe timeouts without an acknowledgement, as RFC 9002 computes the timeout.
  const ngtcp2_duration pto =
      stat.smoothed_rtt + std::max<ngtcp2_duration>(4 * stat.rttvar, NGTCP2_MILLISECONDS) + kPeerAckDelay;
  path_mtu.update(now, stream_sent, stream_settled, 3 * pto);
}

void ConnImpl::unblock_streams() {
  // Connection-level credit arrives without a callback: look at blocked streams again.
  if (blocked.empty() || ngtcp2_conn_get_max_data_left(conn) == 0) return;
  std::vector<std::shared_ptr<StreamImpl>> still;
  for (auto& s : blocked) {
    if (s->closed) {
      s->blocked = false;
      continue;
    }
    if (ngtcp2_conn_get_max_stream_data_left(conn, s->id) > 0) {
      s->blocked = false;
      make_active(s);
    } else {
      still.push_back(s);
    }
  }
  blocked.swap(still);
}

StreamImpl* ConnImpl::next_stream() {
  // A plain pointer: active.front() keeps the stream alive, and a reference count
  // bumped per packet showed up in profiles.
  while (!active.empty()) {
    if (active.front()->has_pending_send()) return active.front().get();
    active.front()->in_active = false;
    active.pop_front();
  }
  return nullptr;
}

ngtcp2_ssize ConnImpl::write_packet(TxBatch& batch, std::size_t max, ngtcp2_tstamp ts) {
  const std::uint64_t sent_before = stream_sent;
  std::uint8_t* out = batch.buf.data() + batch.shape.bytes;
  for (;;) {
    // New data waits while the guard holds it back; the rest (acknowledgements, data sent
    // again, control frames) goes out all the same.
    StreamImpl* s = loss_guard.allows(guarded_in_flight) ? next_stream() : nullptr;
    ngtcp2_vec vec[16];
    std::size_t vcnt = 0;
    std::int64_t sid = -1;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
    bool fin = false;
    if (s != nullptr) {
      bool covers_all = false;
      vcnt = s->fill_vec(vec, std::size(vec), max, covers_all);
      sid = s->id;
      flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
      if (s->fin_requested && covers_all) {
        flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        fin = true;
      }
    }
    ngtcp2_ssize ndatalen = -1;
    ngtcp2_pkt_info pi{};
    ngtcp2_ssize n = 0;
    {
      // Without sealing threads ngtcp2 protects each packet as it writes it.
      SealRecording recording(sealing ? &batch : nullptr);
      n = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, out, max, &ndatalen, flags, sid, vec, vcnt, ts);
    }
    if (n >= 0 || n == NGTCP2_ERR_WRITE_MORE) {
      stream_written(s, ndatalen, fin);
      // Room is left in the packet: the next stream fills it.
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      if (n > 0) {
        path_mtu.packet_written(ts, static_cast<std::size_t>(n), sent_before);
        ++written.packets;
        written.bytes += static_cast<std::uint64_t>(n);
        guarded_in_flight += static_cast<std::uint64_t>(n);
      }
      return n;
    }
    int error = s != nullptr ? on_stream_write_error(s, static_cast<int>(n)) : static_cast<int>(n);
    if (error == 0) continue;
    fail(error);
    return -1;
  }
}

void ConnImpl::stream_written(StreamImpl* s, ngtcp2_ssize ndatalen, bool fin) {
  if (s == nullptr || ndatalen < 0) return;
  stream_sent += static_cast<std::uint64_t>(ndatalen);
  s->consume(static_cast<std::size_t>(ndatalen));
  if (fin && s->tx_unsent == 0) s->fin_sent = true;
  // Round robin: the stream goes behind the others.
  if (s->has_pending_send()) {
    auto front = std::move(active.front());
    active.pop_front();
    active.push_back(std::move(front));
  } else {
    s->in_active = false;
    active.pop_front();
  }
}

int ConnImpl::on_stream_write_error(StreamImpl* s, int error) {
  if (error == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
    s->in_active = false;
    s->blocked = true;
    blocked.push_back(std::move(active.front()));
    active.pop_front();
    return 0;
  }
  if (error != NGTCP2_ERR_STREAM_SHUT_WR) return error;
  // The peer sent STOP_SENDING; its code comes with the stream's close.
  auto keep = std::move(active.front());
  active.pop_front();
  s->in_active = false;
  s->write_shut = true;
  s->release_send();
  s->wake_senders();
  if (s->bidi && s->can_recv && !s->rx_stopped && !s->rx_fin && !s->rx_reset_code) {
    // ngtcp2 closes the stream, and so tells the code, only once both halves are shut.
    if (int rv = ngtcp2_conn_shutdown_stream_read(conn, s->id, 0); rv != 0) return rv;
    s->rx_stopped = true;
  }
  return 0;
}

void ConnImpl::arm_timer() {
  if (!alive()) return;
  ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
  if (expiry == UINT64_MAX) {
    if (armed_expiry != UINT64_MAX) timer.cancel();
    armed_expiry = UINT64_MAX;
    return;
  }
  ngtcp2_tstamp now = now_ns();
  if (gathers() && expiry < now + kGatherDelay) expiry = now + kGatherDelay;
  if (expiry <= now + kPacingSlack && expiry != last_posted_expiry) {
    // Due now (usually pacing): run it next without reprogramming the timer.
    last_posted_expiry = expiry;
    if (!expiry_posted) {
      expiry_posted = true;
      asio::post(ep->executor, [self = shared_from_this()] {
        self->expiry_posted = false;
        self->on_timer();
      });
    }
    return;
  }
  // A timer that fires earlier stays: its handler re-arms.
  if (armed_expiry != UINT64_MAX && armed_expiry <= expiry) return;
  armed_expiry = expiry;
  // An expiry that did not move after being handled waits a moment instead of spinning.
  ngtcp2_tstamp delay = expiry > now ? expiry - now : NGTCP2_MILLISECONDS;
  timer.expires_after(std::chrono::nanoseconds(delay));
  timer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) {
      self->armed_expiry = UINT64_MAX;
      self->on_timer();
    }
  });
}

void ConnImpl::on_timer() {
  if (!alive()) return;
  int rv = ngtcp2_conn_handle_expiry(conn, now_ns());
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    finish(CloseInfo{CloseKind::idle_timeout, 0, 0, {}, false});
    terminate();
    return;
  }
  if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    finish(CloseInfo{CloseKind::handshake_timeout, 0, 0, {}, false});
    terminate();
    return;
  }
  if (rv != 0) {
    fail(rv);
    return;
  }
  flush();
}

void ConnImpl::finish(CloseInfo info) {
  if (!close_info) close_info = std::move(info);
  state_notify.notify_all();
  send_notify.notify_all();
  for (auto& [id, s] : streams) {
    s->rx_notify.notify_all();
  }
}

void ConnImpl::fail(int liberr) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  CloseInfo info{CloseKind::transport_error, 0, 0, {}, false};
  if (liberr == NGTCP2_ERR_CRYPTO) {
    std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn);
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
    info.reason = verify_text.empty() ? tls_alert_text(alert) : verify_text;
    info.certificate_rejected = verify_failure == VerifyFailure::certificate;
  } else if (liberr == NGTCP2_ERR_CALLBACK_FAILURE && !server && tls != nullptr && !alpn_selected(tls)) {
    constexpr std::uint8_t kNoApplicationProtocol = 120;
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, kNoApplicationProtocol, nullptr, 0);
    info.reason = "the peer did not select the application protocol";
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
    info.reason = ngtcp2_strerror(liberr);
    if (liberr == NGTCP2_ERR_CONN_ID_BLOCKED) info.kind = CloseKind::cids_exhausted;
  }
  info.code = ccerr.error_code;
  finish(std::move(info));
  enter_closing(ccerr);
}

std::size_t ConnImpl::write_close(const ngtcp2_connection_close_error& ccerr) {
  // The close is protected here, with keys a sealing thread may be using.
  settle_batches();
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize n =
      ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, txbuf.data(), txbuf.size(), &ccerr, now_ns());
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void ConnImpl::enter_closing(const ngtcp2_connection_close_error& ccerr) {
  if (std::size_t n = write_close(ccerr)) {
    close_packet.assign(txbuf.data(), txbuf.data() + n);
    send_out(close_packet.data(), close_packet.size(), close_packet.size());
  }
  start_period(ConnState::closing);
}

void ConnImpl::close_local(std::uint64_t code, std::string_view reason) {
  if (!alive()) return;
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_application_error(
      &ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  finish(CloseInfo{CloseKind::local, code, 0, std::string(reason), false});
  enter_closing(ccerr);
}

void ConnImpl::open_windows(std::uint64_t one_way_streams) {
  if (!alive()) return;
  const TransportSettings& t = ep->config.transport;
  bool opened = false;
  if (windows_held) {
    windows_held = false;
    opened = true;
    const std::uint64_t held = *ep->config.admission_window;
    if (t.connection_window > held) ngtcp2_conn_extend_max_offset(conn, t.connection_window - held);
    for (const auto& [id, s] : streams) {
      if (!s->local && s->bidi && t.stream_window > held) ngtcp2_conn_extend_max_stream_offset(conn, id, t.stream_window - held);
    }
  }
  // A connection opened without them may take them later, when a transfer follows on it.
  if (one_way_left && one_way_streams > 0) {
    *one_way_left += one_way_streams;
    opened = grant_one_way() || opened;
  }
  if (opened) schedule_flush();
}

bool ConnImpl::grant_one_way() {
  const std::uint64_t at_once = ep->config.transport.max_streams_uni;
  std::uint64_t n = at_once > one_way_credit ? at_once - one_way_credit : 0;
  if (one_way_left) {
    n = std::min(n, *one_way_left);
    *one_way_left -= n;
  }
  if (n == 0) return false;
  one_way_credit += n;
  ngtcp2_conn_extend_max_streams_uni(conn, n);
  return true;
}

void ConnImpl::abort(std::uint64_t code) {
  if (alive()) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_application_error(&ccerr, code, nullptr, 0);
    finish(CloseInfo{CloseKind::local, code, 0, {}, false});
    if (std::size_t n = write_close(ccerr)) send_out(txbuf.data(), n, n);
  }
  terminate();
}

void ConnImpl::enter_draining() {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_conn_get_connection_close_error(conn, &ccerr);
  CloseInfo info;
  info.code = ccerr.error_code;
  info.frame_type = ccerr.frame_type;
  if (ccerr.reason != nullptr) info.reason.assign(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
  if (got_stateless_reset) {
    info = CloseInfo{CloseKind::stateless_reset, 0, 0, {}, false};
  } else {
    switch (ccerr.type) {
      case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION: info.kind = CloseKind::peer_application; break;
      case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_VERSION_NEGOTIATION:
        info.kind = CloseKind::version_mismatch;
        break;
      case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE: info.kind = CloseKind::idle_timeout; break;
      default: info.kind = CloseKind::peer_transport; break;
    }
  }
  finish(std::move(info));
  start_period(ConnState::draining);
}

void ConnImpl::start_period(ConnState next) {
  state = next;
  armed_expiry = UINT64_MAX;
  period_step = conn != nullptr ? ngtcp2_conn_get_pto(conn) : 0;
  // Three PTOs in all; while closing, the close goes out again after the first
  // and the second, so that one lost packet does not leave the peer to its idle timeout.
  period_steps_left = 3;
  on_period_step();
}

void ConnImpl::on_period_step() {
  if (period_steps_left == 0) {
    terminate();
    return;
  }
  if (state == ConnState::closing && period_steps_left < 3 && !close_packet.empty()) {
    send_out(close_packet.data(), close_packet.size(), close_packet.size());
  }
  --period_steps_left;
  timer.expires_after(std::chrono::nanoseconds(period_step));
  timer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_period_step();
  });
}

void ConnImpl::terminate() {
  if (state == ConnState::closed) return;
  auto self = shared_from_this();
  if (!close_info) finish(CloseInfo{CloseKind::local, 0, 0, {}, false});
  state = ConnState::closed;
  // The endpoint may close the socket once its last connection ended.
  wait_sealed(true);
  timer.cancel();
  gather.cancel();
  for (auto& key : scids) ep->remove_cid(key);
  scids.clear();
  for (auto& [id, s] : streams) {
    s->rx_notify.notify_all();
  }
  send_notify.notify_all();
  state_notify.notify_all();
  // Streams hold the connection; drop the connection's hold on them.
  streams.clear();
  incoming_bidi.clear();
  incoming_uni.clear();
  active.clear();
  blocked.clear();
  ep->connection_ended(self);
}

}  // namespace detail

Connection::Connection(std::shared_ptr<detail::ConnImpl> impl) : impl_(std::move(impl)) {}

bool Connection::is_server() const { return impl_->server; }

SocketAddress Connection::remote_address() const { return impl_->remote; }

SocketAddress Connection::local_address() const { return impl_->local; }

namespace {

CloseInfo ended(const detail::ConnImpl& c) {
  return c.close_info ? *c.close_info : CloseInfo{CloseKind::local, 0, 0, {}, false};
}

CloseInfo cancelled() { return CloseInfo{CloseKind::local, 0, 0, "cancelled", false}; }

boost::asio::awaitable<Result<Stream, CloseInfo>> open_stream(std::shared_ptr<detail::ConnImpl> c, bool bidi) {
  for (;;) {
    if (c->close_info || c->state == detail::ConnState::closed) co_return ended(*c);
    if (c->state == detail::ConnState::open) {
      std::int64_t id = -1;
      int rv = bidi ? ngtcp2_conn_open_bidi_stream(c->conn, &id, nullptr)
                    : ngtcp2_conn_open_uni_stream(c->conn, &id, nullptr);
      if (rv == 0) {
        auto s = std::make_shared<detail::StreamImpl>(c, id);
        c->stream_added(s);
        co_return Stream(s);
      }
      if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) {
        co_return CloseInfo{CloseKind::transport_error, 0, 0, ngtcp2_strerror(rv), false};
      }
    }
    if (!co_await detail::notified(c->state_notify)) co_return cancelled();
  }
}

boost::asio::awaitable<Result<Stream, CloseInfo>> accept_stream(std::shared_ptr<detail::ConnImpl> c, bool bidi) {
  for (;;) {
    if (auto s = (bidi ? c->incoming_bidi : c->incoming_uni).take()) {
      c->stream_accepted(*s);
      co_return Stream(s);
    }
    if (c->close_info || c->state == detail::ConnState::closed) co_return ended(*c);
    if (!co_await detail::notified(c->state_notify)) co_return cancelled();
  }
}

}  // namespace

boost::asio::awaitable<Result<Stream, CloseInfo>> Connection::open_bidi() { return open_stream(impl_, true); }
boost::asio::awaitable<Result<Stream, CloseInfo>> Connection::open_uni() { return open_stream(impl_, false); }
boost::asio::awaitable<Result<Stream, CloseInfo>> Connection::accept_bidi() { return accept_stream(impl_, true); }
boost::asio::awaitable<Result<Stream, CloseInfo>> Connection::accept_uni() { return accept_stream(impl_, false); }

void Connection::close(std::uint64_t code, std::string_view reason) {
  // A cancel may come from another thread. Run there, the close wrote its packet and settled
  // the flushes while the loop was still sending them, and took their buffers from under it.
  boost::asio::dispatch(impl_->ep->executor,
                        [c = impl_, code, why = std::string(reason)] { c->close_local(code, why); });
}

std::optional<CloseInfo> Connection::close_info() const { return impl_->close_info; }

void Connection::open_windows(std::uint64_t one_way_streams) { impl_->open_windows(one_way_streams); }

std::uint64_t Connection::send_credit() const {
  return impl_->alive() ? ngtcp2_conn_get_max_data_left(impl_->conn) : 0;
}

std::uint64_t Connection::uni_streams_left() const {
  return impl_->alive() ? ngtcp2_conn_get_streams_uni_left(impl_->conn) : 0;
}

boost::asio::awaitable<CloseInfo> Connection::closed() {
  auto c = impl_;
  while (!c->close_info) {
    if (!co_await detail::notified(c->state_notify)) co_return cancelled();
  }
  co_return *c->close_info;
}

}  // namespace marn::quic

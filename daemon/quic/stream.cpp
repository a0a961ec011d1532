// Stream halves: the receive buffer that returns credit as it is read, and the
// send queue whose chunks are freed once acknowledged.
#include "daemon/quic/stream.h"

#include <cstring>

#include "daemon/quic/internal.h"

namespace marn::quic {
namespace detail {

namespace {
constexpr std::size_t kSpareMin = 256 * 1024;
// About what one stream holds in flight (stream_hold_limit) and the writer's read-ahead: with
// less, a send whose acknowledgements come in bursts gave buffers up and zero-filled new ones.
constexpr std::size_t kSpareBytes = 16 * 1024 * 1024;

bool spare_room(const std::vector<std::vector<std::uint8_t>>& spare, std::size_t more) {
  std::size_t held = more;
  for (const auto& b : spare) held += b.capacity();
  return held <= kSpareBytes;
}
}  // namespace

StreamImpl::StreamImpl(std::shared_ptr<ConnImpl> c, std::int64_t stream_id) : conn(std::move(c)), id(stream_id) {
  bidi = (id & 0x2) == 0;
  bool client_initiated = (id & 0x1) == 0;
  local = client_initiated != conn->server;
  can_send = bidi || local;
  can_recv = bidi || !local;
}

void StreamImpl::wake_senders() { conn->send_notify.notify_all(); }

void StreamImpl::received(const std::uint8_t* data, std::size_t len) {
  rx_buffered += len;
  // Only with nothing queued, so the bytes keep their order.
  if (rx.empty() && rx_landed < rx_target.size()) {
    const std::size_t take = std::min(len, rx_target.size() - rx_landed);
    std::memcpy(rx_target.data() + rx_landed, data, take);
    rx_landed += take;
    data += take;
    len -= take;
    if (len == 0) return;
  }
  if (rx.empty() || rx.back().capacity() - rx.back().size() < len) rx.push_back(conn->ep->rx_block(len));
  rx.back().insert(rx.back().end(), data, data + len);
}

std::size_t StreamImpl::end_landing() {
  rx_target = {};
  return std::exchange(rx_landed, 0);
}

void StreamImpl::unland(std::span<const std::uint8_t> landed) {
  if (landed.empty()) return;
  // A reader waits only with nothing queued, so the blocks after these were not read from.
  std::vector<std::uint8_t> block = conn->ep->rx_block(landed.size());
  block.insert(block.end(), landed.begin(), landed.end());
  rx.push_front(std::move(block));
  rx_front_offset = 0;
}

void StreamImpl::data_arrived() {
  if (!rx_waiting) return;
  rx_waiting = false;
  rx_notify.notify_all();
}

std::size_t StreamImpl::fill_vec(ngtcp2_vec* vec, std::size_t max, std::size_t budget, bool& covers_all) const {
  std::size_t n = 0;
  std::size_t i = tx_cursor_chunk;
  std::size_t off = tx_cursor_offset;
  std::size_t bytes = 0;
  // One packet takes at most `budget` bytes: chunks beyond it are not looked at.
  while (i < tx.size() && n < max && bytes < budget) {
    vec[n].base = const_cast<std::uint8_t*>(tx[i].data()) + off;
    vec[n].len = tx[i].size() - off;
    bytes += vec[n].len;
    ++n;
    ++i;
    off = 0;
  }
  covers_all = i == tx.size();
  return n;
}

void StreamImpl::consume(std::size_t n) {
  tx_unsent -= n;
  while (n > 0) {
    std::size_t avail = tx[tx_cursor_chunk].size() - tx_cursor_offset;
    std::size_t take = std::min(avail, n);
    tx_cursor_offset += take;
    n -= take;
    if (tx_cursor_offset == tx[tx_cursor_chunk].size()) {
      ++tx_cursor_chunk;
      tx_cursor_offset = 0;
    }
  }
}

std::uint64_t StreamImpl::on_acked(std::uint64_t n) {
  // Bytes released by a reset or stop may still be acknowledged afterwards.
  n = std::min(n, tx_held);
  std::uint64_t taken = n;
  tx_held -= n;
  while (n > 0 && !tx.empty()) {
    std::size_t avail = tx.front().size() - tx_acked_in_front;
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(avail, n));
    tx_acked_in_front += take;
    n -= take;
    if (tx_acked_in_front == tx.front().size()) {
      // A buffer handed over whole is worth filling again rather than allocating anew.
      const std::size_t capacity = tx.front().capacity();
      if (capacity >= kSpareMin && spare_room(conn->spare, capacity)) conn->spare.push_back(std::move(tx.front()));
      tx.pop_front();
      tx_acked_in_front = 0;
      --tx_cursor_chunk;
    }
  }
  return taken;
}

void StreamImpl::release_send() {
  conn->stream_settled += tx_held - tx_unsent;
  conn->send_held -= tx_held;
  tx_held = 0;
  tx_unsent = 0;
  const std::size_t sent = std::min(tx.size(), tx_cursor_chunk + (tx_cursor_offset > 0 ? 1 : 0));
  for (std::size_t i = 0; i < sent; ++i) tx_retired.push_back(std::move(tx[i]));
  tx.clear();
  tx_cursor_chunk = 0;
  tx_cursor_offset = 0;
  tx_acked_in_front = 0;
}

void StreamImpl::release_received() {
  if (rx_buffered > 0 && conn->alive()) {
    ngtcp2_conn_extend_max_stream_offset(conn->conn, id, rx_buffered);
    ngtcp2_conn_extend_max_offset(conn->conn, rx_buffered);
  }
  rx.clear();
  rx_front_offset = 0;
  rx_buffered = 0;
  end_landing();
}

void StreamImpl::abandon_receiving() {
  if (!can_recv || rx_abandoned) return;
  rx_abandoned = true;
  release_received();
  conn->schedule_flush();
}

}  // namespace detail

namespace {

StreamError connection_error(const detail::ConnImpl& c) {
  StreamError e;
  e.kind = StreamErrorKind::connection;
  e.connection = c.close_info ? *c.close_info : CloseInfo{};
  e.text = "the connection ended";
  return e;
}

StreamError closed_error(std::string text) {
  StreamError e;
  e.kind = StreamErrorKind::closed;
  e.text = std::move(text);
  return e;
}

// The peer stopped or reset the stream with `code`.
StreamError peer_error(StreamErrorKind kind, std::uint64_t code, std::string text) {
  StreamError e;
  e.kind = kind;
  e.code = code;
  e.text = std::move(text);
  return e;
}

bool conn_ended(const detail::ConnImpl& c) { return c.close_info.has_value() || c.state == detail::ConnState::closed; }

// Why the sending half cannot take data now, if it cannot.
std::optional<StreamError> send_error(const detail::StreamImpl& s) {
  if (s.stop_code) return peer_error(StreamErrorKind::stopped_by_peer, *s.stop_code, "the peer stopped the stream");
  if (!s.can_send) return closed_error("the stream has no sending half");
  if (s.local_reset) return closed_error("the stream was reset here");
  if (conn_ended(*s.conn)) return connection_error(*s.conn);
  return std::nullopt;
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Bytes `s` may queue now: within its own hold limit and the connection's send window;
// and a stream that holds little may always queue, so a short message (an "error")
// still goes out while other streams stall.
std::uint64_t room(const detail::StreamImpl& s) {
  auto& c = *s.conn;
  const auto& t = c.ep->config.transport;
  std::uint64_t stream_room = saturating_sub(detail::stream_hold_limit(t.stream_window), s.tx_held);
  std::uint64_t connection_room =
      std::max(saturating_sub(t.send_window, c.send_held), saturating_sub(detail::kSmallHold, s.tx_held));
  return std::min(stream_room, connection_room);
}

// Waits until `s` may queue more data; its room, or why it cannot send.
boost::asio::awaitable<Result<std::uint64_t, StreamError>> wait_room(std::shared_ptr<detail::StreamImpl> s) {
  auto& c = *s->conn;
  for (;;) {
    if (auto e = send_error(*s)) co_return *e;
    if (s->fin_requested) co_return closed_error("the stream was finished here");
    // After the peer's STOP_SENDING only the stream's close tells the code.
    if (!s->write_shut && !s->closed) {
      if (std::uint64_t n = room(*s); n > 0) co_return n;
    }
    if (s->closed && !s->stop_code) co_return closed_error("the stream is closed");
    if (!co_await detail::notified(c.send_notify)) co_return closed_error("cancelled");
  }
}

// Why the receiving half cannot be read, if it cannot.
std::optional<StreamError> receive_error(const detail::StreamImpl& s) {
  if (!s.can_recv) return closed_error("the stream has no receiving half");
  if (s.rx_reset_code) return peer_error(StreamErrorKind::reset_by_peer, *s.rx_reset_code, "the peer reset the stream");
  if (s.rx_stopped) return closed_error("reading was stopped here");
  if (s.rx_interrupted) return closed_error("reading was interrupted here");
  return std::nullopt;
}

// `n` bytes the application took: their room goes back to the peer's flow-control credit.
void release_received(detail::StreamImpl& s, std::size_t n) {
  auto& c = *s.conn;
  s.rx_buffered -= n;
  if (c.alive()) {
    ngtcp2_conn_extend_max_stream_offset(c.conn, s.id, n);
    ngtcp2_conn_extend_max_offset(c.conn, n);
    c.schedule_flush();
  }
}

// Waits for the next notify of `s`'s receiving half; false when cancelled.
boost::asio::awaitable<bool> wait_data(detail::StreamImpl& s) {
  s.rx_waiting = true;
  return detail::notified(s.rx_notify);
}

// The same with `buffer` taking what arrives meanwhile. The landing ends with the wait, or
// with the frame of a read that is destroyed while it waits.
boost::asio::awaitable<bool> wait_landing(std::shared_ptr<detail::StreamImpl> s, std::span<std::uint8_t> buffer) {
  struct Landing {
    std::shared_ptr<detail::StreamImpl> s;
    ~Landing() { s->rx_target = {}; }
  } landing{std::move(s)};
  landing.s->rx_target = buffer;
  landing.s->rx_landed = 0;
  co_return co_await wait_data(*landing.s);
}

void enqueue(const std::shared_ptr<detail::StreamImpl>& s, std::vector<std::uint8_t> data) {
  auto& c = *s->conn;
  std::size_t n = data.size();
  s->tx.push_back(std::move(data));
  s->tx_unsent += n;
  s->tx_held += n;
  c.send_held += n;
  c.make_active(s);
  c.schedule_flush();
}

}  // namespace

// When the last handle goes, nobody reads the stream any more.
Stream::Stream(std::shared_ptr<detail::StreamImpl> impl)
    : impl_(detail::public_handle<detail::StreamImpl, &detail::StreamImpl::abandon_receiving>(std::move(impl))) {}

std::int64_t Stream::id() const { return impl_->id; }
bool Stream::bidirectional() const { return impl_->bidi; }
bool Stream::opened_here() const { return impl_->local; }

boost::asio::awaitable<Result<std::size_t, StreamError>> Stream::read_some(std::span<std::uint8_t> buffer) {
  auto s = impl_;
  auto& c = *s->conn;
  for (;;) {
    if (auto e = receive_error(*s)) co_return *e;
    if (!s->rx.empty() && !buffer.empty()) {
      std::size_t n = 0;
      while (n < buffer.size() && !s->rx.empty()) {
        auto& front = s->rx.front();
        std::size_t take = std::min(buffer.size() - n, front.size() - s->rx_front_offset);
        std::memcpy(buffer.data() + n, front.data() + s->rx_front_offset, take);
        n += take;
        s->rx_front_offset += take;
        if (s->rx_front_offset == front.size()) {
          c.ep->recycle_rx_block(std::move(front));
          s->rx.pop_front();
          s->rx_front_offset = 0;
        }
      }
      release_received(*s, n);
      co_return n;
    }
    if (s->rx_fin || buffer.empty()) co_return std::size_t{0};
    if (conn_ended(c)) co_return connection_error(c);
    const bool woke = co_await wait_landing(s, buffer);
    const std::size_t landed = s->end_landing();
    if (woke && landed > 0 && !receive_error(*s)) {
      release_received(*s, landed);
      co_return landed;
    }
    s->unland(buffer.first(landed));
    if (!woke) co_return closed_error("cancelled");
  }
}

boost::asio::awaitable<Result<std::vector<std::uint8_t>, StreamError>> Stream::read_chunk() {
  auto s = impl_;
  auto& c = *s->conn;
  for (;;) {
    if (auto e = receive_error(*s)) co_return *e;
    if (!s->rx.empty()) {
      std::vector<std::uint8_t> out;
      if (s->rx_front_offset == 0) {
        out = std::move(s->rx.front());
      } else {
        auto& front = s->rx.front();
        out.assign(front.begin() + static_cast<std::ptrdiff_t>(s->rx_front_offset), front.end());
        c.ep->recycle_rx_block(std::move(front));
      }
      s->rx.pop_front();
      s->rx_front_offset = 0;
      release_received(*s, out.size());
      co_return out;
    }
    if (s->rx_fin) co_return std::vector<std::uint8_t>{};
    if (conn_ended(c)) co_return connection_error(c);
    if (!co_await wait_data(*s)) co_return closed_error("cancelled");
  }
}

boost::asio::awaitable<Result<std::size_t, StreamError>> Stream::read_exact(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto r = co_await read_some(buffer.subspan(done));
    if (!r) co_return r.error();
    if (r.value() == 0) break;
    done += r.value();
  }
  co_return done;
}

boost::asio::awaitable<Result<void, StreamError>> Stream::write_all(std::span<const std::uint8_t> data) {
  auto s = impl_;
  constexpr std::size_t kMinChunk = 64 * 1024;
  std::size_t off = 0;
  while (off < data.size()) {
    auto room = co_await wait_room(s);
    if (!room) co_return std::move(room).error();
    std::size_t n = std::min<std::size_t>(data.size() - off, std::max<std::uint64_t>(room.value(), kMinChunk));
    enqueue(s, std::vector<std::uint8_t>(data.begin() + off, data.begin() + off + n));
    off += n;
  }
  co_return Result<void, StreamError>{};
}

boost::asio::awaitable<Result<void, StreamError>> Stream::write_owned(std::vector<std::uint8_t> data) {
  auto s = impl_;
  if (data.empty()) co_return Result<void, StreamError>{};
  auto room = co_await wait_room(s);
  if (!room) co_return std::move(room).error();
  enqueue(s, std::move(data));
  co_return Result<void, StreamError>{};
}

std::vector<std::uint8_t> Stream::reclaim() {
  auto& spare = impl_->conn->spare;
  if (spare.empty()) return {};
  std::vector<std::uint8_t> out = std::move(spare.back());
  spare.pop_back();
  return out;
}

std::uint64_t Stream::room_now() const {
  const auto& s = *impl_;
  if (send_error(s) || s.fin_requested || s.write_shut || s.closed) return 0;
  return room(s);
}

Result<void, StreamError> Stream::finish() {
  auto& s = *impl_;
  if (auto e = send_error(s)) return *e;
  if (s.fin_requested) return closed_error("the stream was already finished");
  s.fin_requested = true;
  s.conn->make_active(impl_);
  s.conn->schedule_flush();
  return {};
}

boost::asio::awaitable<Result<void, StreamError>> Stream::wait_acknowledged() {
  auto s = impl_;
  auto& c = *s->conn;
  for (;;) {
    if (s->stop_code) {
      StreamError e;
      e.kind = StreamErrorKind::stopped_by_peer;
      e.code = *s->stop_code;
      e.text = "the peer stopped the stream";
      co_return e;
    }
    if (!s->can_send) co_return closed_error("the stream has no sending half");
    if (s->local_reset) co_return closed_error("the stream was reset here");
    if (!s->fin_requested) co_return closed_error("the stream is not finished");
    // A stop by the peer released the bytes unacknowledged: its close tells the code.
    bool acked = s->fin_sent && s->tx_held == 0 && !s->write_shut;
    if (acked && (s->bidi || s->closed)) co_return Result<void, StreamError>{};
    if (conn_ended(c)) co_return connection_error(c);
    if (!co_await detail::notified(c.send_notify)) co_return closed_error("cancelled");
  }
}

void Stream::reset(std::uint64_t code) {
  auto& s = *impl_;
  if (!s.can_send || s.local_reset || s.closed || !s.conn->alive()) return;
  if (int rv = ngtcp2_conn_shutdown_stream_write(s.conn->conn, s.id, code); rv != 0) {
    s.conn->fail(rv);
    return;
  }
  s.local_reset = true;
  s.release_send();
  s.wake_senders();
  s.conn->schedule_flush();
}

void Stream::stop_sending(std::uint64_t code) {
  auto& s = *impl_;
  if (!s.can_recv || s.rx_stopped || s.closed || !s.conn->alive()) return;
  if (int rv = ngtcp2_conn_shutdown_stream_read(s.conn->conn, s.id, code); rv != 0) {
    s.conn->fail(rv);
    return;
  }
  s.rx_stopped = true;
  s.release_received();
  s.rx_notify.notify_all();
  s.conn->schedule_flush();
}

void Stream::interrupt_reads() {
  auto& s = *impl_;
  if (s.rx_interrupted) return;
  s.rx_interrupted = true;
  s.rx_waiting = false;
  s.rx_notify.notify_all();
}

}  // namespace marn::quic

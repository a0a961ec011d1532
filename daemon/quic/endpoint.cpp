// The endpoint: the socket and its receive loop, the connection-id map, Retry,
// refusal and version negotiation, and batched sending.
#include "daemon/quic/endpoint.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <netinet/udp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "daemon/quic/internal.h"

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

namespace marn::quic {
namespace {

// Room for bursts at transfer speed before the kernel drops datagrams.
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;
// The packets the endpoint writes without a connection: version negotiation, retry, refusal.
constexpr std::size_t kStatelessPacketBytes = 1500;

}  // namespace

Result<int, std::error_code> bind_udp(const SocketAddress& address) {
  int fd = ::socket(address.family(), SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return std::error_code(errno, std::system_category());
  if (address.family() == AF_INET6) {
    // The node reaches IPv4 peers through the same socket.
    int off = 0;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
      std::error_code ec(errno, std::system_category());
      ::close(fd);
      return ec;
    }
  }
  int size = kSocketBufferBytes;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)) {
    std::error_code ec(errno, std::system_category());
    ::close(fd);
    return ec;
  }
  if (::bind(fd, address.data(), address.len) != 0) {
    std::error_code ec(errno, std::system_category());
    ::close(fd);
    return ec;
  }
  return fd;
}

namespace detail {

namespace {

constexpr std::size_t kRecvMessages = 16;
constexpr std::size_t kRecvBuffer = 65536;
constexpr ngtcp2_duration kRetryTokenLifetime = 10 * NGTCP2_SECONDS;

bool unspecified(const SocketAddress& a) {
  if (a.family() == AF_INET6)
    return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr);
  return a.family() == AF_INET && reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr.s_addr == INADDR_ANY;
}

bool link_local_with_scope(const SocketAddress& a) {
  if (a.family() != AF_INET6) return false;
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a.storage);
  return IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr) && v6->sin6_scope_id != 0;
}
}  // namespace

std::string cid_key(const std::uint8_t* data, std::size_t len) {
  return std::string(reinterpret_cast<const char*>(data), len);
}

EndpointImpl::EndpointImpl(const asio::any_io_executor& ex, int fd)
    : executor(ex), socket(ex, fd), side(make_side_queue()) {}

EndpointImpl::~EndpointImpl() { explicit_bzero(secret.data(), secret.size()); }

SocketAddress EndpointImpl::to_wire(const SocketAddress& a) const { return ipv6 ? a.v4_mapped() : a; }

void EndpointImpl::start() { receiver = async::spawn_task(executor, receive_loop()); }

asio::awaitable<void> EndpointImpl::receive_loop() {
  auto self = shared_from_this();
  try {
    co_await receive_datagrams();
  } catch (...) {
    // The endpoint hears nothing any more: accept() ends, and the failure is the
    // task's, for receive_ended().
    deaf = true;
    accept_notify.notify_all();
    throw;
  }
}

namespace {

// Receive errors that concern one datagram or one peer, not the socket.
bool passing_receive_error(int error) {
  switch (error) {
    case EAGAIN:
    case EINTR:
    case ECONNREFUSED:
    case ECONNRESET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENOBUFS:
    case ENOMEM: return true;
    default: return error == EWOULDBLOCK;
  }
}

}  // namespace

std::vector<std::uint8_t> EndpointImpl::rx_block(std::size_t at_least) {
  std::vector<std::uint8_t> block;
  if (!rx_spare.empty() && rx_spare.back().capacity() >= at_least) {
    block = std::move(rx_spare.back());
    rx_spare.pop_back();
  } else {
    block.reserve(std::max(kRxBlockBytes, at_least));
  }
  return block;
}

void EndpointImpl::recycle_rx_block(std::vector<std::uint8_t> block) {
  if (block.capacity() != kRxBlockBytes || rx_spare.size() >= kRxSpareBlocks) return;
  block.clear();
  rx_spare.push_back(std::move(block));
}

void EndpointImpl::flush_dirty() {
  auto list = std::move(dirty);
  dirty.clear();
  for (auto& c : list) c->flush();
}

// Opening 1-RTT packets on a thread ahead of this loop was tried and measured slower. The
// thread had keys of its own, made from the peer's traffic secret (GnuTLS's key log hands it
// out) and the next ones derived at each key update; it removed the header protection and
// decrypted each burst's packets into a side buffer, and ngtcp2's decrypt and mask callbacks
// took its result only for the same packet, header and nonce, with a handle seen to hold the
// same key. On loopback this loop keeps up and reads bursts of a few packets: under a tenth of
// a 1 GiB transfer's packets came in bursts of 8 or more, and a thread woken per burst cost
// more than the decryption it took over. The QUIC layer alone moved 1.60-1.71 against
// 1.56-1.70 GB/s; a whole 1 GiB send, on two receiving cores shared with the file's writes,
// took 1.94 against 1.65 s (medians of 6, alternating, load 3-5), its receiver spending 1.82
// against 1.55 CPU s per GiB. With the thread woken for every burst of 4 packets it was worse.
asio::awaitable<void> EndpointImpl::receive_datagrams() {
  // Left unfilled: the kernel writes what is read, and zeroing a megabyte took a fifth of an
  // idle start's time.
  const auto buffers = std::make_unique_for_overwrite<std::uint8_t[]>(kRecvMessages * kRecvBuffer);
  std::array<mmsghdr, kRecvMessages> msgs{};
  std::array<iovec, kRecvMessages> iovs{};
  std::array<sockaddr_storage, kRecvMessages> addrs{};
  constexpr std::size_t kCtrl = CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(in6_pktinfo));
  alignas(cmsghdr) std::array<std::array<char, kCtrl>, kRecvMessages> ctrl{};
  while (!stopped) {
    boost::system::error_code ec;
    co_await socket.async_wait(asio::posix::descriptor_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (stopped) break;
    if (ec) throw boost::system::system_error(ec, "waiting for the QUIC socket");
    for (int round = 0; !stopped; ++round) {
      for (std::size_t i = 0; i < kRecvMessages; ++i) {
        iovs[i] = {buffers.get() + i * kRecvBuffer, kRecvBuffer};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iovs[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &addrs[i];
        msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        msgs[i].msg_hdr.msg_control = ctrl[i].data();
        msgs[i].msg_hdr.msg_controllen = ctrl[i].size();
      }
      int n = ::recvmmsg(socket.native_handle(), msgs.data(), kRecvMessages, MSG_DONTWAIT, nullptr);
      if (n < 0 && !passing_receive_error(errno)) {
        throw std::system_error(errno, std::system_category(), "receiving on the QUIC socket");
      }
      if (n <= 0) break;
      for (int i = 0; i < n; ++i) {
        std::size_t len = msgs[i].msg_len;
        std::size_t segment = len;
        SocketAddress to = local;
        for (cmsghdr* cm = CMSG_FIRSTHDR(&msgs[i].msg_hdr); cm != nullptr; cm = CMSG_NXTHDR(&msgs[i].msg_hdr, cm)) {
          if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
            int gro = 0;
            std::memcpy(&gro, CMSG_DATA(cm), sizeof gro);
            if (gro > 0) segment = static_cast<std::size_t>(gro);
          } else if (cm->cmsg_level == IPPROTO_IPV6 && cm->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(cm), sizeof info);
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&to.storage);
            v6->sin6_addr = info.ipi6_addr;
            v6->sin6_scope_id = IN6_IS_ADDR_LINKLOCAL(&info.ipi6_addr) ? info.ipi6_ifindex : 0;
          } else if (cm->cmsg_level == IPPROTO_IP && cm->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(cm), sizeof info);
            reinterpret_cast<sockaddr_in*>(&to.storage)->sin_addr = info.ipi_addr;
          }
        }
        auto from = SocketAddress::from(reinterpret_cast<sockaddr*>(&addrs[i]), msgs[i].msg_hdr.msg_namelen);
        const std::uint8_t* base = buffers.get() + static_cast<std::size_t>(i) * kRecvBuffer;
        // One clock reading for the segments of one coalesced datagram, read together.
        rx_time = now_ns();
        if (len == 0) on_datagram(base, 0, from, to);
        for (std::size_t off = 0; off < len; off += segment) {
          on_datagram(base + off, std::min(segment, len - off), from, to);
        }
      }
      rx_time = 0;
      if ((round + 1) % 8 == 0 || n < static_cast<int>(kRecvMessages)) {
        flush_dirty();
        if (n < static_cast<int>(kRecvMessages)) break;
        // Let timers, sends and the application run between long bursts.
        co_await asio::post(executor, asio::use_awaitable);
      }
    }
    flush_dirty();
  }
}

void EndpointImpl::on_datagram(const std::uint8_t* data, std::size_t len, const SocketAddress& from,
                               const SocketAddress& to) {
  std::span<const std::uint8_t> bytes(data, len);
  if (side_has_receivers(*side) && is_side_datagram(bytes)) side_publish(*side, bytes, from);
  if (config.drop && config.drop(false, bytes)) return;
  if (stopped || len == 0) return;
  // Without GnuTLS and ngtcp2 no attempt can be answered: it times out at the other end.
  if (!tls_libraries::missing().empty()) return;
  ngtcp2_version_cid vc{};
  int rv = ngtcp2_pkt_decode_version_cid(&vc, data, len, kCidLength);
  // Every connection is QUIC version 1: the drafts ngtcp2 also speaks are answered
  // as any unknown version is (a long packet of version 0 is itself a negotiation).
  bool other_version =
      rv == 0 && vc.version != 0 && vc.version != NGTCP2_PROTO_VER_V1 && len >= NGTCP2_MAX_UDP_PAYLOAD_SIZE;
  if (rv == NGTCP2_ERR_VERSION_NEGOTIATION || other_version) {
    send_version_negotiation(vc, from, to);
    return;
  }
  if (rv != 0) return;
  auto it = cids.find(cid_key(vc.dcid, vc.dcidlen));
  if (it != cids.end()) {
    auto c = it->second;
    c->on_datagram(from, data, len);
    return;
  }
  if ((data[0] & 0x80) == 0) {
    on_unknown_short(data, len, vc, from, to);
    return;
  }
  on_new_attempt(data, len, from, to);
}

void EndpointImpl::send_version_negotiation(const ngtcp2_version_cid& vc, const SocketAddress& to,
                                            const SocketAddress& from) {
  std::uint8_t buf[kStatelessPacketBytes];
  std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
  std::uint8_t unused = 0;
  random_fill(&unused, 1);
  ngtcp2_ssize n = ngtcp2_pkt_write_version_negotiation(buf, sizeof buf, unused, vc.scid, vc.scidlen, vc.dcid,
                                                        vc.dcidlen, versions, std::size(versions));
  if (n > 0) send(to, buf, static_cast<std::size_t>(n), static_cast<std::size_t>(n), &from);
}

void EndpointImpl::on_unknown_short(const std::uint8_t* data, std::size_t len, const ngtcp2_version_cid& vc,
                                    const SocketAddress& from, const SocketAddress& to) {
  // It may be a stateless reset from a peer that lost one of our connections;
  // only the connections to that address can recognise their token.
  std::vector<std::shared_ptr<ConnImpl>> candidates;
  for (const auto& c : conns) {
    if (c->alive() && c->remote == from) candidates.push_back(c);
  }
  for (auto& c : candidates) {
    if (!c->alive()) continue;
    c->on_datagram(from, data, len);
    if (!c->alive()) return;
  }
  // Side datagrams are not answered, nor anything once we are closing.
  if (closing || is_side_datagram({data, len})) return;
  // Otherwise we lost the connection: tell the peer with a stateless reset. It is
  // always shorter than what triggered it, so two endpoints cannot loop.
  constexpr std::size_t kMaxReset = 41;
  constexpr std::size_t kMinReset = 1 + NGTCP2_MIN_STATELESS_RESET_RANDLEN + NGTCP2_STATELESS_RESET_TOKENLEN;
  if (len <= kMinReset) return;
  std::size_t size = std::min(len - 1, kMaxReset);
  ngtcp2_cid dcid;
  ngtcp2_cid_init(&dcid, vc.dcid, vc.dcidlen);
  std::uint8_t token[NGTCP2_STATELESS_RESET_TOKENLEN];
  if (ngtcp2_crypto_generate_stateless_reset_token(token, secret.data(), secret.size(), &dcid) != 0) return;
  std::uint8_t random[kMaxReset];
  random_fill(random, sizeof random);
  // ngtcp2 takes the first byte from the random bytes; a reset sets the fixed bit
  // even where the peers grease it.
  random[0] = static_cast<std::uint8_t>((random[0] & 0x3f) | 0x40);
  std::uint8_t buf[kMaxReset];
  ngtcp2_ssize n = ngtcp2_pkt_write_stateless_reset(buf, size, token, random, size - NGTCP2_STATELESS_RESET_TOKENLEN);
  if (n > 0) send(from, buf, static_cast<std::size_t>(n), static_cast<std::size_t>(n), &to);
}

void EndpointImpl::on_new_attempt(const std::uint8_t* data, std::size_t len, const SocketAddress& from,
                                  const SocketAddress& to) {
  ngtcp2_pkt_hd hd{};
  if (ngtcp2_accept(&hd, data, len) != 0) return;
  if (closing) return;
  ngtcp2_cid odcid{};
  const ngtcp2_cid* validated = nullptr;
  if (hd.token.len > 0 && hd.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
    if (ngtcp2_crypto_verify_retry_token(&odcid, hd.token.base, hd.token.len, secret.data(), secret.size(), hd.version,
                                         from.data(), from.len, &hd.dcid, kRetryTokenLifetime, now_ns()) != 0) {
      return;
    }
    validated = &odcid;
  } else if (config.validate_address && !link_local_with_scope(from)) {
    send_retry(hd, from, to);
    return;
  }
  if (!pending_room(from) || (config.admit && !config.admit(from))) {
    send_refusal(hd, from, to);
    return;
  }
  auto c = std::make_shared<ConnImpl>(shared_from_this(), true, from);
  take_pending(*c);
  if (!c->init_server(hd, validated, to)) {
    for (auto& key : c->scids) remove_cid(key);
    release_pending(*c);
    return;
  }
  conns.insert(c);
  c->on_datagram(from, data, len);
}

void EndpointImpl::send_retry(const ngtcp2_pkt_hd& hd, const SocketAddress& to, const SocketAddress& from) {
  ngtcp2_cid scid;
  scid.datalen = kCidLength;
  random_fill(scid.data, scid.datalen);
  std::uint8_t token[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
  ngtcp2_ssize tokenlen = ngtcp2_crypto_generate_retry_token(token, secret.data(), secret.size(), hd.version, to.data(),
                                                             to.len, &scid, &hd.dcid, now_ns());
  if (tokenlen < 0) {
    send_refusal(hd, to, from);
    return;
  }
  std::uint8_t buf[kStatelessPacketBytes];
  ngtcp2_ssize n = ngtcp2_crypto_write_retry(buf, sizeof buf, hd.version, &hd.scid, &scid, &hd.dcid, token,
                                             static_cast<std::size_t>(tokenlen));
  if (n < 0) {
    send_refusal(hd, to, from);
    return;
  }
  send(to, buf, static_cast<std::size_t>(n), static_cast<std::size_t>(n), &from);
}

void EndpointImpl::send_refusal(const ngtcp2_pkt_hd& hd, const SocketAddress& to, const SocketAddress& from) {
  std::uint8_t buf[kStatelessPacketBytes];
  ngtcp2_ssize n = ngtcp2_crypto_write_connection_close(buf, sizeof buf, hd.version, &hd.scid, &hd.dcid,
                                                        NGTCP2_CONNECTION_REFUSED, nullptr, 0);
  if (n > 0) send(to, buf, static_cast<std::size_t>(n), static_cast<std::size_t>(n), &from);
}

int EndpointImpl::send(const SocketAddress& to, const std::uint8_t* data, std::size_t len, std::size_t segment,
                       const SocketAddress* from) {
  if (stopped || socket.native_handle() < 0) return 0;
  if (segment == 0) segment = len;
  if (config.drop || !gso || segment >= len) {
    for (std::size_t off = 0; off < len; off += segment) {
      std::size_t n = std::min(segment, len - off);
      if (config.drop && config.drop(true, {data + off, n})) continue;
      int rv = send_msg(to, data + off, n, 0, from);
      // Past the first datagram a full buffer only loses packets, which QUIC repairs.
      if (rv == EAGAIN && off == 0) return EAGAIN;
    }
    return 0;
  }
  int rv = send_msg(to, data, len, segment, from);
  if (rv == EIO || rv == EINVAL || rv == EOPNOTSUPP) {
    // No segmentation offload on this path: send one by one from now on.
    gso = false;
    return send(to, data, len, segment, from);
  }
  return rv;
}

int EndpointImpl::send_msg(const SocketAddress& to, const std::uint8_t* data, std::size_t len, std::size_t segment,
                           const SocketAddress* from) {
  iovec iov{const_cast<std::uint8_t*>(data), len};
  msghdr m{};
  m.msg_name = const_cast<sockaddr*>(to.data());
  m.msg_namelen = to.len;
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(std::uint16_t)) + CMSG_SPACE(sizeof(in6_pktinfo))] = {};
  std::size_t used = 0;
  auto next = [&](int level, int type, std::size_t size) {
    auto* cm = reinterpret_cast<cmsghdr*>(ctrl + used);
    cm->cmsg_level = level;
    cm->cmsg_type = type;
    cm->cmsg_len = CMSG_LEN(size);
    used += CMSG_SPACE(size);
    return CMSG_DATA(cm);
  };
  if (segment > 0) {
    auto seg16 = static_cast<std::uint16_t>(segment);
    std::memcpy(next(SOL_UDP, UDP_SEGMENT, sizeof seg16), &seg16, sizeof seg16);
  }
  if (pktinfo && from != nullptr) {
    if (from->family() == AF_INET6) {
      in6_pktinfo info{};
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&from->storage);
      info.ipi6_addr = v6->sin6_addr;
      info.ipi6_ifindex = IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr) ? v6->sin6_scope_id : 0;
      std::memcpy(next(IPPROTO_IPV6, IPV6_PKTINFO, sizeof info), &info, sizeof info);
    } else if (from->family() == AF_INET) {
      in_pktinfo info{};
      info.ipi_spec_dst = reinterpret_cast<const sockaddr_in*>(&from->storage)->sin_addr;
      std::memcpy(next(IPPROTO_IP, IP_PKTINFO, sizeof info), &info, sizeof info);
    }
  }
  if (used > 0) {
    m.msg_control = ctrl;
    m.msg_controllen = used;
  }
  for (;;) {
    ssize_t rv = ::sendmsg(socket.native_handle(), &m, 0);
    if (rv >= 0) return 0;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? EAGAIN : errno;
  }
}

void EndpointImpl::wait_writable(const std::shared_ptr<ConnImpl>& c) {
  c->waiting_writable = true;
  blocked_writers.push_back(c);
  if (waiting_writable) return;
  waiting_writable = true;
  socket.async_wait(asio::posix::descriptor_base::wait_write,
                    [self = shared_from_this()](const boost::system::error_code&) {
                      self->waiting_writable = false;
                      auto list = std::move(self->blocked_writers);
                      self->blocked_writers.clear();
                      for (auto& w : list) {
                        if (auto conn = w.lock()) {
                          conn->waiting_writable = false;
                          conn->flush();
                        }
                      }
                    });
}

void EndpointImpl::add_cid(const ngtcp2_cid& cid, const std::shared_ptr<ConnImpl>& c) { cids[cid_key(cid)] = c; }

void EndpointImpl::remove_cid(const std::string& key) { cids.erase(key); }

namespace {

// Waiting places are counted per host: the port does not matter.
std::string source_key(const SocketAddress& a) {
  auto c = a.canonical();
  if (c.family() == AF_INET6) {
    // One host commonly holds a whole /64 and picks addresses from it at will: counting full
    // addresses would let it take every place.
    const auto& in = reinterpret_cast<const sockaddr_in6*>(&c.storage)->sin6_addr;
    return cid_key(in.s6_addr, 8);
  }
  const auto& in = reinterpret_cast<const sockaddr_in*>(&c.storage)->sin_addr;
  return cid_key(reinterpret_cast<const std::uint8_t*>(&in), sizeof in);
}

}  // namespace

bool EndpointImpl::pending_room(const SocketAddress& from) const {
  if (pending >= config.max_pending) return false;
  auto it = pending_by_source.find(source_key(from));
  return it == pending_by_source.end() || it->second < config.max_pending_per_source;
}

void EndpointImpl::take_pending(ConnImpl& c) {
  ++pending_by_source[source_key(c.remote)];
  ++pending;
  c.counted_pending = true;
}

void EndpointImpl::release_pending(ConnImpl& c) {
  if (!c.counted_pending) return;
  c.counted_pending = false;
  --pending;
  auto it = pending_by_source.find(source_key(c.remote));
  if (it != pending_by_source.end() && --it->second == 0) pending_by_source.erase(it);
}

void EndpointImpl::connection_ended(const std::shared_ptr<ConnImpl>& c) {
  conns.erase(c);
  release_pending(*c);
  std::erase(accept_queue, c);
  if (conns.empty()) idle_notify.notify_all();
}

void EndpointImpl::queue_accept(const std::shared_ptr<ConnImpl>& c) {
  accept_queue.push_back(c);
  accept_notify.notify_all();
}

void EndpointImpl::abandon() {
  closing = true;
  std::vector<std::shared_ptr<ConnImpl>> list(conns.begin(), conns.end());
  for (auto& c : list) c->abort(0);
  conns.clear();
  cids.clear();
  accept_queue.clear();
  dirty.clear();
  blocked_writers.clear();
  shutdown_socket();
}

void EndpointImpl::enable_receive_offload() {
  if (stopped) return;
  const int on = 1;
  (void)::setsockopt(socket.native_handle(), SOL_UDP, UDP_GRO, &on, sizeof on);
}

void EndpointImpl::shutdown_socket() {
  if (stopped) return;
  stopped = true;
  boost::system::error_code ec;
  socket.close(ec);
  // Every connection has ended, and with it its flushes: no sealing thread calls back.
  if (sealer_wake) sealer_wake->close(ec);
  side_close(*side);
  accept_notify.notify_all();
}

}  // namespace detail

Result<Endpoint, std::string> Endpoint::create(boost::asio::any_io_executor executor, int fd,
                                               const Credentials& identity, EndpointConfig config) {
  auto impl = std::make_shared<detail::EndpointImpl>(executor, fd);
  impl->credentials = identity;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return std::string("reading the socket address: ") + std::strerror(errno);
  }
  impl->local = SocketAddress::from(reinterpret_cast<sockaddr*>(&ss), len);
  impl->ipv6 = impl->local.family() == AF_INET6;
  impl->config = std::move(config);
  impl->gso = impl->config.segmentation_offload;
  if (impl->config.receive_offload) impl->enable_receive_offload();
  if (impl->config.seal_threads > 0) impl->start_sealer(impl->config.seal_threads);
  int on = 1;
  // Datagrams leave whole or not at all: the size search learns the path from what gets
  // through, which fragmenting on the way would hide.
  int whole = IP_PMTUDISC_PROBE;
  (void)::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &whole, sizeof whole);
  if (impl->ipv6) {
    int whole6 = IPV6_PMTUDISC_PROBE;
    (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &whole6, sizeof whole6);
  }
  if (detail::unspecified(impl->local)) {
    impl->pktinfo = impl->ipv6 ? ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) == 0
                               : ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0;
  }
  if (::getentropy(impl->secret.data(), impl->secret.size()) != 0) {
    return std::string("no random source");
  }
  impl->start();
  // Connections hold the endpoint itself, never the handles' owner.
  return Endpoint(detail::public_handle<detail::EndpointImpl, &detail::EndpointImpl::abandon>(impl));
}

boost::asio::any_io_executor Endpoint::executor() const { return impl_->executor; }

void Endpoint::enable_receive_offload() { impl_->enable_receive_offload(); }

SocketAddress Endpoint::local_address() const { return impl_->local; }

boost::asio::awaitable<Result<Connection, CloseInfo>> Endpoint::dial(SocketAddress remote, DialOptions options) {
  auto ep = impl_;
  if (ep->closing || ep->stopped) co_return CloseInfo{CloseKind::local, 0, 0, "the endpoint is closed", false};
  if (const auto& missing = tls_libraries::missing(); !missing.empty()) {
    co_return CloseInfo{CloseKind::local, 0, 0, "the connection could not be set up: " + missing, false};
  }
  // The connection holds the endpoint itself, never the handles' owner.
  auto c = std::make_shared<detail::ConnImpl>(ep->shared_from_this(), false, ep->to_wire(remote));
  if (!c->init_client(options)) {
    for (auto& key : c->scids) ep->remove_cid(key);
    co_return CloseInfo{CloseKind::transport_error, 0, 0, "the connection could not be set up", false};
  }
  ep->conns.insert(c);
  c->flush();
  for (;;) {
    if (c->close_info) co_return *c->close_info;
    if (c->confirmed) co_return Connection(c);
    if (!co_await detail::notified(c->state_notify)) {
      c->close_local(0, {});
      co_return CloseInfo{CloseKind::local, 0, 0, "cancelled", false};
    }
  }
}

boost::asio::awaitable<std::optional<Connection>> Endpoint::accept() {
  auto ep = impl_;
  for (;;) {
    while (!ep->accept_queue.empty()) {
      auto c = ep->accept_queue.front();
      ep->accept_queue.pop_front();
      ep->release_pending(*c);
      if (c->alive()) co_return Connection(c);
    }
    if (ep->closing || ep->stopped || ep->deaf) co_return std::nullopt;
    if (!co_await detail::notified(ep->accept_notify)) co_return std::nullopt;
  }
}

void Endpoint::close(std::uint64_t code, std::string_view reason) {
  auto ep = impl_;
  ep->closing = true;
  std::vector<std::shared_ptr<detail::ConnImpl>> list(ep->conns.begin(), ep->conns.end());
  for (auto& c : list) {
    if (c->alive()) c->close_local(code, reason);
  }
  ep->accept_notify.notify_all();
  if (ep->conns.empty()) ep->idle_notify.notify_all();
}

boost::asio::awaitable<void> Endpoint::wait_idle() {
  auto ep = impl_;
  while (!ep->conns.empty()) {
    if (!co_await detail::notified(ep->idle_notify)) co_return;
  }
  if (ep->closing) ep->shutdown_socket();
}

boost::asio::awaitable<Result<void, std::string>> Endpoint::receive_ended() {
  auto receiver = impl_->receiver;
  auto end = co_await receiver.join();
  if (end == async::TaskEnd::failed) co_return receiver.failure();
  co_return Result<void, std::string>{};
}

SideReceiver Endpoint::subscribe_side() { return SideReceiver(impl_->side); }

std::error_code Endpoint::send_raw(const SocketAddress& to, std::span<const std::uint8_t> datagram) {
  auto wire = impl_->to_wire(to);
  int rv = impl_->send_msg(wire, datagram.data(), datagram.size(), 0, nullptr);
  if (rv != 0) return std::error_code(rv, std::system_category());
  return {};
}

}  // namespace marn::quic

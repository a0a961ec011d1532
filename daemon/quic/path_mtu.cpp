#include "daemon/quic/path_mtu.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace marn::quic {

namespace {

constexpr std::size_t kUdpHeader = 8;
constexpr std::size_t kIpv4Header = 20;
constexpr std::size_t kIpv6Header = 40;

}  // namespace

std::optional<std::size_t> route_payload_limit(const SocketAddress& remote) {
  const SocketAddress to = remote.canonical();
  const bool v6 = to.family() == AF_INET6;
  int fd = ::socket(to.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  int mtu = 0;
  socklen_t len = sizeof mtu;
  // Connecting a UDP socket only looks the route up.
  bool ok = ::connect(fd, to.data(), to.len) == 0 &&
            ::getsockopt(fd, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_MTU : IP_MTU, &mtu, &len) == 0;
  ::close(fd);
  const std::size_t headers = kUdpHeader + (v6 ? kIpv6Header : kIpv4Header);
  if (!ok || mtu <= 0 || static_cast<std::size_t>(mtu) <= headers) return std::nullopt;
  return static_cast<std::size_t>(mtu) - headers;
}

void PathMtu::start(Nanos now, std::size_t upper) {
  if (phase_ != Phase::before) return;
  upper_ = std::max(upper, kBase);
  high_ = upper_;
  progress_at_ = now;
  next_trial(now);
}

void PathMtu::packet_written(Nanos now, std::size_t length, std::uint64_t sent) {
  if (phase_ != Phase::trying || mark_ || length <= confirmed_) return;
  mark_ = sent;
  marked_at_ = now;
}

void PathMtu::update(Nanos now, std::uint64_t sent, std::uint64_t settled, Nanos stall) {
  if (phase_ == Phase::before) return;
  const bool progressed = settled != last_settled_ || sent <= settled;
  if (progressed) {
    last_settled_ = settled;
    progress_at_ = now;
  }
  const bool stalled = sent > settled && now - progress_at_ >= stall;
  if (phase_ == Phase::trying) {
    if (!mark_) return;  // nothing of the size went out yet
    // More than a packet of what went out after the switch arrived: the size gets through.
    if (settled >= *mark_ + trying_) {
      confirmed_ = trying_;
      next_trial(now);
    } else if (stalled && now - marked_at_ >= stall) {
      high_ = trying_ - 1;
      failed_in_search_ = true;
      progress_at_ = now;
      // The next size waits until data gets through again at the confirmed one. Tried at
      // once, it could leave the connection without acknowledgements for longer, and the
      // transport's probe timeouts double while none arrive: each further failure would
      // cost twice the last.
      phase_ = Phase::recovering;
    }
    return;
  }
  if (stalled && confirmed_ > kBase) {
    // A black hole: packets of this size stopped getting through.
    confirmed_ = kBase;
    progress_at_ = now;
    next_search_ = now + kBlackHoleWait;
    phase_ = Phase::holding;
    return;
  }
  if (phase_ == Phase::recovering) {
    if (progressed) next_trial(now);
    return;
  }
  if (now >= next_search_ && confirmed_ < upper_) {
    high_ = upper_;
    failed_in_search_ = false;
    next_trial(now);
  }
}

void PathMtu::next_trial(Nanos now) {
  mark_.reset();
  // The route's limit is right on most paths, so it goes first; after a failure, halves.
  const std::size_t next = failed_in_search_ ? confirmed_ + (high_ - confirmed_ + 1) / 2 : high_;
  if (next < confirmed_ + kPrecision) {
    phase_ = Phase::holding;
    next_search_ = now + kResearchAfter;
    return;
  }
  trying_ = next;
  phase_ = Phase::trying;
}

}  // namespace marn::quic

/*
 * Carries Ethernet frames between two TAP devices, each in its own namespace, and decides per
 * direction when or whether a frame arrives. The constructor builds devices and namespaces and
 * starts the thread last; from then on that thread reads and writes the frames, asks the
 * direction's shaper for a fate and a time, and holds passing frames in a line until they are due.
 * Profiles and counts are shared with the test's thread under one mutex, while the lines are local
 * to the carrying thread. The destructor signals an eventfd and joins before it closes what the
 * thread uses.
 */
#include "tests/support/wan_wire.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <span>
#include <system_error>
#include <vector>

#include "tests/support/netns.h"
#include "tests/support/run_command.h"

namespace marn::test {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes on their way in one direction, beyond which the delay line drops: a bound on this
// process's memory when the profile sets no bound on frames.
constexpr std::size_t kMaxHeldBytes = 64u << 20;
// Limits how long one busy side can keep the other side and the frames falling due waiting.
constexpr std::size_t kFramesPerWake = 64;
const std::array<const char*, 2> kMacs = {"02:00:00:00:62:01", "02:00:00:00:62:02"};

std::string random_suffix() {
  std::random_device device;
  char text[7];
  std::snprintf(text, sizeof text, "%06x", device() & 0xffffffu);
  return text;
}

int open_tap(const std::string& name) {
  const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "/dev/net/tun");
  ifreq request{};
  // Without packet information a read starts at the Ethernet header, which the offsets in
  // protocol_of rely on.
  request.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &request) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "TUNSETIFF " + name);
  }
  return fd;
}

// The protocol a frame carries, as the counts tell them apart.
WanWire::Protocol protocol_of(std::span<const std::uint8_t> frame) {
  // Ethernet, then IPv4's protocol byte.
  constexpr std::size_t kEtherType = 12, kIpProtocol = 14 + 9;
  // The protocol byte is at offset 23, so a frame needs at least 24 bytes; anything but IPv4, ARP
  // and IPv6 included, counts as other.
  if (frame.size() <= kIpProtocol || frame[kEtherType] != 0x08 || frame[kEtherType + 1] != 0x00) {
    return WanWire::Protocol::other;
  }
  switch (frame[kIpProtocol]) {
    case 17: return WanWire::Protocol::udp;
    case 6: return WanWire::Protocol::tcp;
    default: return WanWire::Protocol::other;
  }
}

}  // namespace

WanShaper::Passage WanShaper::offer(TimePoint now, std::size_t bytes) {
  // A lost frame takes neither a queue place nor time on the line.
  if (profile_.loss > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < profile_.loss) {
    return {Fate::lost};
  }
  while (!held_.empty() && held_.front() <= now) held_.pop_front();
  if (profile_.queue_frames != 0 && held_.size() >= profile_.queue_frames) return {Fate::overflowed};
  TimePoint out = now + profile_.delay;
  if (profile_.rate_bits != 0) {
    // Starting from the later of now and line_free_ makes a backlog wait and gives an idle line no
    // credit. At 12,000,000 bits per second a 1,500-byte frame takes 1 ms, so two offered together
    // at t to an idle line leave it at t + 1 ms and t + 2 ms, and the delay is added to each.
    line_free_ = std::max(now, line_free_) + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                 static_cast<double>(bytes) * 8 / static_cast<double>(profile_.rate_bits)));
    out = line_free_ + profile_.delay;
  }
  // A profile changed under way may give a frame an earlier time than the one before it:
  // it still leaves in order.
  if (!held_.empty()) out = std::max(out, held_.back());
  held_.push_back(out);
  return {Fate::passes, out};
}

std::optional<std::string> WanWire::missing() {
  if (::geteuid() != 0) return "needs root for network namespaces";
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) return "needs /dev/net/tun";
  if (!have_program("ip")) return "needs the ip tool";
  return std::nullopt;
}

WanWire::WanWire() : shapers_{WanShaper(std::random_device{}()), WanShaper(std::random_device{}())} {
  const std::string tag = random_suffix();
  const std::array<const char*, 2> sides = {"a", "b"};
  const std::array<const char*, 2> addresses = {kAddressA, kAddressB};
  for (int i = 0; i < 2; ++i) {
    netns_[i] = std::string("wan-") + sides[i] + "-" + tag;
    taps_[i] = std::string("wan") + sides[i] + tag;
    // The device is made in this process's namespace and moved afterwards; the descriptor stays
    // attached to it.
    fds_[i] = open_tap(taps_[i]);
    (void)ip({"netns", "add", netns_[i]});
    (void)ip({"-n", netns_[i], "link", "set", "lo", "up"});
    (void)ip({"link", "set", taps_[i], "netns", netns_[i]});
    (void)ip({"-n", netns_[i], "link", "set", taps_[i], "address", kMacs[i], "mtu", "1500", "up"});
    (void)ip({"-n", netns_[i], "addr", "add", std::string(addresses[i]) + "/24", "dev", taps_[i]});
  }
  // Fixed neighbours: address resolution lost on a lossy path would only add seconds of noise.
  for (int i = 0; i < 2; ++i) {
    (void)ip({"-n", netns_[i], "neigh", "replace", addresses[1 - i], "lladdr", kMacs[1 - i], "dev", taps_[i], "nud",
              "permanent"});
  }
  stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { carry(); });
}

WanWire::~WanWire() {
  const std::uint64_t one = 1;
  (void)!::write(stop_, &one, sizeof one);
  // The thread must be gone before its descriptors are closed, or it could poll numbers that are
  // closed or reused.
  thread_.join();
  ::close(stop_);
  for (int i = 0; i < 2; ++i) {
    ::close(fds_[i]);  // a TAP device that is not persistent goes with its last descriptor
    (void)run_command({"ip", "netns", "del", netns_[i]});
  }
}

void WanWire::set(const WanProfile& profile) {
  std::lock_guard lock(mutex_);
  // Just the profile is replaced: the line's backlog and the frames counted as held carry over to
  // the new rules.
  for (WanShaper& shaper : shapers_) shaper.set(profile);
}

WanCounts WanWire::counts(bool a_to_b, Protocol protocol) const {
  std::lock_guard lock(mutex_);
  return counts_[a_to_b ? 0 : 1][static_cast<std::size_t>(protocol)];
}

void WanWire::carry() {
  struct Frame {
    Clock::time_point due;
    std::vector<std::uint8_t> bytes;
  };
  std::array<std::deque<Frame>, 2> lines;  // [0]: from a to b
  std::array<std::size_t, 2> held{};
  std::array<std::uint8_t, 65536> buffer;
  for (;;) {
    Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    // Delivers what is due and finds the earliest time still ahead in either direction. Looking at
    // the front is enough, because offer() never gives a frame an earlier time than the one before
    // it.
    for (int d = 0; d < 2; ++d) {
      while (!lines[d].empty() && lines[d].front().due <= now) {
        const Frame& frame = lines[d].front();
        // A full receive queue on the far side drops the frame, as a congested host would.
        (void)!::write(fds_[1 - d], frame.bytes.data(), frame.bytes.size());
        held[d] -= frame.bytes.size();
        lines[d].pop_front();
      }
      if (!lines[d].empty() && (!next || lines[d].front().due < *next)) next = lines[d].front().due;
    }
    std::array<pollfd, 3> polls = {pollfd{fds_[0], POLLIN, 0}, pollfd{fds_[1], POLLIN, 0}, pollfd{stop_, POLLIN, 0}};
    timespec wait{};
    if (next) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*next - now).count();
      wait.tv_sec = ns / 1'000'000'000;
      wait.tv_nsec = ns % 1'000'000'000;
    }
    // With nothing held there is no timeout, and the thread sleeps until a frame or the stop
    // signal comes. An interrupted wait leaves revents at zero, so the loop simply goes round.
    if (::ppoll(polls.data(), polls.size(), next ? &wait : nullptr, nullptr) < 0 && errno != EINTR) return;
    if (polls[2].revents != 0) return;
    now = Clock::now();
    for (int d = 0; d < 2; ++d) {
      if ((polls[d].revents & POLLIN) == 0) continue;
      for (std::size_t n = 0; n < kFramesPerWake; ++n) {
        const ssize_t got = ::read(fds_[d], buffer.data(), buffer.size());
        // The descriptor does not block, so a drained device ends the batch here.
        if (got <= 0) break;
        const auto size = static_cast<std::size_t>(got);
        WanShaper::Passage passage;
        {
          std::lock_guard lock(mutex_);
          passage = shapers_[d].offer(now, size);
          if (passage.fate == WanShaper::Fate::passes && held[d] + size > kMaxHeldBytes) {
            passage.fate = WanShaper::Fate::overflowed;
          }
          WanCounts& counted = counts_[d][static_cast<std::size_t>(protocol_of({buffer.data(), size}))];
          ++counted.frames;
          if (passage.fate == WanShaper::Fate::lost) ++counted.lost;
          if (passage.fate == WanShaper::Fate::overflowed) ++counted.overflowed;
        }
        if (passage.fate != WanShaper::Fate::passes) continue;
        // A frame that need not wait is due at once and leaves at the top of the next turn, before
        // the thread sleeps again.
        lines[d].push_back({passage.out, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + got)});
        held[d] += size;
      }
    }
  }
}

}  // namespace marn::test

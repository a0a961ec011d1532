#pragma once
// A wide-area path between two network namespaces (root only). The kernel here has no netem,
// so each namespace gets a TAP device and a thread of this process carries the Ethernet
// frames between the two, applying per direction a one-way delay, random loss, a rate and a
// bound on the frames held, as netem's. Everything is removed again with the object.
#include <array>
#include <chrono>
#include <deque>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace marn::test {

// One direction of a path.
struct WanProfile {
  std::chrono::microseconds delay{0};  // one way
  double loss = 0;                     // the chance that a frame is dropped
  std::uint64_t rate_bits = 0;         // per second; 0: frames leave as they come
  // Frames held, waiting for the rate or on their way, beyond which arriving frames are
  // dropped, as netem's limit (1,000 by default there too): a path without a rate still holds
  // only so many frames in flight. 0: no bound.
  std::size_t queue_frames = 1000;
};

// What became of the frames offered to one direction.
struct WanCounts {
  std::uint64_t frames = 0;      // offered
  std::uint64_t lost = 0;        // of those, dropped at random
  std::uint64_t overflowed = 0;  // dropped because the queue held its bound

  WanCounts operator-(const WanCounts& earlier) const {
    return {frames - earlier.frames, lost - earlier.lost, overflowed - earlier.overflowed};
  }
};

// One direction's rules, with the caller's clock: when a frame offered at `now` comes out of
// the far end, or nothing when it is lost or finds the queue full. Frames leave in the order
// they were offered.
class WanShaper {
public:
  using TimePoint = std::chrono::steady_clock::time_point;
  enum class Fate { passes, lost, overflowed };
  struct Passage {
    Fate fate = Fate::passes;
    TimePoint out{};  // when it passes
  };

  explicit WanShaper(std::uint64_t seed) : random_(seed) {}

  void set(const WanProfile& profile) { profile_ = profile; }
  Passage offer(TimePoint now, std::size_t bytes);

private:
  WanProfile profile_;
  std::mt19937_64 random_;
  TimePoint line_free_{};            // when the rate-limited line has sent all it accepted
  std::deque<TimePoint> held_;       // when each frame still held comes out, in order
};

class WanWire {
public:
  static constexpr const char* kAddressA = "10.62.0.1";
  static constexpr const char* kAddressB = "10.62.0.2";

  // Root and /dev/net/tun: a reason to skip, or none.
  static std::optional<std::string> missing();

  // Two namespaces, each with one TAP device at kAddressA and kAddressB (MTU 1500), joined by
  // a path that neither delays nor drops until set() says otherwise.
  WanWire();
  ~WanWire();
  WanWire(const WanWire&) = delete;
  WanWire& operator=(const WanWire&) = delete;

  // The same rules for both directions; frames already on the way keep their times.
  void set(const WanProfile& profile);

  // What the frames of one protocol offered from a to b (or from b to a) became so far.
  enum class Protocol { udp, tcp, other };
  WanCounts counts(bool a_to_b, Protocol protocol) const;

  const std::string& netns_a() const { return netns_[0]; }
  const std::string& netns_b() const { return netns_[1]; }

private:
  void carry();

  std::string netns_[2];
  std::string taps_[2];
  int fds_[2] = {-1, -1};
  int stop_ = -1;  // an eventfd that ends the thread
  mutable std::mutex mutex_;
  WanShaper shapers_[2];  // [0]: from a to b
  std::array<std::array<WanCounts, 3>, 2> counts_{};  // [direction][protocol]
  std::thread thread_;
};

}  // namespace marn::test

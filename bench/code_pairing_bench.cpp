// marn-bench-code-pairing: the code-pairing handshake's CPU time per side (in memory, the
// device keys' signatures included), and a code pairing through the test pairing service on
// loopback from "create" until both sides hold the verified result, median of 10.
#include <sodium.h>
#include <time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "daemon/rendezvous/client.h"
#include "tests/support/pairing_service.h"

namespace {

using namespace marn;
using namespace marn::rendezvous;
namespace asio = boost::asio;

class BenchIdentity final : public LocalIdentity {
public:
  // libsodium must be initialised before the first object is made, which main does. Each object
  // gets a fresh key pair, so the two sides have different device ids.
  BenchIdentity() { crypto_sign_keypair(public_.data(), secret_.data()); }
  DeviceId device_id() const override { return DeviceId(public_); }
  SignalResult<std::array<std::uint8_t, 64>> sign(std::span<const std::uint8_t> message) const override {
    std::array<std::uint8_t, 64> out;
    crypto_sign_detached(out.data(), nullptr, message.data(), message.size(), secret_.data());
    return out;
  }

private:
  DeviceId::Bytes public_{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_{};
};

// Reads the calling thread's CPU clock, which fits because the handshake steps are direct calls;
// time in which the thread is off the processor isn't counted.
double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Sorts its own copy and takes the upper of the two middle values for an even count: element 100
// of 200, or element 5 of 10.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Adds to the total rather than replacing it, so one side's steps sum up although they alternate
// with the other's.
template <class F>
auto timed(double& total, F&& step) {
  const double start = thread_cpu_us();
  auto result = step();
  total += thread_cpu_us() - start;
  return result;
}

void handshake_cpu() {
  const PairingCode code = PairingCode::generate(123456);
  const BenchIdentity inviter_id;
  const BenchIdentity joiner_id;
  const HelloInput hello{"Study", "linux", {AddrPort::v4({192, 0, 2, 7}, 47470)}};
  std::vector<double> inviter_us;
  std::vector<double> joiner_us;
  constexpr int kRounds = 200;
  for (int i = 0; i < kRounds; ++i) {
    double inviter = 0;
    double joiner = 0;
    // References, not bindings: clang 14 cannot capture a structured binding in a lambda.
    auto inviter_start = timed(inviter, [&] { return InviterHandshake::start(code); });
    auto joiner_start = timed(joiner, [&] { return JoinerHandshake::start(code); });
    InviterHandshake& i_state = inviter_start.first;
    const Bytes& m1 = inviter_start.second;
    JoinerHandshake& j_state = joiner_start.first;
    const Bytes& m2 = joiner_start.second;
    // The states carry over from step to step, so the order is fixed: each message feeds the other
    // side's next call. The inviter is charged for start, on_m2 and on_m4, the joiner for start,
    // on_m1, on_m3 and on_m5.
    if (!timed(joiner, [&] { return j_state.on_m1(m1); })) std::abort();
    auto m3 = timed(inviter, [&] { return i_state.on_m2(m2, hello, inviter_id); });
    auto m4 = timed(joiner, [&] { return j_state.on_m3(*m3, hello, joiner_id); });
    auto m5 = timed(inviter, [&] { return i_state.on_m4(*m4); });
    auto done = timed(joiner, [&] { return j_state.on_m5(m5->first); });
    if (!done) std::abort();
    inviter_us.push_back(inviter);
    joiner_us.push_back(joiner);
  }
  std::printf("handshake CPU per side, median of %d: inviter %.0f us, joiner %.0f us\n", kRounds,
              median(inviter_us), median(joiner_us));
}

// Turns a coroutine with a result into one that stores it. An empty out means the body hasn't
// finished; once set, it may still hold a failure, hence the double tests below. out has to
// outlive the coroutine.
template <class T>
asio::awaitable<void> keep(asio::awaitable<T> body, std::optional<T>& out) {
  out.emplace(co_await std::move(body));
}

void pairing_through_service() {
  marn::test::PairingService service;
  async::SystemClock clock;  // outlives the io_context and the pumps on it
  asio::io_context io;
  const SignalService signal(clock, io.get_executor());
  auto inviter_id = std::make_shared<BenchIdentity>();
  auto joiner_id = std::make_shared<BenchIdentity>();
  std::vector<double> ms;
  for (int run = 0; run < 10; ++run) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<Result<Pending>> pending;
    auto created = asio::co_spawn(io, keep(signal.create_code(service.url()), pending), asio::use_future);
    // An earlier run may have left the context stopped, and it runs nothing until restarted.
    io.restart();
    io.run_for(std::chrono::seconds(10));
    if (!pending || !*pending) std::abort();
    // Copied now, because wait() below is called on the moved Pending.
    const std::string typed = (*pending)->invitation().display;
    std::optional<Result<JoinedPairing>> inviter;
    std::optional<Result<JoinedPairing>> joiner;
    asio::co_spawn(io,
                   keep(std::move(**pending).wait({service.url(), {"Study", "linux", {}}, inviter_id}), inviter),
                   asio::detached);
    asio::co_spawn(io, keep(signal.join_code(typed, {service.url(), {"Laptop", "linux", {}}, joiner_id}), joiner),
                   asio::detached);
    // run_one_for returns after one handler or 10 ms, so the loop notices the second result
    // promptly. 10000 steps bound the wait to about 100 seconds.
    for (int step = 0; step < 10000 && !(inviter && joiner); ++step) {
      io.restart();
      io.run_one_for(std::chrono::milliseconds(10));
    }
    if (!inviter || !joiner || !*inviter || !*joiner) std::abort();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // The time is already taken, so the clearing up isn't part of it. Both results are dropped
    // before the context runs once more.
    inviter.reset();
    joiner.reset();
    io.restart();
    io.run_for(std::chrono::milliseconds(50));  // the pumps close their connections
  }
  std::printf("create -> joined -> both verified through the test service on loopback, median of 10: %.2f ms\n",
              median(ms));
}

}  // namespace

int main() {
  // Line buffering shows the handshake figures as soon as they are printed, even through a pipe,
  // while the pairings still run.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ensure_sodium();
  handshake_cpu();
  pairing_through_service();
}

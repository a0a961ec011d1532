// Connection set-up between two endpoints on 127.0.0.1, each on a thread of its own:
// the time from dial to a confirmed handshake, and to the answer of a first small
// message on a bidirectional stream (what a pairing or a send waits for before its
// own work starts). Prints the median and the 90th percentile over the rounds
// (the first argument, 200 by default).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/quic_endpoints.h"

namespace {

namespace asio = boost::asio;
using namespace marn::quic;
using Clock = std::chrono::steady_clock;

// Both directions use this one size: the client sends 200 bytes and the server answers only after
// reading all 200.
constexpr std::size_t kMessageSize = 200;

// Reads the peer's message to its end, then answers with one of the same size.
asio::awaitable<void> answer(Connection conn) {
  auto stream = co_await conn.accept_bidi();
  if (stream) {
    std::vector<std::uint8_t> buffer(kMessageSize);
    auto got = co_await stream.value().read_exact(buffer);
    if (got && got.value() == kMessageSize) {
      (void)co_await stream.value().write_all(buffer);
      (void)stream.value().finish();
    }
  }
  // The connection lives in this coroutine's frame, so the wait keeps it in scope until it has
  // closed; the client closes it after its attempt to read the answer.
  co_await conn.closed();
}

// Runs until accept gives no connection, which main brings about by closing the server endpoint.
// Each connection is answered in a coroutine of its own, so one that is still closing does not
// hold up the next accept.
asio::awaitable<void> serve(Endpoint server) {
  for (;;) {
    auto conn = co_await server.accept();
    if (!conn) co_return;
    asio::co_spawn(server.executor(), answer(std::move(*conn)), asio::detached);
  }
}

struct Round {
  double handshake_ms = 0;
  double first_answer_ms = 0;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

asio::awaitable<bool> one_round(Endpoint& client, SocketAddress target, DeviceId expected, Round& round) {
  auto start = Clock::now();
  auto conn = co_await client.dial(target, DialOptions{expected, nullptr});
  if (!conn) {
    std::fprintf(stderr, "dial failed: %s\n", conn.error().description().c_str());
    co_return false;
  }
  round.handshake_ms = ms_since(start);
  auto stream = co_await conn.value().open_bidi();
  bool ok = false;
  if (stream) {
    std::vector<std::uint8_t> message(kMessageSize, 0x5a);
    if (co_await stream.value().write_all(message)) {
      (void)stream.value().finish();
      auto got = co_await stream.value().read_exact(message);
      // Only the length of the answer counts; its bytes are not compared.
      ok = got && got.value() == kMessageSize;
    }
  }
  // Taken before the close, so that closing the connection is not part of the time.
  round.first_answer_ms = ms_since(start);
  conn.value().close(0, "");
  // Rounds run one after another, and this wait keeps the close of one out of the time of the
  // next.
  co_await conn.value().closed();
  co_return ok;
}

// Takes a copy to sort and needs at least one value, which the lower limit on rounds ensures. With
// 200 values the median is the one at index 100, the upper of the middle two, and p90 the one at
// index 180.
void print(const char* what, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  double median = values[values.size() / 2];
  double p90 = values[std::min(values.size() - 1, values.size() * 9 / 10)];
  std::printf("%-34s median %7.2f ms   p90 %7.2f ms\n", what, median, p90);
}

}  // namespace

int main(int argc, char** argv) {
  long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200;
  // strtol gives 0 for text without a number, so such an argument is refused here too.
  if (rounds < 1 || rounds > 100000) {
    std::fprintf(stderr, "usage: marn-bench-quic-connect [rounds]\n");
    return 64;
  }
  marn::bench::EndpointPair ep;
  SocketAddress target = ep.server.local_address();

  // Queued before the thread starts, since run returns at once on a context without work.
  asio::co_spawn(ep.server_io, serve(ep.server), asio::detached);
  std::thread server_thread([&] { ep.server_io.run(); });

  std::vector<Round> results(static_cast<std::size_t>(rounds));
  auto done = asio::co_spawn(
      ep.client_io,
      [&]() -> asio::awaitable<bool> {
        for (auto& round : results) {
          if (!co_await one_round(ep.client, target, ep.server_id.id, round)) co_return false;
        }
        ep.client.close(0, "");
        co_await ep.client.wait_idle();
        co_return true;
      },
      asio::use_future);
  // The client's side runs on the main thread and returns when its context has no work left, so
  // the future below is ready.
  ep.client_io.run();
  bool ok = done.get();
  // Posted, because the server's thread is still running its context and the endpoint is to be
  // closed there. The close ends the accept loop, and the join below waits for that thread to run
  // out of work.
  asio::post(ep.server_io, [&] { ep.server.close(0, ""); });
  asio::co_spawn(
      ep.server_io, [&]() -> asio::awaitable<void> { co_await ep.server.wait_idle(); }, asio::detached);
  server_thread.join();
  if (!ok) return 1;

  std::vector<double> handshake;
  std::vector<double> first_answer;
  for (const auto& r : results) {
    handshake.push_back(r.handshake_ms);
    first_answer.push_back(r.first_answer_ms);
  }
  std::printf("%ld connections on loopback\n", rounds);
  print("dial to confirmed handshake", handshake);
  print("dial to the first message's answer", first_answer);
  return 0;
}

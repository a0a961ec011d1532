// marn-bench-client: the application's daemon client. (1) "get_status" from the caller's
// request to its resumption on the caller's executor, 1,000 times in a row against a real
// marn-cored, through the client (raw result) and through the service (record read on the
// decoding thread); median and 90th percentile. (2) The application process's CPU time for
// 10,000 "transfer_updated" event lines, from the fake daemon's burst to the last event taken
// from the service's stream (and, separately, to the last one seen by a bare client).
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/kit/client/daemon_marn_service.h"
#include "tests/support/daemon_process.h"
#include "tests/support/sandbox.h"

namespace {

namespace asio = boost::asio;
using namespace marn::kit::client;
using namespace marn::kit::protocol;
using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 1000;
constexpr int kEvents = 10000;

// Counts the CPU time of all threads of this process, so work done off the calling thread is
// included, while time spent sleeping and the daemon's own process are not.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs the work on the bench's own executor until it is done (bounded).
void drive(asio::io_context& io, asio::awaitable<void> work) {
  // The coroutine writes to this local and to the caller's, so drive must not return before it has
  // finished; on a timeout the process exits instead.
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await std::move(work);
        done = true;
      },
      asio::detached);
  const auto end = Clock::now() + std::chrono::minutes(5);
  while (!done && Clock::now() < end) {
    // A context that has run out of work is stopped, and run_for would then return at once, so
    // each turn restarts it. Slices of 10 ms let the loop look at the flag and the deadline.
    io.restart();
    io.run_for(std::chrono::milliseconds(10));
  }
  if (!done) {
    std::fprintf(stderr, "did not finish\n");
    std::exit(1);
  }
}

// Sorts its own copy. The indexes need at least one sample: with 1,000, the median is element 500
// and the 90th percentile element 900 of the sorted list.
void report(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  std::printf("%-40s median %7.1f us   p90 %7.1f us   (%zu round trips)\n", what, us[us.size() / 2],
              us[us.size() * 9 / 10], us.size());
}

void roundTrips() {
  marn::test::Sandbox box;
  DaemonConfiguration config(marn::test::cored_program(), box.path(), DaemonConfiguration::KeyStore::file,
                             std::nullopt, "127.0.0.1:0");
  config.downloadsDirectory = "none";
  DaemonMarnService service(config);
  asio::io_context io;
  drive(io, service.start());
  // The lambda object lives until this whole statement ends, which is after drive returns; the
  // coroutine reaches its captures through it, so the call must stay inside drive's argument list.
  // Waiting here keeps the daemon's start out of the timings.
  drive(io, [&]() -> asio::awaitable<void> { (void)co_await service.client().waitUntilReady(); }());

  std::vector<double> raw, typed;
  drive(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kRoundTrips; ++i) {
      // The next request goes out only after this one has resumed, so no sample includes queueing
      // behind another. A failed reply ends the run with code 2, and report sees successful ones
      // only.
      const auto t0 = Clock::now();
      RequestOutcome r = co_await service.client().request("get_status");
      raw.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (!r.ok()) std::exit(2);
    }
    for (int i = 0; i < kRoundTrips; ++i) {
      const auto t0 = Clock::now();
      ServiceResult<Status> s = co_await service.status();
      typed.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (!s.ok()) std::exit(2);
    }
  }());
  report("get_status through the client", raw);
  report("get_status as a Status through the service", typed);
  drive(io, service.stop());
}

DaemonConfiguration fakeConfiguration(const marn::test::Sandbox& box) {
  return DaemonConfiguration(MARN_FAKE_DAEMON, box.path(), DaemonConfiguration::KeyStore::file, std::nullopt, "ready");
}

JSONValue::Object burst() {
  JSONValue transfer = *JSONValue::parse(
      R"({"transfer":{"transfer_id":"t-0123456789","direction":"send","device_id":"abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrst",)"
      R"("device_name":"Study","state":"transferring","entry_count":12,"file_count":10,"total_bytes":1073741824,)"
      R"("bytes_done":536870912,"speed_bps":112000000.5,"eta_secs":4.8,"current_path":"/home/u/Pictures/2024/IMG_0001.jpg",)"
      R"("started_at":1700000000,"job_id":"j-1","attempts":1,"items":["Pictures"],"item_count":1,"kind":"files"}})");
  return {{"count", kEvents}, {"event", "transfer_updated"}, {"data", transfer}};
}

void eventsThroughTheService() {
  marn::test::Sandbox box;
  DaemonMarnService service(fakeConfiguration(box));
  // Taken before the start, and emptied below once the daemon is ready, so that the counting
  // begins without leftovers from startup.
  EventStream stream = service.events();
  asio::io_context io;
  drive(io, service.start());
  drive(io, [&]() -> asio::awaitable<void> { (void)co_await service.client().waitUntilReady(); }());
  while (stream.try_receive()) {
  }
  const double cpu0 = cpuSeconds();
  const auto t0 = Clock::now();
  drive(io, [&]() -> asio::awaitable<void> {
    JSONValue::Object events = burst();
    (void)co_await service.client().request("events", std::move(events));
    int seen = 0;
    // Events that come in before the reply to the request are taken from the stream here; other
    // kinds are passed over and don't count. A stream that ends early exits with code 3, as the
    // total could no longer be reached.
    while (seen < kEvents) {
      std::optional<MarnEvent> e = co_await stream.receive();
      if (!e) std::exit(3);
      if (e->get<MarnEvent::TransferUpdated>()) ++seen;
    }
  }());
  const double cpu = cpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("%-40s CPU %7.1f ms   wall %7.1f ms   (%d events)\n", "transfer_updated through the service", cpu * 1e3,
              wall * 1e3, kEvents);
  drive(io, service.stop());
}

void eventsThroughTheClient() {
  marn::test::Sandbox box;
  DaemonClient client(fakeConfiguration(box));
  // The waiting loop below doesn't run io, so the count has to rise from another thread, hence the
  // atomic.
  std::atomic<int> seen{0};
  client.setHandlers({}, [&](const std::string&, const JSONPayload&) { seen.fetch_add(1); });
  asio::io_context io;
  client.start();
  drive(io, [&]() -> asio::awaitable<void> { (void)co_await client.waitUntilReady(); }());
  const double cpu0 = cpuSeconds();
  const auto t0 = Clock::now();
  drive(io, [&]() -> asio::awaitable<void> {
    JSONValue::Object events = burst();
    (void)co_await client.request("events", std::move(events));
  }());
  // Sleeping 200 microseconds between looks keeps the wait from adding much to the CPU time
  // measured, at the price of a little extra wall time. After a minute the loop gives up, and the
  // printed count shows how many events arrived.
  const auto end = Clock::now() + std::chrono::minutes(1);
  while (seen.load() < kEvents && Clock::now() < end) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double cpu = cpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("%-40s CPU %7.1f ms   wall %7.1f ms   (%d events)\n", "transfer_updated lines routed by the client",
              cpu * 1e3, wall * 1e3, seen.load());
  drive(io, client.stop());
}

}  // namespace

int main() {
  roundTrips();
  eventsThroughTheClient();
  eventsThroughTheService();
  return 0;
}

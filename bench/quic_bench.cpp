// Sends 1 GiB (or the byte count given as the first argument) over one
// unidirectional stream between two endpoints on 127.0.0.1, each endpoint on a
// thread of its own (and with as many packet sealing threads as the second argument says), and prints the throughput and the CPU time of each side.
// The payload is made on a third thread, as the daemon reads files off its
// endpoint thread, so the sender's time is the transport's on its loop; the packet
// sealing threads of both endpoints are counted together beside it. Each side's page
// faults are counted too: on a virtual machine they cost more than the copies they fault in.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <mutex>
#include <thread>

#include "bench/quic_endpoints.h"

namespace {

namespace asio = boost::asio;
using namespace marn::quic;

double cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double thread_cpu_seconds() { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }

// Page faults of the calling thread: fresh memory costs a fault per page, on a virtual
// machine far more than copying the page.
long thread_page_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : (1ull << 30);
  constexpr std::size_t kChunk = 1 << 20;
  EndpointConfig config;
  config.seal_threads = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
  marn::bench::EndpointPair ep(config);
  SocketAddress target = ep.server.local_address();

  std::atomic<std::uint64_t> received{0};
  std::promise<std::chrono::steady_clock::time_point> started;
  auto started_at = started.get_future().share();
  std::chrono::steady_clock::time_point finished_at;
  double receiver_cpu = 0;
  double sender_cpu = 0;
  long receiver_faults = 0;
  long sender_faults = 0;
  std::atomic<bool> failed{false};
  double producer_cpu = 0;
  // A few chunks made ahead, handed over to the sender's thread.
  using Chunks = asio::experimental::concurrent_channel<void(boost::system::error_code, std::vector<std::uint8_t>)>;
  Chunks chunks(ep.client_io, 4);
  // Chunks the peer acknowledged, handed back to be filled again, as the daemon's file reader
  // refills its buffers: a fresh megabyte costs 256 page faults.
  std::mutex returned_mutex;
  std::vector<std::vector<std::uint8_t>> returned;

  asio::co_spawn(
      ep.server_io,
      [&]() -> asio::awaitable<void> {
        auto conn = co_await ep.server.accept();
        if (!conn) co_return;
        auto stream = co_await conn->accept_uni();
        if (!stream) {
          failed = true;
          co_return;
        }
        // Read into one buffer, as the daemon reads a file's data. Blocks taken with read_chunk
        // and freed went back to the allocator, which returned the pages to the system once a
        // burst of them was freed: the next burst faulted every page in again, which cost the
        // receiver more than the transport did.
        std::vector<std::uint8_t> buffer(kChunk);
        std::uint64_t got = 0;
        for (;;) {
          auto r = co_await stream.value().read_some(buffer);
          if (!r) {
            failed = true;
            break;
          }
          if (r.value() == 0) break;
          got += r.value();
        }
        finished_at = std::chrono::steady_clock::now();
        received = got;
        // The sender closes once it saw everything acknowledged.
        co_await conn->closed();
        ep.server.close(0, "");
        co_await ep.server.wait_idle();
      },
      asio::detached);

  asio::co_spawn(
      ep.client_io,
      [&]() -> asio::awaitable<void> {
        DialOptions options{ep.server_id.id, nullptr};
        auto conn = co_await ep.client.dial(target, options);
        if (!conn) {
          std::fprintf(stderr, "dial failed: %s\n", conn.error().description().c_str());
          failed = true;
          started.set_value(std::chrono::steady_clock::now());
          co_return;
        }
        auto stream = co_await conn.value().open_uni();
        if (!stream) {
          failed = true;
          started.set_value(std::chrono::steady_clock::now());
          co_return;
        }
        started.set_value(std::chrono::steady_clock::now());
        std::uint64_t sent = 0;
        while (sent < total) {
          boost::system::error_code ec;
          auto chunk = co_await chunks.async_receive(asio::redirect_error(asio::use_awaitable, ec));
          if (ec) {
            failed = true;
            co_return;
          }
          sent += chunk.size();
          auto w = co_await stream.value().write_owned(std::move(chunk));
          if (!w) {
            failed = true;
            chunks.close();
            co_return;
          }
          if (auto spare = stream.value().reclaim(); !spare.empty()) {
            std::lock_guard lock(returned_mutex);
            returned.push_back(std::move(spare));
          }
        }
        (void)stream.value().finish();
        auto acked = co_await stream.value().wait_acknowledged();
        if (!acked) {
          std::fprintf(stderr, "not acknowledged: %s\n", acked.error().text.c_str());
          failed = true;
        }
        conn.value().close(0, "");
        ep.client.close(0, "");
        co_await ep.client.wait_idle();
      },
      asio::detached);

  std::thread producer_thread([&] {
    std::uint64_t made = 0;
    while (made < total) {
      std::vector<std::uint8_t> chunk;
      {
        std::lock_guard lock(returned_mutex);
        if (!returned.empty()) {
          chunk = std::move(returned.back());
          returned.pop_back();
        }
      }
      chunk.assign(std::min<std::uint64_t>(kChunk, total - made), 0x5a);
      made += chunk.size();
      try {
        chunks.async_send(boost::system::error_code{}, std::move(chunk), asio::use_future).get();
      } catch (const std::exception&) {
        break;  // the sender gave up
      }
    }
    producer_cpu = thread_cpu_seconds();
  });
  std::thread receiver_thread([&] {
    ep.server_io.run();
    receiver_cpu = thread_cpu_seconds();
    receiver_faults = thread_page_faults();
  });
  std::thread sender_thread([&] {
    ep.client_io.run();
    sender_cpu = thread_cpu_seconds();
    sender_faults = thread_page_faults();
  });
  receiver_thread.join();
  sender_thread.join();
  chunks.close();
  producer_thread.join();

  if (failed || received != total) {
    std::fprintf(stderr, "transfer failed: %llu of %llu bytes\n", static_cast<unsigned long long>(received.load()),
                 static_cast<unsigned long long>(total));
    return 1;
  }
  double seconds = std::chrono::duration<double>(finished_at - started_at.get()).count();
  // Megabytes (10^6 bytes) per second.
  // The payload producer stands in for the file reader; the endpoints' packet sealing
  // threads, both sides together, are what the process spent beyond the three threads
  // measured. The last line is the summary.
  const double sealing_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - producer_cpu - sender_cpu - receiver_cpu;
  std::printf("producer_cpu_s=%.2f sealing_cpu_s=%.2f sender_faults=%ld receiver_faults=%ld\n", producer_cpu,
              sealing_cpu, sender_faults, receiver_faults);
  std::printf("throughput_mbps=%.0f sender_cpu_s=%.2f receiver_cpu_s=%.2f\n",
              static_cast<double>(total) / seconds / 1e6, sender_cpu, receiver_cpu);
  return 0;
}

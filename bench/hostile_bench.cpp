// marn-bench-hostile: one marn-cored process on loopback under hostile peers. Each case runs
// against a fresh daemon and prints the daemon's peak RSS and CPU time (from /proc), its RSS
// once the peers have gone, and the time an honest paired peer needs meanwhile from dialing
// to the answer of its hello (one dial every 500 ms, from 127.0.0.2, so that the per-address
// limits of the hostile peers on 127.0.0.1 do not count it).
//   idle       no hostile peer
//   offer      a paired peer's maximal offer: 100,000 entries of 4,000-byte paths, 129 to a batch
//   offers3    three such offers at once from the same device
//   unpaired   32 unpaired connections, each opening 16 one-way streams and writing 1 MiB on
//              each, and 1 MiB on its first stream, without ever sending a hello
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/quic_endpoints.h"
#include "daemon/async/within.h"
#include "daemon/core/identity/trust_store.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/wire/frame.h"
#include "daemon/core/wire/session.h"
#include "daemon/quic/stream.h"
#include "tests/support/daemon_process.h"
#include "tests/support/sandbox.h"

namespace {

namespace asio = boost::asio;
using namespace marn;
using marn::test::DaemonProcess;
using marn::test::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A /proc/<pid>/status figure in MiB.
double status_mib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0;
}

// User and system CPU time of the process so far, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  double user = 0;
  double system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A daemon that trusts the two in-process identities.
struct Daemon {
  std::unique_ptr<DaemonProcess> process;
  quic::SocketAddress address;
};

Daemon start_daemon(const std::filesystem::path& data_dir, const std::vector<DeviceId>& trusted) {
  {
    DaemonProcess first(DaemonProcess::file_store_args(data_dir));
    first.wait_ready();
    first.signal(SIGKILL);
    first.wait_exit();
  }
  auto store = identity::TrustStore::load(data_dir);
  for (const DeviceId& id : trusted) {
    if (!store || !store->add(id, "bench", "linux", {}, 1'700'000'000)) std::exit(1);
  }
  Daemon out;
  out.process = std::make_unique<DaemonProcess>(DaemonProcess::file_store_args(data_dir));
  const Json ready = out.process->wait_ready();
  out.process->request("set_device_receive_policy", Json{{"device_id", trusted[0].fmt()}, {"policy", "auto"}});
  out.address = *quic::SocketAddress::parse("127.0.0.1", ready["status"]["listen_port"].get<std::uint16_t>());
  return out;
}

quic::Endpoint endpoint_at(asio::io_context& io, const quic::Credentials& identity, const char* address) {
  auto fd = quic::bind_udp(*quic::SocketAddress::parse(address, 0));
  if (!fd) std::exit(1);
  auto ep = quic::Endpoint::create(io.get_executor(), fd.value(), identity);
  if (!ep) std::exit(1);
  return ep.value();
}

asio::awaitable<bool> write_frame(quic::Stream& stream, const std::vector<std::uint8_t>& frame) {
  co_return static_cast<bool>(co_await stream.write_all(frame));
}

std::vector<std::uint8_t> frame_of(const wire::Msg& msg) { return *wire::encode_frame(msg); }

// A session with the hello answered, or none.
asio::awaitable<std::optional<std::pair<quic::Connection, quic::Stream>>> session(quic::Endpoint& ep,
                                                                                   quic::SocketAddress to,
                                                                                   wire::Intent intent) {
  auto conn = co_await ep.dial(to);
  if (!conn) co_return std::nullopt;
  auto stream = co_await conn->open_bidi();
  if (!stream) co_return std::nullopt;
  if (!co_await write_frame(*stream, frame_of(wire::make_hello("bench", wire::local_capabilities(), intent))))
    co_return std::nullopt;
  auto ack = co_await peer::read_msg(*stream);
  if (!ack || !ack->is<wire::msg::HelloAck>()) co_return std::nullopt;
  co_return std::make_pair(*conn, std::move(*stream));
}

// The hostile offer; gives the receiver's answer or error as text.
asio::awaitable<std::string> maximal_offer(quic::Endpoint& ep, quic::SocketAddress to, int n) {
  auto s = co_await session(ep, to, wire::Intent::transfer);
  if (!s) co_return "no session";
  auto& [conn, stream] = *s;
  wire::msg::Offer offer;
  offer.transfer_id = std::string(31, '0') + static_cast<char>('1' + n);
  offer.entry_count = 100'000;
  if (!co_await write_frame(stream, frame_of(offer))) co_return "offer not written";
  wire::msg::OfferEntries batch;
  for (int i = 0; i < 129; ++i) {
    std::string path = "d" + std::to_string(i) + "/";
    path.resize(4000, 'x');
    batch.entries.push_back(wire::Entry{path, wire::EntryKind::dir, 0, std::nullopt});
  }
  const std::vector<std::uint8_t> entries = frame_of(batch);
  std::size_t sent = 0;
  bool written = true;
  for (std::size_t left = 100'000; left > 0 && written;) {
    const std::size_t count = std::min<std::size_t>(left, 129);
    if (count == 129) {
      written = co_await write_frame(stream, entries);
    } else {
      wire::msg::OfferEntries last = batch;
      last.entries.resize(count);
      written = co_await write_frame(stream, frame_of(last));
    }
    left -= count;
    sent += count;
  }
  if (written) written = co_await write_frame(stream, frame_of(wire::msg::OfferEnd{}));
  async::SystemClock clock;
  auto answer = co_await net::within(clock, 60s, peer::read_msg(stream));
  conn.close(0, "");
  std::string out = "entries sent " + std::to_string(sent) + ", ";
  if (!answer) co_return out + "no answer";
  if (!*answer) co_return out + (*answer).error().message;
  if (const auto* e = (*answer)->get<wire::msg::Error>()) co_return out + "error: " + e->message;
  co_return out + std::string((*answer)->kind_name());
}

// One unpaired connection that sends what it may before its hello, then waits.
asio::awaitable<void> unpaired_flood(quic::Endpoint& ep, quic::SocketAddress to) {
  async::SystemClock clock;
  auto conn = co_await ep.dial(to);
  if (!conn) co_return;
  const std::vector<std::uint8_t> mib(1 << 20, 'z');
  std::vector<quic::Stream> streams;
  auto first = co_await net::within(clock, 300ms, conn->open_bidi());
  if (first && *first) streams.push_back(std::move(**first));
  for (int i = 0; i < 16; ++i) {
    auto uni = co_await net::within(clock, 300ms, conn->open_uni());
    if (!uni || !*uni) break;
    streams.push_back(std::move(**uni));
  }
  for (quic::Stream& s : streams) {
    (void)co_await net::within(clock, 2s, s.write_all(mib));
  }
  co_await clock.sleep_for(3s);
  conn->close(0, "");
}

struct Honest {
  std::vector<double> ms;
  int failed = 0;
};

// Dials every 500 ms until `stop`, timing dial to hello answer.
asio::awaitable<void> honest_dials(quic::Endpoint& ep, quic::SocketAddress to, std::atomic<bool>& stop, Honest& out) {
  async::SystemClock clock;
  while (!stop) {
    const Clock::time_point start = Clock::now();
    auto s = co_await net::within(clock, 20s, session(ep, to, wire::Intent::connect));
    if (s && *s) {
      out.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      (*s)->first.close(0, "");
    } else {
      ++out.failed;
    }
    co_await clock.sleep_for(500ms);
  }
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void run_case(const std::string& name) {
  marn::test::Sandbox box;
  bench::BenchIdentity hostile = bench::make_identity();
  bench::BenchIdentity honest = bench::make_identity();
  Daemon daemon = start_daemon(box.path() / "data", {DeviceId(hostile.id), DeviceId(honest.id)});
  const pid_t pid = daemon.process->pid();
  const double cpu_before = cpu_seconds(pid);
  const double rss_start = status_mib(pid, "VmRSS");

  asio::io_context honest_io;
  quic::Endpoint honest_ep = endpoint_at(honest_io, honest.credentials, "127.0.0.2");
  std::atomic<bool> stop{false};
  Honest latency;
  asio::co_spawn(honest_io, honest_dials(honest_ep, daemon.address, stop, latency), asio::detached);
  std::thread honest_thread([&] { honest_io.run(); });

  asio::io_context hostile_io;
  std::vector<quic::Endpoint> endpoints;
  std::vector<std::string> results;
  const Clock::time_point start = Clock::now();
  if (name == "offer" || name == "offers3") {
    const int count = name == "offer" ? 1 : 3;
    endpoints.push_back(bench::make_endpoint(hostile_io, hostile.credentials));
    results.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      auto one = [&, i]() -> asio::awaitable<void> {
        results[static_cast<std::size_t>(i)] = co_await maximal_offer(endpoints[0], daemon.address, i);
      };
      asio::co_spawn(hostile_io, one(), asio::detached);
    }
    // The endpoints keep the context busy: run until every offer has its outcome.
    auto all_done = [&] { return std::all_of(results.begin(), results.end(), [](auto& r) { return !r.empty(); }); };
    for (int i = 0; i < 600 && !all_done(); ++i) hostile_io.run_for(100ms);
  } else if (name == "unpaired") {
    for (int i = 0; i < 32; ++i) {
      endpoints.push_back(bench::make_endpoint(hostile_io, bench::make_identity().credentials));
      asio::co_spawn(hostile_io, unpaired_flood(endpoints.back(), daemon.address), asio::detached);
    }
    hostile_io.run_for(10s);
  } else {
    std::this_thread::sleep_for(3s);
  }
  const double hostile_s = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(2s);
  stop = true;
  std::this_thread::sleep_for(1s);
  honest_io.stop();
  honest_thread.join();

  const double peak = status_mib(pid, "VmHWM");
  const double after = status_mib(pid, "VmRSS");
  const double cpu = cpu_seconds(pid) - cpu_before;
  std::printf("%-9s peak_rss_mib=%.0f rss_start_mib=%.0f rss_after_mib=%.0f cpu_s=%.2f hostile_s=%.1f", name.c_str(),
              peak, rss_start, after, cpu, hostile_s);
  std::printf(" honest_hello_ms median=%.1f max=%.1f n=%zu failed=%d\n", median(latency.ms),
              latency.ms.empty() ? 0.0 : *std::max_element(latency.ms.begin(), latency.ms.end()), latency.ms.size(),
              latency.failed);
  for (const std::string& r : results) std::printf("          offer: %s\n", r.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> cases = {"idle", "offer", "offers3", "unpaired"};
  if (argc > 1) cases.assign(argv + 1, argv + argc);
  for (const std::string& c : cases) run_case(c);
  return 0;
}

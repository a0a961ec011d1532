// marn-bench-hostile: one marn-cored process on loopback under hostile peers. Each case runs
// against a fresh daemon and prints the daemon's peak RSS and CPU time (from /proc), its RSS
// once the peers have gone, the outcome of each hostile offer or message, and the time an
// honest paired peer needs meanwhile from dialing to the answer of its hello. The honest peer
// dials from 127.0.0.2, so that the per-address limits of the hostile peers on 127.0.0.1 do
// not count it, and once a second, the rate its own address is let in at: a dial refused
// all the same is counted with its reason, never as a latency.
//   idle       no hostile peer
//   offer      a paired peer's maximal offer: 100,000 entries of 4,000-byte paths, 129 to a batch
//   offers3    three such offers at once from the same device
//   bound      a paired peer's offer as large as the bounds let through: as many entries of
//              4,000-byte paths as the offer bound holds, read, checked and answered
//   ask4       four such offers at once from the same device, left waiting for the user's
//              answer (the device's policy is "ask")
//   stall4     four one-file offers of a paired device a second apart (policy "auto"), each
//              accepted and then left without a byte; then five one-folder offers of another
//              paired device, a second apart, and how each is answered
//   fill3      three offers of 16 files instead, each opening every one-way stream it is
//              granted and writing 1 MiB into each but the first, which the receiver waits on:
//              the memory while they are held and once they are closed
//   fill4      four of them
//   forget     four paired sessions at once, each opening with a 1 MiB "forget" of empty ids
//   unpaired   32 unpaired connections, each opening 16 one-way streams and writing 1 MiB on
//              each, and 1 MiB on its first stream, without ever sending a hello
//   paired     32 sessions of a paired device, each saying "transfer" in its hello, then opening
//              16 one-way streams and writing 1 MiB on each without ever offering
//   queue      500 one-file jobs queued to a paired device that is away: the bytes of events
//              the daemon writes, and how long after the last answer the queue's last event
//              comes (its transfers and listings; the honest peer's dials make events too)
//   links      "preview_text" of 256 KiB of "https://a.b " five times: the longest answer
//   journal    the data-folder start-up with a journal of almost 1 GiB of valid lines: the time to
//              "ready", and the memory and CPU time until the daemon is idle again
//   journal480 the same with a journal of 480 MiB, below the journal's own bound
//   journalline the same with a journal whose header is followed by one line of 480 MiB
//   history    the same with a history file of 200 MiB: 5,000 entries of long saved names
//   historyname the same with a history of one entry whose device name is 250 MiB long
//              (every start-up case also times "list_history" after it)
//   queuefile  the same with one queued job to a paired device whose snapshot of what it sends
//              is a file of 200 MiB: 4,000-byte paths
//   halfopen6  (root) in a network namespace of its own, over IPv6: 128 addresses of one /64
//              dial once a second for 15 s, and every answer to them but the Retry is dropped,
//              so each attempt waits half-open on the daemon; the honest peer dials from
//              another /64
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/quic_endpoints.h"
#include "daemon/async/within.h"
#include "daemon/core/identity/trust_store.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/wire/frame.h"
#include "daemon/core/wire/offer.h"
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

Daemon start_daemon(const std::filesystem::path& data_dir, const std::vector<DeviceId>& trusted, const char* ip,
                    const char* policy) {
  // A receiving folder, so that the hostile device's offers are accepted without asking.
  const std::vector<std::string> bind = {"--bind", quic::SocketAddress::parse(ip, 0)->to_string(), "--downloads-dir",
                                         (data_dir.parent_path() / "Downloads").string()};
  {
    DaemonProcess first(DaemonProcess::file_store_args(data_dir, bind));
    first.wait_ready();
    first.signal(SIGKILL);
    first.wait_exit();
  }
  auto store = identity::TrustStore::load(data_dir);
  if (!store) std::exit(1);
  for (const DeviceId& id : trusted) store->add(id, "bench", "linux", {}, 1'700'000'000);
  if (!store->save()) std::exit(1);
  Daemon out;
  out.process = std::make_unique<DaemonProcess>(DaemonProcess::file_store_args(data_dir, bind));
  const Json ready = out.process->wait_ready();
  for (const DeviceId& id : trusted) {
    out.process->request("set_device_receive_policy", Json{{"device_id", id.fmt()}, {"policy", policy}});
  }
  out.address = *quic::SocketAddress::parse(ip, ready["status"]["listen_port"].get<std::uint16_t>());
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

std::string close_text(const quic::CloseInfo& close) {
  return "close code " + std::to_string(close.code) + " \"" + close.reason + "\"";
}

// A session with the hello answered, or none; `why` is then told the reason.
asio::awaitable<std::optional<std::pair<quic::Connection, quic::Stream>>> session(quic::Endpoint& ep,
                                                                                   quic::SocketAddress to,
                                                                                   wire::Intent intent,
                                                                                   std::string* why = nullptr) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  auto conn = co_await ep.dial(to);
  if (!conn) {
    reason = "dial: " + close_text(conn.error());
    co_return std::nullopt;
  }
  auto stream = co_await conn->open_bidi();
  if (!stream) {
    reason = "stream: " + close_text(stream.error());
    co_return std::nullopt;
  }
  if (!co_await write_frame(*stream, frame_of(wire::make_hello("bench", wire::local_capabilities(), intent)))) {
    reason = "hello not written";
    co_return std::nullopt;
  }
  auto ack = co_await peer::read_msg(*stream);
  if (!ack || !ack->is<wire::msg::HelloAck>()) {
    reason = ack ? "hello answered " + std::string(ack->kind_name()) : "hello: " + ack.error().message;
    co_return std::nullopt;
  }
  co_return std::make_pair(*conn, std::move(*stream));
}

// How the receiver took what a hostile session sent: its error message, its answer, or only
// the close of the connection, with its code and reason.
asio::awaitable<std::string> outcome(quic::Connection& conn, quic::Stream& stream) {
  async::SystemClock clock;
  auto answer = co_await async::within(clock, 60s, peer::read_msg(stream));
  std::string out;
  if (!answer) {
    out = "no answer in 60 s";
  } else if (*answer) {
    if (const auto* e = (*answer)->get<wire::msg::Error>()) {
      out = "refused: " + std::string(error_code_name(e->code)) + " \"" + e->message + "\"";
    } else if (const auto* a = (*answer)->get<wire::msg::OfferAnswer>()) {
      out = a->accepted ? "accepted" : "declined";
    } else {
      out = "answered " + std::string((*answer)->kind_name());
    }
  } else {
    auto close = co_await async::within(clock, 5s, conn.closed());
    out = "closed";
    if (close) out += ": " + close_text(*close);
  }
  conn.close(0, "");
  co_return out;
}

// `count` folders with paths of about 4,000 bytes (16 names of 249 bytes under "<tag><i>/").
wire::msg::OfferEntries long_paths(std::string_view tag, std::size_t from, std::size_t count) {
  std::string tail;
  for (int i = 0; i < 16; ++i) tail += "/" + std::string(249, 'x');
  wire::msg::OfferEntries batch;
  for (std::size_t i = from; i < from + count; ++i) {
    batch.entries.push_back(wire::Entry{std::string(tag) + std::to_string(i) + tail, wire::EntryKind::dir, 0, std::nullopt});
  }
  return batch;
}

// As many of those entries as one offer's bound holds, each counted as the longest of them.
std::size_t entries_at_the_bound() {
  return static_cast<std::size_t>(wire::kMaxOfferHeldBytes / wire::held_bytes(long_paths("b", 99'999, 1).entries));
}

// A hostile offer of `total` entries; gives the entries written and the receiver's outcome.
// `flat` entries are single 4,000-byte names, as the first review sent (refused by the path
// rules at the latest); otherwise the paths are valid.
asio::awaitable<std::string> offer_of(quic::Endpoint& ep, quic::SocketAddress to, int n, std::size_t total, bool flat) {
  auto s = co_await session(ep, to, wire::Intent::transfer);
  if (!s) co_return "no session";
  auto& [conn, stream] = *s;
  wire::msg::Offer offer;
  offer.transfer_id = std::string(31, '0') + static_cast<char>('1' + n);
  offer.entry_count = static_cast<std::uint32_t>(total);
  bool written = co_await write_frame(stream, frame_of(offer));
  constexpr std::size_t kBatch = 129;
  std::size_t sent = 0;
  while (sent < total && written) {
    const std::size_t count = std::min(total - sent, kBatch);
    wire::msg::OfferEntries batch;
    if (flat) {
      for (std::size_t i = sent; i < sent + count; ++i) {
        std::string path = "d" + std::to_string(i) + "/";
        path.resize(4000, 'x');
        batch.entries.push_back(wire::Entry{path, wire::EntryKind::dir, 0, std::nullopt});
      }
    } else {
      batch = long_paths("b", sent, count);
    }
    written = co_await write_frame(stream, frame_of(batch));
    if (written) sent += count;
  }
  if (written) written = co_await write_frame(stream, frame_of(wire::msg::OfferEnd{}));
  const std::string how = co_await outcome(conn, stream);
  co_return "entries written " + std::to_string(sent) + (written ? ", offer_end written" : "") + "; " + how;
}

// A session that opens with a maximal "forget" of empty ids.
asio::awaitable<std::string> empty_forget(quic::Endpoint& ep, quic::SocketAddress to) {
  auto s = co_await session(ep, to, wire::Intent::transfer);
  if (!s) co_return "no session";
  auto& [conn, stream] = *s;
  wire::msg::Forget forget;
  forget.transfer_ids.assign(340'000, std::string());  // 3 bytes each: just under 1 MiB of JSON
  auto frame = wire::encode_frame(forget);
  if (!frame) co_return "not encoded: " + frame.error().message;
  const bool written = co_await write_frame(stream, *frame);
  // Nothing follows: a receiver that read the list ends the session at once.
  (void)stream.finish();
  const std::string how = co_await outcome(conn, stream);
  co_return std::string(written ? "written" : "not written") + "; " + how;
}

// Runs `session` and keeps its outcome in `out`; the arguments live in the coroutine frames,
// never in a lambda that is gone before they run.
asio::awaitable<void> into(std::string& out, asio::awaitable<std::string> session) { out = co_await std::move(session); }

// One unpaired connection that sends what it may before its hello, then waits.
asio::awaitable<void> unpaired_flood(quic::Endpoint& ep, quic::SocketAddress to) {
  async::SystemClock clock;
  auto conn = co_await ep.dial(to);
  if (!conn) co_return;
  const std::vector<std::uint8_t> mib(1 << 20, 'z');
  std::vector<quic::Stream> streams;
  auto first = co_await async::within(clock, 300ms, conn->open_bidi());
  if (first && *first) streams.push_back(std::move(**first));
  for (int i = 0; i < 16; ++i) {
    auto uni = co_await async::within(clock, 300ms, conn->open_uni());
    if (!uni || !*uni) break;
    streams.push_back(std::move(**uni));
  }
  for (quic::Stream& s : streams) {
    (void)co_await async::within(clock, 2s, s.write_all(mib));
  }
  co_await clock.sleep_for(3s);
  conn->close(0, "");
}

// One session of a paired device that opens one-way streams and fills them, never offering.
asio::awaitable<void> paired_flood(quic::Endpoint& ep, quic::SocketAddress to) {
  async::SystemClock clock;
  auto s = co_await session(ep, to, wire::Intent::transfer);
  if (!s) co_return;
  quic::Connection& conn = s->first;
  const std::vector<std::uint8_t> mib(1 << 20, 'z');
  std::vector<quic::Stream> streams;
  for (int i = 0; i < 16; ++i) {
    auto uni = co_await async::within(clock, 300ms, conn.open_uni());
    if (!uni || !*uni) break;
    streams.push_back(std::move(**uni));
  }
  for (quic::Stream& stream : streams) {
    (void)co_await async::within(clock, 2s, stream.write_all(mib));
  }
  co_await clock.sleep_for(3s);
  conn.close(0, "");
}

// An offer of one batch of entries, each message named before it is awaited.
asio::awaitable<bool> write_offer(quic::Stream& stream, const wire::Msg& offer, const wire::Msg& entries) {
  const std::vector<std::vector<std::uint8_t>> frames = {frame_of(offer), frame_of(entries), frame_of(wire::msg::OfferEnd{})};
  for (const auto& frame : frames) {
    const bool written = co_await write_frame(stream, frame);
    if (!written) co_return false;
  }
  co_return true;
}

// A one-file offer that is accepted and then sends nothing: its session stays open in `held`
// until the case ends. With `fill`, an offer of 16 files that opens every one-way stream it is
// granted and writes 1 MiB into each but the first, and never finishes one.
asio::awaitable<std::string> stalled_offer(quic::Endpoint& ep, quic::SocketAddress to, int n, bool fill,
                                           std::vector<quic::Connection>& held) {
  async::SystemClock clock;
  auto s = co_await session(ep, to, wire::Intent::transfer);
  if (!s) co_return "no session";
  auto& [conn, stream] = *s;
  constexpr std::uint64_t kFileBytes = std::uint64_t{4} << 20;
  const std::size_t files = fill ? 16 : 1;
  wire::msg::Offer offer;
  offer.transfer_id = std::string(30, '0') + static_cast<char>('a' + n) + "1";
  offer.entry_count = static_cast<std::uint32_t>(files);
  offer.total_bytes = files * kFileBytes;
  wire::msg::OfferEntries entries;
  for (std::size_t i = 0; i < files; ++i) {
    entries.entries.push_back(wire::Entry{"stalled" + std::to_string(i), wire::EntryKind::file, kFileBytes, std::nullopt});
  }
  const wire::Msg head = offer;
  const wire::Msg batch = entries;
  const bool written = co_await write_offer(stream, head, batch);
  if (!written) co_return "offer not written";
  auto answer = co_await async::within(clock, 10s, peer::read_msg(stream));
  if (!answer || !*answer) co_return "no answer";
  if (const auto* e = (*answer)->get<wire::msg::Error>()) co_return "refused: \"" + e->message + "\"";
  const auto* a = (*answer)->get<wire::msg::OfferAnswer>();
  if (a == nullptr || !a->accepted) co_return "not accepted";
  held.push_back(conn);
  if (!fill) co_return "accepted, then silent";
  std::vector<quic::Stream> streams;
  for (int i = 0; i < 16; ++i) {
    auto uni = co_await async::within(clock, 300ms, conn.open_uni());
    if (!uni || !*uni) break;
    streams.push_back(std::move(**uni));
  }
  // The first file's stream stays empty, so the receiver waits on it while the others fill.
  const std::vector<std::uint8_t> chunk(1 << 20, 'z');
  std::size_t mib = 0;
  for (std::size_t i = 1; i < streams.size(); ++i) {
    auto done = co_await async::within(clock, 1s, streams[i].write_all(chunk));
    if (done && *done) ++mib;
  }
  co_await clock.sleep_for(2s);  // what was written arrives before the memory is read
  co_return "accepted; " + std::to_string(streams.size()) + " one-way streams, " + std::to_string(mib) +
            " MiB written into them";
}

// An honest one-folder offer: how the receiver answers within 3 s ("waiting" when it asks).
asio::awaitable<std::string> honest_offer(quic::Endpoint& ep, quic::SocketAddress to, int n) {
  async::SystemClock clock;
  auto s = co_await session(ep, to, wire::Intent::transfer);
  if (!s) co_return "no session";
  auto& [conn, stream] = *s;
  wire::msg::Offer offer;
  offer.transfer_id = std::string(30, '0') + "e" + "0123456789abcdef"[n % 16];
  offer.entry_count = 1;
  wire::msg::OfferEntries entries;
  entries.entries.push_back(wire::Entry{"honest" + std::to_string(n), wire::EntryKind::dir, 0, std::nullopt});
  const wire::Msg head = offer;
  const wire::Msg batch = entries;
  const bool written = co_await write_offer(stream, head, batch);
  auto answer = co_await async::within(clock, 3s, peer::read_msg(stream));
  std::string out = !written ? "not written" : !answer ? "waiting for an answer" : "closed";
  if (answer && *answer) {
    if (const auto* e = (*answer)->get<wire::msg::Error>()) out = "refused: \"" + e->message + "\"";
    if (const auto* a = (*answer)->get<wire::msg::OfferAnswer>()) out = a->accepted ? "accepted" : "declined";
  }
  conn.close(0, "");
  co_return "honest offer " + out;
}

// Dials once a second until `until`, each attempt given up after a second.
asio::awaitable<void> half_open_dials(quic::Endpoint& ep, quic::SocketAddress to, Clock::time_point until) {
  async::SystemClock clock;
  while (Clock::now() < until) {
    const Clock::time_point start = Clock::now();
    auto dialed = co_await async::within(clock, 1s, ep.dial(to));
    if (dialed && *dialed) (*dialed)->close(0, "");
    co_await clock.sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(start + 1s - Clock::now()));
  }
}

struct Honest {
  std::vector<double> ms;
  std::map<std::string, int> failed;  // by reason
};

// Dials once a second until `stop`, timing dial to hello answer.
asio::awaitable<void> honest_dials(quic::Endpoint& ep, quic::SocketAddress to, std::atomic<bool>& stop, Honest& out) {
  async::SystemClock clock;
  Clock::time_point next = Clock::now();
  while (!stop) {
    const Clock::time_point start = Clock::now();
    std::string why;
    auto s = co_await async::within(clock, 20s, session(ep, to, wire::Intent::connect, &why));
    if (s && *s) {
      out.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      (*s)->first.close(0, "");
    } else {
      ++out.failed[s ? why : "no answer in 20 s"];
    }
    next = std::max(next + 1s, Clock::now());
    co_await clock.sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()));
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
  const bool v6 = name == "halfopen6";
  Daemon daemon =
      start_daemon(box.path() / "data", {DeviceId(hostile.id), DeviceId(honest.id)}, v6 ? "2001:db8:2::1" : "127.0.0.1",
                   name == "ask4" ? "ask" : "auto");
  const pid_t pid = daemon.process->pid();
  const double cpu_before = cpu_seconds(pid);
  const double rss_start = status_mib(pid, "VmRSS");

  asio::io_context honest_io;
  quic::Endpoint honest_ep = endpoint_at(honest_io, honest.credentials, v6 ? "2001:db8:3::1" : "127.0.0.2");
  std::atomic<bool> stop{false};
  Honest latency;
  asio::co_spawn(honest_io, honest_dials(honest_ep, daemon.address, stop, latency), asio::detached);
  std::thread honest_thread([&] { honest_io.run(); });

  asio::io_context hostile_io;
  std::vector<quic::Endpoint> endpoints;
  endpoints.reserve(256);  // the sessions hold references to their endpoint
  std::vector<std::string> results;
  struct {
    std::size_t bytes = 0;
    std::map<std::string, std::pair<std::size_t, std::size_t>> by_name;  // count and bytes; late ones apart
    double late_s = 0;
    double longest_answer_s = 0;
    double held_rss_mib = 0;  // while stalled transfers hold their streams
  } events;
  auto count_event = [&](const Json& event, const char* when) {
    const std::size_t size = event.dump().size() + 1;
    events.bytes += size;
    auto& [count, bytes] = events.by_name[event.value("event", std::string("?")) + when];
    ++count;
    bytes += size;
  };
  const Clock::time_point start = Clock::now();
  // The endpoints keep the context busy: run until every session has its outcome.
  auto run_to_outcomes = [&] {
    auto all_done = [&] { return std::all_of(results.begin(), results.end(), [](auto& r) { return !r.empty(); }); };
    for (int i = 0; i < 1200 && !all_done(); ++i) hostile_io.run_for(100ms);
    // The closes the sessions made at their outcomes go out, so that the daemon ends their
    // transfers now rather than at its idle timeout.
    hostile_io.run_for(500ms);
  };
  if (name == "offer" || name == "offers3" || name == "bound" || name == "ask4") {
    const int count = name == "offers3" ? 3 : name == "ask4" ? 4 : 1;
    const bool bound = name == "bound" || name == "ask4";
    endpoints.push_back(bench::make_endpoint(hostile_io, hostile.credentials));
    results.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      asio::co_spawn(hostile_io,
                     into(results[static_cast<std::size_t>(i)],
                          offer_of(endpoints[0], daemon.address, i, bound ? entries_at_the_bound() : 100'000, !bound)),
                     asio::detached);
    }
    run_to_outcomes();
  } else if (name == "stall4" || name == "fill3" || name == "fill4") {
    // One-file offers a second apart, each accepted and then left silent (or with every
    // stream it is granted filled); then, for stall4, an honest device offers five times.
    const bool fill = name != "stall4";
    const std::size_t count = name == "fill3" ? 3 : 4;
    endpoints.push_back(bench::make_endpoint(hostile_io, hostile.credentials));
    endpoints.push_back(endpoint_at(hostile_io, honest.credentials, "127.0.0.2"));
    std::vector<quic::Connection> held;
    results.resize(count + (fill ? 0 : 5));
    for (std::size_t i = 0; i < count; ++i) {
      asio::co_spawn(hostile_io, into(results[i], stalled_offer(endpoints[0], daemon.address, static_cast<int>(i), fill, held)),
                     asio::detached);
      hostile_io.run_for(1s);
    }
    for (int i = 0; i < 300 && std::any_of(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(count),
                                            [](auto& r) { return r.empty(); });
         ++i) {
      hostile_io.run_for(100ms);
    }
    events.held_rss_mib = status_mib(pid, "VmRSS");
    for (std::size_t i = count; i < results.size(); ++i) {
      asio::co_spawn(hostile_io, into(results[i], honest_offer(endpoints[1], daemon.address, static_cast<int>(i))),
                     asio::detached);
      hostile_io.run_for(1s);
    }
    run_to_outcomes();
    for (quic::Connection& c : held) c.close(0, "");
    hostile_io.run_for(1s);
  } else if (name == "forget") {
    endpoints.push_back(bench::make_endpoint(hostile_io, hostile.credentials));
    results.resize(4);
    for (std::string& result : results) {
      asio::co_spawn(hostile_io, into(result, empty_forget(endpoints[0], daemon.address)), asio::detached);
    }
    run_to_outcomes();
  } else if (name == "queue") {
    const std::string file = box.write("job.txt", "queued").string();
    for (int i = 0; i < 500; ++i) {
      const Json sent = daemon.process->request(
          "send", Json{{"paths", {file}}, {"device_id", DeviceId(hostile.id).fmt()}, {"queue", true}}, 60s);
      if (sent["ok"] != true) results.push_back("send refused: " + sent.dump());
      for (const Json& event : daemon.process->take_events()) count_event(event, "");
    }
    const Clock::time_point answered = Clock::now();
    Clock::time_point last = answered;
    // Until two seconds without an event of the queue's, at most a minute: the honest peer's
    // dials add events of their own every second.
    auto of_queue = [](const Json& event) {
      const std::string name = event.value("event", "");
      return name == "transfer_updated" || name == "queue_changed";
    };
    for (int i = 0; i < 30; ++i) {
      (void)daemon.process->wait_for([](const Json&) { return false; }, 2s);
      const std::vector<Json> more = daemon.process->take_events();
      for (const Json& event : more) count_event(event, " (late)");
      if (std::none_of(more.begin(), more.end(), of_queue)) break;
      last = Clock::now();
    }
    events.late_s = std::chrono::duration<double>(last - answered).count();
  } else if (name == "links") {
    std::string text;
    while (text.size() < 256 * 1024) text += "https://a.b ";
    text.resize(256 * 1024);
    for (int i = 0; i < 5; ++i) {
      const Clock::time_point asked = Clock::now();
      const Json preview = daemon.process->request("preview_text", Json{{"text", text}}, 60s);
      const double s = std::chrono::duration<double>(Clock::now() - asked).count();
      events.longest_answer_s = std::max(events.longest_answer_s, s);
      if (preview["ok"] != true) results.push_back("preview refused: " + preview.dump().substr(0, 200));
      (void)daemon.process->take_events();
    }
  } else if (v6) {
    const Clock::time_point until = Clock::now() + 15s;
    for (int i = 0; i < 128; ++i) {
      char ip[40];
      std::snprintf(ip, sizeof ip, "2001:db8:1::%x", 0x100 + i);
      endpoints.push_back(endpoint_at(hostile_io, bench::make_identity().credentials, ip));
      asio::co_spawn(hostile_io, half_open_dials(endpoints.back(), daemon.address, until), asio::detached);
    }
    hostile_io.run_for(16s);
  } else if (name == "paired") {
    for (int i = 0; i < 32; ++i) {
      endpoints.push_back(bench::make_endpoint(hostile_io, hostile.credentials));
      asio::co_spawn(hostile_io, paired_flood(endpoints.back(), daemon.address), asio::detached);
    }
    hostile_io.run_for(10s);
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
  std::printf(" honest_hello_ms median=%.1f max=%.1f n=%zu\n", median(latency.ms),
              latency.ms.empty() ? 0.0 : *std::max_element(latency.ms.begin(), latency.ms.end()), latency.ms.size());
  if (name == "queue") std::printf("          events_mib=%.1f last_event_after_s=%.1f\n", events.bytes / 1048576.0, events.late_s);
  for (const auto& [event, figures] : events.by_name)
    std::printf("          event %s x%zu %.2f MiB\n", event.c_str(), figures.first, figures.second / 1048576.0);
  if (name == "links") std::printf("          longest_preview_answer_s=%.2f\n", events.longest_answer_s);
  if (events.held_rss_mib > 0) std::printf("          rss_while_held_mib=%.0f\n", events.held_rss_mib);
  for (const auto& [reason, n] : latency.failed) std::printf("          honest dial failed: %s x%d\n", reason.c_str(), n);
  for (const std::string& r : results) std::printf("          hostile: %s\n", r.c_str());
  std::fflush(stdout);
}

// A fresh data folder that `fill` adds a large file to; the start-up is timed.
template <class Fill>
void run_start_up_case(const char* name, Fill fill) {
  marn::test::Sandbox box;
  const std::filesystem::path data = box.path() / "data";
  {
    DaemonProcess first(DaemonProcess::file_store_args(data));
    first.wait_ready();
    first.signal(SIGKILL);
    first.wait_exit();
  }
  fill(box.path(), data);
  const Clock::time_point start = Clock::now();
  DaemonProcess daemon(DaemonProcess::file_store_args(data));
  daemon.wait_ready(300s);
  const double ready_s = std::chrono::duration<double>(Clock::now() - start).count();
  const pid_t pid = daemon.pid();
  // Idle again: no CPU time used over half a second, at most two minutes.
  double cpu = cpu_seconds(pid);
  for (int i = 0; i < 240; ++i) {
    std::this_thread::sleep_for(500ms);
    const double now = cpu_seconds(pid);
    if (now - cpu < 0.01) break;
    cpu = now;
  }
  std::printf("%-9s ready_s=%.2f peak_rss_mib=%.0f rss_after_mib=%.0f cpu_s=%.2f", name, ready_s,
              status_mib(pid, "VmHWM"), status_mib(pid, "VmRSS"), cpu_seconds(pid));
  // The history's listing, as the application asks for it after the start.
  const Clock::time_point asked = Clock::now();
  const Json listed = daemon.request("list_history", Json::object(), 120s);
  std::printf(" list_history_s=%.2f list_history_bytes=%zu peak_rss_after_listing_mib=%.0f\n",
              std::chrono::duration<double>(Clock::now() - asked).count(), listed.dump().size(),
              status_mib(pid, "VmHWM"));
  std::fflush(stdout);
}

// A young journal of valid lines, just under `size` bytes.
void write_journal(const std::filesystem::path& root, const std::filesystem::path& data, std::uint64_t size) {
  const std::string id(32, 'a');
  const std::string header = R"({"format":1,"transfer_id":")" + id + R"(","device_id":")" +
                             DeviceId(bench::make_identity().id).fmt() + R"(","destination":")" +
                             (root / "Downloads").string() + R"(","offer_hash":")" + std::string(64, '0') +
                             R"(","created_at":1})" + "\n";
  std::filesystem::create_directories(data / "incoming");
  std::ofstream out(data / "incoming" / (id + ".journal"), std::ios::binary);
  out << header;
  std::string lines;
  for (int i = 0; i < 1024; ++i) {
    lines += R"({"k":"start","i":)" + std::to_string(i) + R"(,"name":")" + std::string(980, 'x') + "\"}\n";
  }
  for (std::uint64_t written = header.size(); written + lines.size() <= size; written += lines.size()) out << lines;
}

// A young journal whose valid header is followed by one line of almost `size` bytes: a
// "start" whose name is as long as that.
void write_journal_line(const std::filesystem::path& root, const std::filesystem::path& data, std::uint64_t size) {
  write_journal(root, data, 0);
  std::ofstream out(data / "incoming" / (std::string(32, 'a') + ".journal"), std::ios::binary | std::ios::app);
  out << R"({"k":"start","i":0,"name":")";
  const std::string mib(1 << 20, 'n');
  for (std::uint64_t written = 0; written + mib.size() < size; written += mib.size()) out << mib;
  out << "\"}\n";
}

// One received entry whose device name is 250 MiB long.
void write_history_name(const std::filesystem::path&, const std::filesystem::path& data) {
  std::ofstream out(data / "history.json", std::ios::binary);
  const std::string at = std::to_string(std::time(nullptr) - 100);
  out << R"({"format":1,"entries":[{"entry_id":")" << std::string(32, 'e') << R"(","transfer_id":")"
      << std::string(32, 'a') << R"(","direction":"receive","device_id":")" << DeviceId(bench::make_identity().id).fmt()
      << R"(","device_name":")";
  const std::string mib(1 << 20, 'n');
  for (int i = 0; i < 250; ++i) out << mib;
  out << R"(","category":"documents","status":"completed","started_at":)" << at << R"(,"finished_at":)" << at
      << "}]}";
}

// 5,000 received entries, each with 20 item names and 40 saved names of 700 bytes: 200 MiB.
void write_history(const std::filesystem::path& root, const std::filesystem::path& data) {
  std::ofstream out(data / "history.json", std::ios::binary);
  out << R"({"format":1,"entries":[)";
  auto names = [](int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += std::string(i ? "," : "") + "\"" + std::string(696, 'n') + std::to_string(1000 + i) + "\"";
    return list;
  };
  const std::string items = names(20);
  const std::string saved = names(40);
  // Recent, so that the retention keeps every entry.
  const std::string at = std::to_string(std::time(nullptr) - 100);
  for (int n = 0; n < 5000; ++n) {
    const std::string digits = std::to_string(n);
    const std::string tail = std::string(31 - digits.size(), '0') + digits;
    out << (n ? "," : "") << R"({"entry_id":"e)" << tail << R"(","transfer_id":"a)" << tail
        << R"(","direction":"receive","device_id":"aeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaq",)"
        << R"("device_name":"Desk","category":"documents","status":"completed","items":[)" << items
        << R"(],"item_count":40,"entry_count":40,"file_count":40,"started_at":)" << at
        << R"(,"finished_at":)" << at << ","
        << R"("destination":")" << (root / "received").string() << R"(","saved_as":[)" << saved << "]}";
  }
  out << "]}";
}

// One job queued to a paired device, its snapshot 200 MiB of entries with 4,000-byte paths.
void write_queue_file(const std::filesystem::path& root, const std::filesystem::path& data) {
  const DeviceId device(bench::make_identity().id);
  auto store = identity::TrustStore::load(data);
  if (!store) std::exit(1);
  store->add(device, "bench", "linux", {}, 1'700'000'000);
  if (!store->save()) std::exit(1);
  const std::string id(32, 'b');
  std::filesystem::create_directories(data / "queue");
  const std::string path = (root / "outgoing").string();
  std::ofstream entries(data / "queue" / (id + ".entries.json"), std::ios::binary);
  entries << R"({"format":1,"revision":1,"entries":[)";
  int count = 0;
  for (std::uint64_t written = 0; written < (std::uint64_t{200} << 20); ++count) {
    const std::string digits = std::to_string(count);
    const std::string entry = std::string(count ? "," : "") + R"({"path":"outgoing/)" + std::string(3990, 'p') +
                              std::string(8 - digits.size(), '0') + digits + R"(","kind":"file","size":1,"mtime_ms":1})";
    entries << entry;
    written += entry.size();
  }
  entries << "]}";
  std::ofstream job(data / "queue" / (id + ".json"), std::ios::binary);
  job << R"({"format":1,"job_id":")" << id << R"(","created_at":1,"paths":[")" << path
      << R"("],"revision":1,"snapshot_taken":true,"entry_count":)" << count << R"(,"file_count":)" << count
      << R"(,"total_bytes":)" << count << R"(,"destinations":[{"transfer_id":")" << std::string(32, 'c')
      << R"(","device_id":")" << device.fmt() << R"(","state":"waiting_for_device"}]})";
}

// The IPv6 case's network: the daemon, the honest peer and the hostile /64 on the loopback
// interface of a namespace of its own, and every answer to the hostile /64 but a Retry dropped.
bool in_own_ipv6_network() {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return false;
  std::string setup =
      "ip link set lo up && ip -6 addr add 2001:db8:2::1/64 dev lo nodad && "
      "ip -6 addr add 2001:db8:3::1/64 dev lo nodad && "
      "for i in $(seq 256 383); do ip -6 addr add 2001:db8:1::$(printf %x $i)/64 dev lo nodad || exit 1; done && "
      "nft add table inet marn_bench && "
      "nft add chain inet marn_bench out '{ type filter hook output priority 0 ; }' && "
      "nft add rule inet marn_bench out ip6 saddr 2001:db8:2::1 ip6 daddr 2001:db8:1::/64 meta l4proto udp "
      "@th,64,4 != 15 drop";
  return std::system(setup.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> cases = {"idle",    "offer",      "offers3",   "bound",       "ask4",    "stall4",
                                    "fill3",   "fill4",      "forget",    "paired",      "unpaired", "queue",
                                    "links",   "journal",    "journal480", "journalline", "history", "historyname",
                                    "queuefile", "halfopen6"};
  if (argc > 1) cases.assign(argv + 1, argv + argc);
  for (const std::string& c : cases) {
    if (c == "journal" || c == "journal480") {
      // Just under 1 GiB is the most the journals of earlier versions read.
      const std::uint64_t size = c == "journal" ? std::uint64_t{1} << 30 : std::uint64_t{480} << 20;
      run_start_up_case(c.c_str(), [size](const auto& root, const auto& data) { write_journal(root, data, size); });
      continue;
    }
    if (c == "history" || c == "queuefile" || c == "historyname") {
      run_start_up_case(c.c_str(), c == "history" ? write_history : c == "historyname" ? write_history_name : write_queue_file);
      continue;
    }
    if (c == "journalline") {
      run_start_up_case(c.c_str(), [](const auto& root, const auto& data) {
        write_journal_line(root, data, std::uint64_t{480} << 20);
      });
      continue;
    }
    if (c != "halfopen6") {
      run_case(c);
      continue;
    }
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
      if (!in_own_ipv6_network()) {
        std::printf("%-9s skipped: needs root, ip and nft for a network namespace\n", c.c_str());
        std::_Exit(0);
      }
      run_case(c);
      std::_Exit(0);
    }
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
  }
  return 0;
}

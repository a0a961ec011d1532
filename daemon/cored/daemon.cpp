#include "daemon/cored/daemon.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/async/run_on.h"
#include "daemon/async/task.h"
#include "daemon/async/within.h"
#include "daemon/base/path_components.h"
#include "daemon/core/history/history.h"
#include "daemon/core/identity/start.h"
#include "daemon/core/pairing/pairing.h"
#include "daemon/core/placement/destination.h"
#include "daemon/core/net/accept.h"
#include "daemon/core/net/shutdown.h"
#include "daemon/core/node/port_mapping.h"
#include "daemon/core/node/core.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/node/node.h"
#include "daemon/core/ops/compose.h"
#include "daemon/core/ops/reset.h"
#include "daemon/core/peer/tls.h"
#include "daemon/core/guest_link/guest_link.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/session/session.h"
#include "daemon/platform/fsx.h"
#include "daemon/core/placement/journal.h"
#include "daemon/core/placement/destination.h"
#include "daemon/cored/forwarder.h"
#include "daemon/cored/key_stores.h"
#include "daemon/cored/lines.h"
#include "daemon/cored/output.h"
#include "daemon/cored/serve.h"
#include "daemon/platform/dirs.h"
#include "daemon/platform/fsx.h"
#include "daemon/rendezvous/client.h"

namespace marn::control {
namespace {

using namespace std::chrono_literals;

// The most the writer gets to flush at a normal stop, and after a "fatal" line.
constexpr auto kStopWait = 2s;
constexpr auto kFatalWait = 50ms;
// The most the threads made after "ready" wait for the line to be written: a reader that
// does not read holds them up no longer.
constexpr auto kReadyWait = 100ms;
// When the identity has not come by then, the application learns that the key store waits.
constexpr auto kKeyStoreNotice = 1s;
// After the shut-down, how long the node's own tasks get to end.
constexpr auto kTasksWait = 2s;

struct Output {
  OutputWriter writer{STDOUT_FILENO};
  OutputSender sender = writer.take_sender();
};

struct LoadedIdentity {
  identity::Identity identity;
  identity::IdentityInfo info;
};

// The identity, on this thread: the writer announces it once when the key store keeps the
// start waiting. A thread of its own for that wait cost the start about a millisecond.
Result<LoadedIdentity> load_identity(Output& out, const Args& args, keystore::KeyStore& store) {
  auto load = [&]() -> Result<LoadedIdentity> {
    if (args.reset_identity) {
      auto reset = identity::reset_key(args.data_dir, store);
      if (!reset) return std::move(reset).error();
      if (auto cleaned = ops::reset_node_data(args.data_dir, args.reset_keep_devices); !cleaned) {
        return std::move(cleaned).error();
      }
    }
    auto loaded = identity::load_or_create(args.data_dir, store);
    if (!loaded) return std::move(loaded).error();
    return LoadedIdentity{std::move(loaded->first), std::move(loaded->second)};
  };
  out.sender.put_later(key_store_waiting_line(store.backend()), kKeyStoreNotice);
  Result<LoadedIdentity> loaded = [&]() -> Result<LoadedIdentity> {
    try {
      return load();
    } catch (const std::exception& e) {
      return MarnError::make(ErrorCode::internal, e.what());
    }
  }();
  out.sender.withdraw_later();
  return loaded;
}

// Once per data folder: stored receiving folders in resolved form.
Result<void> resolve_receive_dirs(const std::filesystem::path& data_dir, store::Settings& settings,
                                  identity::TrustStore& trust) {
  if (settings.receive_dirs_resolved) return {};
  if (settings.download_dir) settings.download_dir = placement::destination::resolve_existing(*settings.download_dir);
  bool changed = false;
  for (const identity::TrustedDevice& device : std::vector<identity::TrustedDevice>(trust.devices())) {
    if (!device.receive_dir) continue;
    std::filesystem::path resolved = placement::destination::resolve_existing(*device.receive_dir);
    if (resolved == *device.receive_dir || pathc::equal(resolved, *device.receive_dir)) continue;
    changed = trust.set_receive_dir(device.device_id, resolved) || changed;
  }
  if (changed) {
    if (auto stored = trust.save(); !stored) return std::move(stored).error();
  }
  settings.receive_dirs_resolved = true;
  return settings.save(data_dir);
}

std::optional<std::filesystem::path> downloads_folder(const Args& args) {
  if (std::holds_alternative<NoDownloads>(args.downloads_dir)) return std::nullopt;
  if (auto* given = std::get_if<std::filesystem::path>(&args.downloads_dir)) return *given;
  return dirs::downloads_dir();
}

Result<quic::Endpoint> start_endpoint(boost::asio::io_context& io, const AddrPort& bind,
                                      const identity::Identity& identity, const net::AdmitGate& gate) {
  auto fd = quic::bind_udp(session::to_quic(bind));
  if (!fd) {
    return MarnError::make(ErrorCode::io,
                           "cannot listen on " + bind.to_string() + ": " + system_error_text(fd.error()));
  }
  auto config = peer::server_config(identity);
  if (!config) {
    ::close(*fd);
    return std::move(config).error();
  }
  config->endpoint.admit = gate.callback();
  // Coalesced receiving is turned on once "ready" is out: on a machine where no other socket
  // has it, the kernel's code patch held the start up by milliseconds.
  config->endpoint.receive_offload = false;
  auto endpoint = quic::Endpoint::create(boost::asio::make_strand(io), *fd, config->credentials, config->endpoint);
  if (!endpoint) return MarnError::make(ErrorCode::io, "starting the QUIC endpoint: " + endpoint.error());
  return std::move(*endpoint);
}

// What the node is built from, read before the event loop exists.
struct Stored {
  std::unique_ptr<keystore::KeyStore> store;
  LoadedIdentity loaded;
  node::NodeConfig config;
  store::Settings settings;
  identity::TrustStore trust;
  std::optional<std::filesystem::path> default_dir;
};

// The end-to-end tests of the internet look cannot wait for a ten-minute slot: they set the
// check interval in whole seconds through the environment. Anything else keeps the setting.
std::optional<std::chrono::seconds> interval_for_tests() {
  const char* text = std::getenv("MARN_TEST_CHECK_INTERVAL_SECS");
  if (!text) return std::nullopt;
  std::uint32_t seconds = 0;
  const std::string_view view(text);
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), seconds);
  if (ec != std::errc() || end != view.data() + view.size() || seconds == 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

Result<Stored> load_stored(Output& out, const Args& args) {
  if (auto locked = lock_data_dir(args.data_dir); !locked) return std::move(locked).error();
  std::unique_ptr<keystore::KeyStore> store = primary_key_store(args);
  auto loaded = load_identity(out, args, *store);
  if (!loaded) return std::move(loaded).error();
  node::NodeConfig config = node::NodeConfig::make(args.data_dir);
  config.bind = args.bind;
  config.downloads_dir = downloads_folder(args);
  config.retry_cap = interval_for_tests();
  if (auto made = fsx::create_private_dir(args.data_dir); !made)
    return MarnError::io("creating the data folder", made.error());
  auto settings = store::Settings::load(args.data_dir);
  if (!settings) return std::move(settings).error();
  auto trust = identity::TrustStore::load(args.data_dir);
  if (!trust) return std::move(trust).error();
  if (auto resolved = resolve_receive_dirs(args.data_dir, *settings, *trust); !resolved)
    return std::move(resolved).error();

  std::optional<std::filesystem::path> default_dir;
  if (config.downloads_dir && config.downloads_dir->is_absolute())
    default_dir = placement::destination::default_folder(*config.downloads_dir);
  if (!settings->download_dir && default_dir) {
    settings->download_dir = default_dir;
    settings->download_dir_is_default = true;
    if (auto saved = settings->save(args.data_dir); !saved) return std::move(saved).error();
  }
  return Stored{std::move(store),     std::move(*loaded), std::move(config),
                std::move(*settings), std::move(*trust),  std::move(default_dir)};
}

// The event loop's one thread: stopped and joined before anything that its handlers touch
// goes.
class IoThread {
public:
  explicit IoThread(boost::asio::io_context& io) : io_(io), thread_([&io] { io.run(); }) {}
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;
  ~IoThread() {
    io_.stop();
    thread_.join();
  }

private:
  boost::asio::io_context& io_;
  std::thread thread_;
};

// The pool of blocking work (scans, hashing, file reads). Its threads start once "ready" is
// out: a thread per core made before it held the start up, and work posted earlier waits in
// the pool's queue. Stopped before its threads are joined, so queued work is dropped, as the
// pool's own destructor does.
class BlockingPool {
public:
  BlockingPool() = default;
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool() {
    pool_.stop();
    for (std::thread& thread : threads_) thread.join();
  }

  boost::asio::thread_pool& pool() { return pool_; }

  // The threads keep the event loop's priority. At nice 10, so that the loop would go first on
  // the cores they share, a 1 GiB send's data took 2.54 and 2.71 s against 1.37 s on a memory
  // file system (one direct send each, two cores a side, load 3.9-4.9), likely as the sender's
  // read-ahead waited behind the other programs on its cores.
  void start_threads() {
    const unsigned count = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { pool_.attach(); });
  }

private:
  boost::asio::thread_pool pool_{0};
  std::vector<std::thread> threads_;
};

// The tasks the daemon starts beside the node's own.
struct Serving {
  async::TaskHandle accepting;
  async::TaskHandle retention;
  async::TaskHandle forwarder;
};

// The node's own steps of the start-up, on the event loop like everything else that touches
// its state.
Serving start_serving(const node::Node& node, boost::asio::io_context& io, const net::AdmitGate& gate) {
  gate.attach(node);
  Serving serving;
  serving.accepting = net::start_accept_loop(node);
  const store::Settings current = node.settings();
  if (current.lan_visible || current.lan_browse.value_or(current.lan_visible))
    reach::reach(node).apply_discovery(io.get_executor());
  serving.retention = history::history(node).start(io.get_executor());
  guest_link::guest_link(node).restore();
  queue::queue(node).start();
  node::port_mapping(node).reconcile();
  return serving;
}

// The node's tasks end after the shut-down stopped the queue, the transfers and the endpoint;
// one that does not goes with the event loop.
boost::asio::awaitable<void> end_tasks(node::Node node) {
  (void)co_await async::within(node.clock(), kTasksWait, node.core().tasks().join_all());
}

// Once the writer had its time: the daemon's own tasks stop at their waits, and a failure of
// one of them is reported.
boost::asio::awaitable<void> stop_serving(node::Node node, Serving serving) {
  for (const async::TaskHandle& task : {serving.accepting, serving.retention, serving.forwarder}) {
    task.abort();
    (void)co_await async::within(node.clock(), kTasksWait, task.join());
    if (!task.failure().empty()) node::report_task_failure(task.failure());
  }
}

// An identity reset is answered after what the shut-down announced: the forwarder ends once it
// has written that out.
boost::asio::awaitable<void> end_forwarding(node::Node node, async::TaskHandle forwarder) {
  (void)co_await async::within(node.clock(), kStopWait, forwarder.join());
}

// Before "ready" the main thread runs the event loop's handlers itself, until `work` has run
// on `executor`: the loop's own thread, whose stack and memory arena cost the start a few dozen
// page faults, is made once "ready" is out.
template <class F>
auto run_here(boost::asio::io_context& io, const boost::asio::any_io_executor& executor, F work) {
  auto done = boost::asio::post(executor, boost::asio::use_future(std::move(work)));
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  return done.get();
}

// Runs `work` on the event loop and waits for its end; none of these steps fails.
void wait_on(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> work) {
  boost::asio::co_spawn(executor, std::move(work), boost::asio::use_future).wait();
}

// Builds the node, serves it until it is to stop and stops it. Members go in reverse order:
// the event loop's thread, the node's block as the composition root orders it, the blocking
// pool (the node's tasks have ended by then, and what the pool still runs owns its data), and
// the event loop with whatever its handlers still hold. An identity reset that stopped
// it is handed back unanswered, with the output channel still held.
Result<std::optional<KeyReset>> serve_node(Output& out, const Args& args) {
  auto stored = load_stored(out, args);
  if (!stored) return std::move(stored).error();
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  // Watched to the end, so that a signal in the final waits stops nothing early.
  boost::asio::signal_set signals(io, SIGTERM, SIGINT);
  const AddrPort bind = stored->config.bind.value_or(AddrPort::v6({}, stored->settings.listen_port));
  const net::AdmitGate gate;
  auto endpoint = start_endpoint(io, bind, stored->loaded.identity, gate);
  if (!endpoint) return std::move(endpoint).error();
  auto secrets = trust::PairSecrets::load(args.data_dir);
  if (!secrets) return std::move(secrets).error();
  const quic::SocketAddress bound = endpoint->local_address();
  auto local = AddrPort::from_sockaddr(bound.data(), bound.len);
  if (!local) return MarnError::make(ErrorCode::io, "local address: not an IP address");

  // Scans, hashing and file reads of transfers; the tasks themselves run with the endpoint.
  BlockingPool blocking;
  const boost::asio::any_io_executor loop = endpoint->executor();
  async::Channel<records::Event> events;
  auto clock = std::make_shared<async::SystemClock>();
  auto pairing_service = std::make_shared<const rendezvous::SignalService>(*clock, io.get_executor());
  ops::NodeParts parts{.core = {.identity = std::move(stored->loaded.identity),
                                .key_store = std::string(stored->store->backend()),
                                .config = stored->config,
                                .settings = std::move(stored->settings),
                                .trust = std::move(stored->trust),
                                .endpoint = std::move(*endpoint),
                                .local_addr = *local,
                                .default_download_dir = stored->default_dir,
                                .events = events,
                                .clock = clock,
                                .runtime = {.executor = loop, .blocking = blocking.pool()}},
                       .pair_secrets = std::move(*secrets),
                       .pairing_service = std::move(pairing_service)};
  const node::Node node = ops::build_node(std::move(parts));
  if (auto opened = queue::queue(node).open(); !opened) return std::move(opened).error();

  Serving serving = run_here(io, loop, [&] { return start_serving(node, io, gate); });
  const bool created = stored->loaded.info.created || args.reset_identity;
  out.sender.put(ready_line(created, args.reset_identity,
                            run_here(io, loop, [&] { return pairing::pairing(node).node_status(); })));
  // The threads below, made while the writer woke and wrote the line, held it up by about half
  // a millisecond on a busy virtual machine. Requests are read only once they are made, so
  // none is answered later for the wait.
  (void)out.writer.wait_written(kReadyWait);

  // One thread runs the event loop: the connections are driven from the endpoint's strand
  // anyway, and with more threads every hand-over wakes and migrates to another one, which
  // halved the throughput of a transfer. Blocking work has its own pool above.
  const IoThread running(io);
  blocking.start_threads();
  // Old journals are cleared off the event loop once the node answers: however large they
  // are, they never hold "ready" up.
  boost::asio::post(blocking.pool(), [data_dir = node.core().data_dir(), now = async::unix_seconds(node.clock().wall_now())] {
    (void)placement::journal::collect_garbage(data_dir, now);
  });
  serving.forwarder = async::spawn_task(io.get_executor(), forward_events(events, node, out.sender));
  async::run_on(loop, [&] { node.core().endpoint().enable_receive_offload(); });

  std::optional<KeyReset> reset = serve(signals, node, out.sender, args);
  wait_on(node.core().endpoint().executor(), net::shutdown(node));
  wait_on(io.get_executor(), end_tasks(node));
  // The node emits nothing more: the forwarder writes what the shut-down announced, ends and
  // drops its sender, so the writer finishes as soon as that is out. The wait bounds only a
  // writer that cannot flush.
  events.close();
  if (reset) {
    wait_on(io.get_executor(), end_forwarding(node, serving.forwarder));
  } else {
    out.sender.release();
    out.writer.wait_finished(kStopWait);
  }
  wait_on(io.get_executor(), stop_serving(node, std::move(serving)));
  return reset;
}

Result<void> run(Output& out, const Args& args) {
  auto served = serve_node(out, args);
  if (!served) return std::move(served).error();
  if (*served) {
    // Only now, with the event loop and the blocking pool gone, does nothing of the old
    // identity's node write into the data folder any more: no journal of a transfer it ran,
    // no save of its queue or of a device's connection note.
    finish_reset(**served, out.sender, args);
    out.sender.release();
    out.writer.wait_finished(kStopWait);
  }
  return {};
}

}  // namespace

Result<int> lock_data_dir(const std::filesystem::path& data_dir) {
  if (auto made = fsx::create_private_dir(data_dir); !made)
    return MarnError::io("creating the data folder", made.error());
  // A FIFO or a device in its place would hold the start-up: it is refused instead.
  auto opened = fsx::open_appending(data_dir / "core.lock", 0666);
  if (!opened) return MarnError::io("opening the lock file of the data folder", opened.error());
  const int fd = opened->release();
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return MarnError::make(ErrorCode::already_running,
                           "another Ondrix Marn core is already running on this data folder");
  }
  return fd;
}

int run_daemon(const Args& args) {
  Output out;
  if (Result<void> ran = run(out, args); !ran) {
    out.sender.put(fatal_line(ran.error()));
    out.sender.release();
    std::this_thread::sleep_for(kFatalWait);
    out.writer.stop();
    return kExitFatal;
  }
  return 0;
}

}  // namespace marn::control

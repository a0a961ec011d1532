#include "daemon/cored/daemon.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/async/task.h"
#include "daemon/async/within.h"
#include "daemon/base/path_components.h"
#include "daemon/core/history/history.h"
#include "daemon/core/identity/start.h"
#include "daemon/core/incoming/receive_folder.h"
#include "daemon/core/net/accept.h"
#include "daemon/core/net/shutdown.h"
#include "daemon/core/node/discovery.h"
#include "daemon/core/node/node.h"
#include "daemon/core/ops/reset.h"
#include "daemon/core/peer/tls.h"
#include "daemon/core/guests/open.h"
#include "daemon/core/guests/resume.h"
#include "daemon/core/queue/history_links.h"
#include "daemon/core/queue/jobs.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/session/session.h"
#include "daemon/core/text/kept.h"
#include "daemon/core/incoming/journal.h"
#include "daemon/core/incoming/receive_folder.h"
#include "daemon/cored/forwarder.h"
#include "daemon/cored/key_stores.h"
#include "daemon/cored/lines.h"
#include "daemon/cored/output.h"
#include "daemon/cored/serve.h"
#include "daemon/platform/dirs.h"
#include "daemon/platform/fsx.h"

namespace marn::control {
namespace {

using namespace std::chrono_literals;

// How long the writer gets at a normal stop, and after a "fatal" line.
constexpr auto kStopWait = 2s;
constexpr auto kFatalWait = 50ms;
// When the identity has not come by then, the application learns that the key store waits.
constexpr auto kKeyStoreNotice = 1s;
// After the shut-down, how long the node's own tasks get to end.
constexpr auto kTasksWait = 2s;

// The node's tasks end after the shut-down stopped the queue, the transfers and the endpoint;
// one that does not is left to the exit.
boost::asio::awaitable<void> end_tasks(node::Node node) {
  (void)co_await net::within(node.clock(), kTasksWait, node.inner().tasks.join_all());
}

struct Output {
  OutputWriter writer{STDOUT_FILENO};
  OutputSender sender = writer.take_sender();
};

[[noreturn]] void fatal(Output& out, const MarnError& error) {
  out.sender.put(fatal_line(error));
  out.sender.release();
  std::this_thread::sleep_for(kFatalWait);
  out.writer.stop();
  ::_exit(kExitFatal);
}

template <typename T>
T or_fatal(Output& out, Result<T> result) {
  if (!result) fatal(out, result.error());
  return std::move(*result);
}

void or_fatal(Output& out, Result<void> status) {
  if (!status) fatal(out, status.error());
}

struct LoadedIdentity {
  identity::Identity identity;
  identity::IdentityInfo info;
};

// The identity on a thread of its own, announcing once when the key store keeps it waiting.
Result<LoadedIdentity> load_identity(Output& out, const Args& args, keystore::KeyStore& store) {
  auto work = std::async(std::launch::async, [&]() -> Result<LoadedIdentity> {
    if (args.reset_identity) {
      auto reset = identity::reset_key(args.data_dir, store);
      if (!reset) return std::move(reset).error();
      if (auto cleaned = identity::reset_node_data(args.data_dir, args.reset_keep_devices); !cleaned) {
        return std::move(cleaned).error();
      }
    }
    auto loaded = identity::load_or_create(args.data_dir, store);
    if (!loaded) return std::move(loaded).error();
    return LoadedIdentity{std::move(loaded->first), std::move(loaded->second)};
  });
  if (work.wait_for(kKeyStoreNotice) != std::future_status::ready) {
    out.sender.put(key_store_waiting_line(store.backend()));
  }
  try {
    return work.get();
  } catch (const std::exception& e) {
    return MarnError::make(ErrorCode::internal, e.what());
  }
}

// Once per data folder: stored receiving folders in resolved form.
Result<void> resolve_receive_dirs(const std::filesystem::path& data_dir, store::Settings& settings,
                                  identity::TrustStore& trust) {
  if (settings.receive_dirs_resolved) return {};
  if (settings.download_dir) settings.download_dir = transfer::destination::resolve_existing(*settings.download_dir);
  for (const identity::TrustedDevice& device : std::vector<identity::TrustedDevice>(trust.devices())) {
    if (!device.receive_dir) continue;
    std::filesystem::path resolved = transfer::destination::resolve_existing(*device.receive_dir);
    if (resolved == *device.receive_dir || pathc::equal(resolved, *device.receive_dir)) continue;
    if (auto stored = trust.set_receive_dir(device.device_id, resolved); !stored) return std::move(stored).error();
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
  auto fd = quic::bind_udp(net::to_quic(bind));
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
  auto endpoint = quic::Endpoint::create(boost::asio::make_strand(io), *fd, config->credentials, config->endpoint);
  if (!endpoint) return MarnError::make(ErrorCode::io, "starting the QUIC endpoint: " + endpoint.error());
  return std::move(*endpoint);
}

}  // namespace

Result<int> lock_data_dir(const std::filesystem::path& data_dir) {
  if (auto made = fsx::create_private_dir(data_dir); !made)
    return MarnError::io("creating the data folder", made.error());
  const int fd = ::open((data_dir / "core.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return MarnError::io_errno("opening the lock file of the data folder", errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return MarnError::make(ErrorCode::already_running,
                           "another Ondrix Marn core is already running on this data folder");
  }
  return fd;
}

void run_daemon(const Args& args) {
  Output out;
  or_fatal(out, lock_data_dir(args.data_dir));

  std::unique_ptr<keystore::KeyStore> store = primary_key_store(args);
  LoadedIdentity loaded = or_fatal(out, load_identity(out, args, *store));

  node::NodeConfig config = node::NodeConfig::make(args.data_dir);
  config.bind = args.bind;
  config.downloads_dir = downloads_folder(args);

  if (auto made = fsx::create_private_dir(args.data_dir); !made) {
    fatal(out, MarnError::io("creating the data folder", made.error()));
  }
  store::Settings settings = or_fatal(out, store::Settings::load(args.data_dir));
  identity::TrustStore trust = or_fatal(out, identity::TrustStore::load(args.data_dir));
  or_fatal(out, resolve_receive_dirs(args.data_dir, settings, trust));

  std::optional<std::filesystem::path> default_dir;
  if (config.downloads_dir && config.downloads_dir->is_absolute())
    default_dir = transfer::destination::default_folder(*config.downloads_dir);
  if (!settings.download_dir && default_dir) {
    settings.download_dir = default_dir;
    settings.download_dir_is_default = true;
    or_fatal(out, settings.save(args.data_dir));
  }

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  const AddrPort bind = config.bind.value_or(AddrPort::v6({}, settings.listen_port));
  const net::AdmitGate gate;
  quic::Endpoint endpoint = or_fatal(out, start_endpoint(io, bind, loaded.identity, gate));
  trust::PairSecrets secrets = or_fatal(out, trust::PairSecrets::load(args.data_dir));
  const quic::SocketAddress bound = endpoint.local_address();
  auto local = AddrPort::from_sockaddr(bound.data(), bound.len);
  if (!local) fatal(out, MarnError::make(ErrorCode::io, "local address: not an IP address"));

  async::Channel<records::Event> events;
  node::InnerParts parts{.identity = std::move(loaded.identity),
                         .key_store = std::string(store->backend()),
                         .config = config,
                         .settings = std::move(settings),
                         .trust = std::move(trust),
                         .pair_secrets = std::move(secrets),
                         .endpoint = std::move(endpoint),
                         .local_addr = *local,
                         .default_download_dir = default_dir,
                         .events = events,
                         .clock = nullptr,
                         .history = {.links = {.find_job = queue::job_for_history,
                                               .kept_text = text::kept_text,
                                               .enqueue = queue::enqueue_for_history}}};
  const node::Node node(std::make_shared<node::Inner>(std::move(parts)));
  or_fatal(out, queue::open(node));
  node.inner().reach.kick = queue::queue_kick;
  node.inner().pairing.links = {.paired = queue::queue_kick,
                                .replaced = [](const node::Node& n, const DeviceId& old_id, const DeviceId& new_id,
                                               const std::string& name) {
                                  (void)queue::queue_retarget(n, old_id, new_id, name);
                                }};
  guest::register_guest_links(node.inner().guests.links);
  (void)transfer::incoming::collect_garbage(node.inner().data_dir, async::unix_seconds(node.clock().wall_now()));
  // Scans, hashing and file reads of transfers; the tasks themselves run with the endpoint.
  boost::asio::thread_pool blocking(std::max(2u, std::thread::hardware_concurrency()));
  node.inner().queue.runtime = queue::Runtime{node.inner().endpoint.executor(), &blocking};

  // One thread runs the event loop: the connections are driven from the endpoint's strand
  // anyway, and with more threads every hand-over wakes and migrates to another one, which
  // halved the throughput of a transfer. Blocking work has its own pool above.
  std::thread([&io] { io.run(); }).detach();

  gate.attach(node);
  const async::TaskHandle accepting = net::start_accept_loop(node);
  const store::Settings current = node.settings();
  if (current.lan_visible || current.lan_browse.value_or(current.lan_visible)) reach::apply_discovery(node);
  const async::TaskHandle retention = history::history_start(node, io.get_executor());
  guest::guest_restore(node);
  queue::queue_start(node);
  reach::port_mapping_reconcile(node);

  out.sender.put(ready_line(loaded.info.created || args.reset_identity, args.reset_identity, node.status()));
  const async::TaskHandle forwarder = async::spawn_task(io.get_executor(), forward_events(events, node, out.sender));

  serve(io, node, out.sender, args);
  boost::asio::co_spawn(node.inner().endpoint.executor(), net::shutdown(node), boost::asio::use_future).wait();
  boost::asio::co_spawn(node.inner().endpoint.executor(), end_tasks(node), boost::asio::use_future).wait();
  for (const async::TaskHandle& task : {accepting, retention, forwarder}) {
    if (!task.failure().empty()) node::report_task_failure(task.failure());
  }

  out.sender.release();
  out.writer.wait_finished(kStopWait);
  ::_exit(0);
}

}  // namespace marn::control

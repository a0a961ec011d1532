#include "daemon/core/reach/nearby.h"

#include <algorithm>
#include <variant>

#include "daemon/async/blocking.h"
#include "daemon/async/channel.h"
#include "daemon/async/task.h"
#include "daemon/core/node/discovery.h"
#include "daemon/core/node/core.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/trust/trust.h"
#include "daemon/core/node/pool.h"

namespace marn::reach {
namespace {

void note_state(const node::Node& node, const mdns::State& state) {
  Reach& reach = reach::reach(node);
  reach.note_state(state);
  reach.steps().status_changed(node);
}

// A report of the browse thread, with the generation of the discovery that made it.
struct Report {
  std::uint64_t generation = 0;
  std::variant<std::vector<records::NearbyDevice>, mdns::State> what;
};

// Closes the channel once the browse thread has let go of the sink, which ends the taker.
struct Closer {
  explicit Closer(async::Channel<Report> channel) : reports(std::move(channel)) {}
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;
  ~Closer() { reports.close(); }

  async::Channel<Report> reports;
};

// Runs on the event loop: applies the reports of the running discovery and drops those of
// an earlier one, still on their way after a restart. Reports reach the node only while it
// lives; the discovery never keeps it alive.
boost::asio::awaitable<void> take_reports(std::weak_ptr<node::Block> weak, async::Channel<Report> reports) {
  while (std::optional<Report> report = co_await reports.receive()) {
    std::shared_ptr<node::Block> block = weak.lock();
    if (!block) co_return;
    const node::Node node(std::move(block));
    if (report->generation != reach::reach(node).generation()) continue;
    if (auto* list = std::get_if<std::vector<records::NearbyDevice>>(&report->what)) {
      nearby_found(node, std::move(*list));
    } else {
      note_state(node, std::get<mdns::State>(report->what));
    }
  }
}

}  // namespace

// The browse thread hands its reports over through a channel, never touching the node.
discovery::Sink report_sink(const node::Node& node, const boost::asio::any_io_executor& loop) {
  const std::uint64_t generation = reach::reach(node).new_generation();
  const async::Channel<Report> reports;
  node.core().tasks.spawn(loop, take_reports(node.weak(), reports));
  auto closer = std::make_shared<Closer>(reports);
  return {.found =
              [closer, generation](std::vector<records::NearbyDevice> list) {
                closer->reports.send(Report{generation, std::move(list)});
              },
          .state = [closer, generation](const mdns::State& state) {
            closer->reports.send(Report{generation, state});
          }};
}

void apply_discovery(const node::Node& node, const boost::asio::any_io_executor& loop) {
  Reach& reach = reach::reach(node);
  reach.end_discovery();
  reach.clear_nearby();

  const store::Settings settings = node.settings();
  const bool announce = settings.lan_visible;
  const bool browse = settings.lan_browse.value_or(settings.lan_visible);
  if (!announce && !browse) {
    node.emit(records::Event(records::NearbyChanged{}));
    return;
  }
  const discovery::StartParams params{.short_id = node.core().identity.device_id().short_id(),
                                      .device_name = settings.device_name,
                                      .port = node.core().local_addr.port,
                                      .protocol = discovery::kProtocolVersion,
                                      .announce = announce,
                                      .browse = browse};
  reach.start_discovery(params, report_sink(node, loop));
}

void nearby_found(const node::Node& node, std::vector<records::NearbyDevice> list) {
  trust::trust(node).mark_trusted(list);
  Reach& reach = reach::reach(node);
  const std::vector<records::NearbyDevice> before = reach.replace_nearby(list);
  for (const DeviceId& id : newly_nearby(before, list)) reach.steps().kick(node, id);
  node.emit(records::Event(records::NearbyChanged{std::move(list)}));
}

node::DiscoveryMode discovery_mode(const node::Node& node) { return reach::reach(node).mode(); }

void remark_nearby(const node::Node& node) {
  std::optional<std::vector<records::NearbyDevice>> changed = reach::reach(node).remark_nearby(
      [&](std::vector<records::NearbyDevice>& list) { trust::trust(node).mark_trusted(list); });
  if (changed) node.emit(records::Event(records::NearbyChanged{std::move(*changed)}));
}

std::optional<records::LastAttempt> last_attempt(const node::Node& node, const DeviceId& id) {
  return reach::reach(node).last_attempt(id);
}

std::vector<AddrPort> addresses_for(const node::Node& node, const identity::TrustedDevice& device,
                                    const std::optional<AddrPort>& first) {
  std::vector<AddrPort> out;
  if (first) out.push_back(*first);
  const std::vector<AddrPort> seen = reach::reach(node).addresses_seen(device.device_id.short_id());
  out.insert(out.end(), seen.begin(), seen.end());
  out.insert(out.end(), device.addresses.begin(), device.addresses.end());
  std::vector<AddrPort> unique;
  for (const AddrPort& address : out) {
    if (std::find(unique.begin(), unique.end(), address) == unique.end()) unique.push_back(address);
  }
  return unique;
}

std::vector<records::NearbyDevice> nearby(const node::Node& node) {
  return reach::reach(node).nearby();
}

std::optional<std::vector<AddrPort>> nearby_addresses(const node::Node& node, std::string_view short_id) {
  return reach::reach(node).nearby_addresses(short_id);
}

std::vector<DeviceId> newly_nearby(const std::vector<records::NearbyDevice>& before,
                                   const std::vector<records::NearbyDevice>& now) {
  std::vector<DeviceId> out;
  for (const records::NearbyDevice& device : now) {
    if (!device.trusted_device_id) continue;
    const bool seen = std::any_of(before.begin(), before.end(),
                                  [&](const records::NearbyDevice& b) { return b.short_id == device.short_id; });
    if (!seen) out.push_back(*device.trusted_device_id);
  }
  return out;
}

boost::asio::awaitable<void> stop_discovery(node::Node node) {
  // Its end waits for the responder, so it goes to the pool; a report it still makes is of
  // an old generation.
  auto stop = [running = std::shared_ptr<discovery::Discovery>(reach::reach(node).take_discovery())]() mutable {
    running.reset();
  };
  reach::reach(node).set_mode(false, std::nullopt);
  co_await node::on_pool(node, stop);
}

}  // namespace marn::reach

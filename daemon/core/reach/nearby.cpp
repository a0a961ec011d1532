#include "daemon/core/reach/nearby.h"

#include <algorithm>
#include <variant>

#include "daemon/async/blocking.h"
#include "daemon/async/channel.h"
#include "daemon/async/task.h"
#include "daemon/core/node/core.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/trust/trust.h"

namespace marn::reach {
namespace {

// Closes the channel once the browse thread has let go of the sink, which ends the taker.
template <class Report>
struct Closer {
  explicit Closer(async::Channel<Report> channel) : reports(std::move(channel)) {}
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;
  ~Closer() { reports.close(); }

  async::Channel<Report> reports;
};

}  // namespace

// Runs on the event loop: applies the reports of the running discovery and drops those of
// an earlier one, still on their way after a restart. Reports reach the node only while it
// lives; the discovery never keeps it alive.
boost::asio::awaitable<void> Reach::take_reports(std::weak_ptr<const void> weak, async::Channel<Report> reports) {
  while (std::optional<Report> report = co_await reports.receive()) {
    const std::shared_ptr<const void> held = weak.lock();
    if (!held) co_return;
    if (report->generation != generation_) continue;
    if (auto* list = std::get_if<std::vector<records::NearbyDevice>>(&report->what)) {
      nearby_found(std::move(*list));
    } else {
      note_state(std::get<mdns::State>(report->what));
      steps_.status_changed();
    }
  }
}

// The browse thread hands its reports over through a channel, never touching the node.
discovery::Sink Reach::report_sink(const boost::asio::any_io_executor& loop) {
  const std::uint64_t generation = ++generation_;
  const async::Channel<Report> reports;
  node_tasks_.spawn(loop, take_reports(holder_(), reports));
  auto closer = std::make_shared<Closer<Report>>(reports);
  return {.found =
              [closer, generation](std::vector<records::NearbyDevice> list) {
                closer->reports.send(Report{generation, std::move(list)});
              },
          .state = [closer, generation](const mdns::State& state) {
            closer->reports.send(Report{generation, state});
          }};
}

void Reach::apply_discovery(const boost::asio::any_io_executor& loop) {
  end_discovery();
  nearby_.clear();

  const store::Settings settings = settings_.snapshot();
  const bool announce = settings.lan_visible;
  const bool browse = settings.lan_browse.value_or(settings.lan_visible);
  if (!announce && !browse) {
    emit(records::Event(records::NearbyChanged{}));
    return;
  }
  const discovery::StartParams params{.short_id = identity_.device_id().short_id(),
                                      .device_name = settings.device_name,
                                      .port = local_addr_.port,
                                      .protocol = discovery::kProtocolVersion,
                                      .announce = announce,
                                      .browse = browse};
  start_discovery(params, report_sink(loop));
}

void Reach::nearby_found(std::vector<records::NearbyDevice> list) {
  trust_.mark_trusted(list);
  const std::vector<records::NearbyDevice> before = replace_nearby(list);
  for (const DeviceId& id : newly_nearby(before, list)) steps_.kick(id);
  emit(records::Event(records::NearbyChanged{std::move(list)}));
}

void Reach::remark_nearby() {
  std::optional<std::vector<records::NearbyDevice>> changed =
      remarked([&](std::vector<records::NearbyDevice>& list) { trust_.mark_trusted(list); });
  if (changed) emit(records::Event(records::NearbyChanged{std::move(*changed)}));
}

std::vector<AddrPort> Reach::addresses_for(const identity::TrustedDevice& device,
                                           const std::optional<AddrPort>& first) const {
  std::vector<AddrPort> out;
  if (first) out.push_back(*first);
  const std::vector<AddrPort> seen = addresses_seen(device.device_id.short_id());
  out.insert(out.end(), seen.begin(), seen.end());
  out.insert(out.end(), device.addresses.begin(), device.addresses.end());
  std::vector<AddrPort> unique;
  for (const AddrPort& address : out) {
    if (std::find(unique.begin(), unique.end(), address) == unique.end()) unique.push_back(address);
  }
  return unique;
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

boost::asio::awaitable<void> Reach::stop_discovery() {
  // Its end waits for the responder, so it goes to the pool; a report it still makes is of
  // an old generation.
  ++generation_;
  auto stop = [running = std::shared_ptr<discovery::Discovery>(std::move(discovery_))]() mutable { running.reset(); };
  set_mode(false, std::nullopt);
  co_await async::run_blocking(runtime_.blocking, stop);
}

}  // namespace marn::reach

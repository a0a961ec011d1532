#include "daemon/core/reach/nearby.h"

#include <algorithm>

#include "daemon/async/blocking.h"
#include "daemon/core/node/discovery.h"
#include "daemon/core/node/core.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/trust/devices.h"
#include "daemon/core/node/pool.h"

namespace marn::reach {
namespace {

void note_state(const node::Node& node, const mdns::State& state) {
  Reach& reach = reach::reach(node);
  reach.note_state(state);
  reach.steps().status_changed(node);
}

// Reports reach the node only while it lives; the discovery never keeps it alive.
discovery::Sink sink_for(const node::Node& node) {
  std::weak_ptr<node::Block> weak = node.weak();
  return {.found =
              [weak](std::vector<records::NearbyDevice> list) {
                if (auto block = weak.lock()) nearby_found(node::Node(std::move(block)), std::move(list));
              },
          .state =
              [weak](const mdns::State& state) {
                if (auto block = weak.lock()) note_state(node::Node(std::move(block)), state);
              }};
}

}  // namespace

void apply_discovery(const node::Node& node) {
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
  reach.start_discovery(params, sink_for(node));
}

void nearby_found(const node::Node& node, std::vector<records::NearbyDevice> list) {
  trust::mark_trusted(node, list);
  Reach& reach = reach::reach(node);
  const std::vector<records::NearbyDevice> before = reach.replace_nearby(list);
  for (const DeviceId& id : newly_nearby(before, list)) reach.steps().kick(node, id);
  node.emit(records::Event(records::NearbyChanged{std::move(list)}));
}

node::DiscoveryMode discovery_mode(const node::Node& node) { return reach::reach(node).mode(); }

void remark_nearby(const node::Node& node) {
  std::optional<std::vector<records::NearbyDevice>> changed =
      reach::reach(node).remark_nearby([&](std::vector<records::NearbyDevice>& list) { trust::mark_trusted(node, list); });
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
  auto stop = [node] {
    reach::reach(node).take_discovery().reset();
    reach::reach(node).set_mode(false, std::nullopt);
  };
  co_await node::on_pool(node, stop);
}

}  // namespace marn::reach

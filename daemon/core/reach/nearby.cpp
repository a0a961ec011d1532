#include "daemon/core/reach/nearby.h"

#include <algorithm>

#include "daemon/async/blocking.h"
#include "daemon/core/node/discovery.h"
#include "daemon/core/node/inner.h"
#include "daemon/core/trust/devices.h"
#include "daemon/core/node/pool.h"

namespace marn::reach {
namespace {

void note_state(const node::Node& node, const mdns::State& state) {
  {
    ReachState& reach = node.inner().reach;
    std::lock_guard lock(reach.discovery_error_mu);
    reach.discovery_announcing = state.announcing;
    reach.discovery_browsing = state.browsing;
    reach.discovery_error = state.problem;
  }
  node.emit(records::Event(node.status()));
}

// Reports reach the node only while it lives; the discovery never keeps it alive.
discovery::Sink sink_for(const node::Node& node) {
  std::weak_ptr<node::Inner> weak = node.weak();
  return {.found =
              [weak](std::vector<records::NearbyDevice> list) {
                if (auto inner = weak.lock()) nearby_found(node::Node(std::move(inner)), std::move(list));
              },
          .state =
              [weak](const mdns::State& state) {
                if (auto inner = weak.lock()) note_state(node::Node(std::move(inner)), state);
              }};
}

void set_mode(const node::Node& node, bool active, std::optional<std::string> error) {
  ReachState& reach = node.inner().reach;
  std::lock_guard lock(reach.discovery_error_mu);
  reach.discovery_active = active;
  if (!active) {
    reach.discovery_announcing = false;
    reach.discovery_browsing = false;
  }
  reach.discovery_error = std::move(error);
}

std::unique_ptr<discovery::Discovery> take_discovery(const node::Node& node) {
  ReachState& reach = node.inner().reach;
  std::lock_guard lock(reach.discovery_mu);
  return std::move(reach.discovery);
}

}  // namespace

void apply_discovery(const node::Node& node) {
  ReachState& reach = node.inner().reach;
  {
    std::lock_guard lock(reach.discovery_mu);
    set_mode(node, false, std::nullopt);
    reach.discovery.reset();
  }
  {
    std::lock_guard lock(reach.nearby_mu);
    reach.nearby.clear();
  }

  const store::Settings settings = node.settings();
  const bool announce = settings.lan_visible;
  const bool browse = settings.lan_browse.value_or(settings.lan_visible);
  if (!announce && !browse) {
    node.emit(records::Event(records::NearbyChanged{}));
    return;
  }
  const discovery::StartParams params{.short_id = node.inner().identity.device_id().short_id(),
                                      .device_name = settings.device_name,
                                      .port = node.inner().local_addr.port,
                                      .protocol = discovery::kProtocolVersion,
                                      .announce = announce,
                                      .browse = browse};
  std::lock_guard lock(reach.discovery_mu);
  auto started = discovery::Discovery::start(params, sink_for(node));
  if (!started) {
    set_mode(node, false, std::move(started).error());
    return;
  }
  reach.discovery = std::move(*started);
  std::lock_guard flags(reach.discovery_error_mu);
  reach.discovery_active = true;
}

void nearby_found(const node::Node& node, std::vector<records::NearbyDevice> list) {
  trust::mark_trusted(node, list);
  std::vector<records::NearbyDevice> before;
  {
    ReachState& reach = node.inner().reach;
    std::lock_guard lock(reach.nearby_mu);
    before = std::exchange(reach.nearby, list);
  }
  for (const DeviceId& id : newly_nearby(before, list)) node.inner().reach.steps.kick(node, id);
  node.emit(records::Event(records::NearbyChanged{std::move(list)}));
}

std::vector<records::NearbyDevice> nearby(const node::Node& node) {
  ReachState& reach = node.inner().reach;
  std::lock_guard lock(reach.nearby_mu);
  return reach.nearby;
}

std::optional<std::vector<AddrPort>> nearby_addresses(const node::Node& node, std::string_view short_id) {
  ReachState& reach = node.inner().reach;
  std::lock_guard lock(reach.nearby_mu);
  auto it = std::find_if(reach.nearby.begin(), reach.nearby.end(),
                         [&](const records::NearbyDevice& d) { return d.short_id == short_id; });
  if (it == reach.nearby.end()) return std::nullopt;
  return it->addresses;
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
    take_discovery(node).reset();
    set_mode(node, false, std::nullopt);
  };
  co_await node::on_pool(node, stop);
}

}  // namespace marn::reach

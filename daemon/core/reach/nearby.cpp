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
  node.inner().reach.note_state(state);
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

}  // namespace

void apply_discovery(const node::Node& node) {
  Reach& reach = node.inner().reach;
  reach.end_discovery();
  reach.clear_nearby();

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
  reach.start_discovery(params, sink_for(node));
}

void nearby_found(const node::Node& node, std::vector<records::NearbyDevice> list) {
  trust::mark_trusted(node, list);
  Reach& reach = node.inner().reach;
  const std::vector<records::NearbyDevice> before = reach.replace_nearby(list);
  for (const DeviceId& id : newly_nearby(before, list)) reach.steps().kick(node, id);
  node.emit(records::Event(records::NearbyChanged{std::move(list)}));
}

std::vector<records::NearbyDevice> nearby(const node::Node& node) {
  return node.inner().reach.nearby();
}

std::optional<std::vector<AddrPort>> nearby_addresses(const node::Node& node, std::string_view short_id) {
  return node.inner().reach.nearby_addresses(short_id);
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
    node.inner().reach.take_discovery().reset();
    node.inner().reach.set_mode(false, std::nullopt);
  };
  co_await node::on_pool(node, stop);
}

}  // namespace marn::reach

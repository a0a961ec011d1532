#include "daemon/core/node/node.h"

#include <cstdio>

#include <chrono>
#include <stdexcept>

#include "daemon/core/node/discovery.h"
#include "daemon/core/node/inner.h"
#include "daemon/core/node/pool.h"
#include "daemon/core/wire/session.h"

namespace marn::node {

namespace {

// Every step between concerns is there, or the node is not built: a missing one would be
// passed over silently wherever it is set off.
Links& required(Links& links) {
  const bool complete = links.reach.kick && links.reach.serve_link && links.pairing.paired &&
                        links.pairing.replaced && links.pairing.slots_changed && links.guests.established &&
                        links.history.find_job && links.history.kept_text && links.history.enqueue;
  if (!complete) throw std::invalid_argument("the node is built with every link between its concerns");
  return links;
}

}  // namespace

Inner::Inner(InnerParts parts)
    : clock(parts.clock ? std::move(parts.clock) : std::make_shared<async::SystemClock>()),
      identity(std::move(parts.identity)),
      key_store(std::move(parts.key_store)),
      data_dir(parts.config.data_dir),
      endpoint(std::move(parts.endpoint)),
      settings(std::move(parts.settings), std::move(parts.default_download_dir), parts.config.data_dir),
      trust(std::move(parts.trust)),
      events(std::move(parts.events)),
      pairing(std::move(required(parts.links).pairing)),
      transfers(parts.config.data_dir),
      overrides(parts.config.overrides),
      queue(std::move(parts.config.retry_steps), parts.config.retry_cap),
      history(history::HistoryStore::load(parts.config.data_dir), std::move(parts.links.history)),
      accept_limit(parts.config.accept_limit),
      connection_limit(parts.config.connection_limit),
      pairing_limit(parts.config.pairing_limit),
      reach(std::move(parts.links.reach)),
      service(std::move(parts.pair_secrets), std::move(parts.pairing_service)),
      text_limit(LimitPair{intake::ratelimit::kTextPerDevice, intake::ratelimit::kTextGlobal}),
      guests(std::move(parts.links.guests)),
      parallel_cap(parts.config.parallel_cap),
      local_addr(parts.local_addr),
      port_map(parts.config.port_map, parts.config.data_dir, parts.local_addr.port) {}

void report_task_failure(const std::string& failure) {
  std::fprintf(stderr, "marn-cored: a task failed: %s\n", failure.c_str());
}

boost::asio::thread_pool* blocking_pool(const Node& node) {
  const std::optional<queue::Runtime> runtime = node.inner().queue.runtime();
  return runtime ? runtime->blocking : nullptr;
}

MarnError unknown_device() { return MarnError::make(ErrorCode::not_found, "this device is not in the trusted list"); }

async::Clock& Node::clock() const { return *inner_->clock; }

void Node::emit(records::Event event) const { inner_->events.send(std::move(event)); }

records::Status Node::status() const {
  const store::Settings current = settings();
  records::Status status;
  const DeviceId& id = inner_->identity.device_id();
  status.device_id = id;
  status.device_name = current.device_name;
  status.os = std::string(wire::kLocalOs);
  status.listen_port = inner_->local_addr.port;
  if (inner_->local_addr.is_unspecified()) {
    status.listen_addresses = node::local_addresses(status.listen_port);
  } else {
    status.listen_addresses = {inner_->local_addr};
  }
  status.lan_visible = current.lan_visible;
  status.lan_browse = current.lan_browse.value_or(current.lan_visible);
  const node::DiscoveryMode mode = node::discovery_mode(*this);
  status.discovery_announcing = mode.announcing;
  status.discovery_browsing = mode.browsing;
  status.discovery_active = mode.active;
  status.pairing_open_secs = inner_->pairing.window_secs_left(clock().now());
  status.fingerprint = id.fingerprint();
  status.short_id = id.short_id();
  status.key_store = inner_->key_store;
  status.discovery_error = inner_->reach.discovery_error();
  return status;
}

store::Settings Node::settings() const { return inner_->settings.snapshot(); }

const std::optional<std::filesystem::path>& Node::default_download_dir() const {
  return inner_->settings.default_download_dir();
}

std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> Node::limits_bps() const {
  return inner_->settings.limits_bps();
}

std::vector<std::string> Node::capabilities() const {
  return inner_->overrides.legacy_capabilities ? wire::legacy_capabilities() : wire::local_capabilities();
}

std::vector<identity::TrustedDevice> Node::devices() const { return inner_->trust.devices(); }

Result<identity::TrustedDevice> Node::device(const DeviceId& id) const {
  std::optional<identity::TrustedDevice> found = inner_->trust.find(id);
  if (!found) return unknown_device();
  return std::move(*found);
}

}  // namespace marn::node

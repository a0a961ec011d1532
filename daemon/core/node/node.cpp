/*
 * Builds the node-level state from the start-up's parts and answers the handle's reads from it.
 * The Node methods go through core_ to the member concerned. Most hand back values, but the clock
 * and the default download folder are references into the block, so a caller must keep a handle
 * alive while using them. Detached pool work runs as a task in the group it is given.
 */
#include "daemon/core/node/node.h"

#include <cstdio>

#include <chrono>

#include "daemon/core/node/discovery.h"
#include "daemon/core/node/core.h"
#include "daemon/core/node/pool.h"
#include "daemon/core/wire/session.h"

namespace marn::node {

// The data folder is copied, not moved, because both data_dir_ and settings_ take it from the same
// parts.
Core::Core(CoreParts parts)
    : clock_(parts.clock ? std::move(parts.clock) : std::make_shared<async::SystemClock>()),
      identity_(std::move(parts.identity)),
      key_store_(std::move(parts.key_store)),
      data_dir_(parts.config.data_dir),
      endpoint_(std::move(parts.endpoint)),
      settings_(std::move(parts.settings), std::move(parts.default_download_dir), parts.config.data_dir),
      trust_(std::move(parts.trust)),
      events_(std::move(parts.events)),
      overrides_(parts.config.overrides),
      accept_limit_(parts.config.accept_limit),
      connection_limit_(parts.config.connection_limit),
      pairing_limit_(parts.config.pairing_limit),
      text_limit_(LimitPair{intake::ratelimit::kTextPerDevice, intake::ratelimit::kTextGlobal}),
      parallel_cap_(parts.config.parallel_cap),
      local_addr_(parts.local_addr),
      runtime_(parts.runtime) {}

void report_task_failure(const std::string& failure) {
  std::fprintf(stderr, "marn-cored: a task failed: %s\n", failure.c_str());
}

void on_pool_later(const Runtime& runtime, async::TaskGroup& tasks, std::function<void()> work) {
  // The lambda captures nothing on purpose: its closure is gone once this function returns, while
  // a coroutine keeps its parameters in its own frame. The pool is only a reference there, so it
  // must outlive the task.
  auto waited = [](boost::asio::thread_pool& pool, std::function<void()> work) -> boost::asio::awaitable<void> {
    co_await async::run_blocking(pool, std::move(work));
  };
  tasks.spawn(runtime.executor, waited(runtime.blocking, std::move(work)));
}

MarnError unknown_device() { return MarnError::make(ErrorCode::not_found, "this device is not in the trusted list"); }

async::Clock& Node::clock() const { return *core_->clock_; }

void Node::emit(records::Event event) const { core_->events_.send(std::move(event)); }

std::vector<AddrPort> listen_addresses(const AddrPort& local) {
  if (local.is_unspecified()) return local_addresses(local.port);
  return {local};
}

store::Settings Node::settings() const { return core_->settings_.snapshot(); }

const std::optional<std::filesystem::path>& Node::default_download_dir() const {
  return core_->settings_.default_download_dir();
}

std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> Node::limits_bps() const {
  return core_->settings_.limits_bps();
}

std::vector<std::string> Overrides::capabilities() const {
  return legacy_capabilities ? wire::legacy_capabilities() : wire::local_capabilities();
}

std::vector<std::string> Node::capabilities() const { return core_->overrides_.capabilities(); }

std::vector<identity::TrustedDevice> Node::devices() const { return core_->trust_.devices(); }

Result<identity::TrustedDevice> Node::device(const DeviceId& id) const {
  std::optional<identity::TrustedDevice> found = core_->trust_.find(id);
  if (!found) return unknown_device();
  return std::move(*found);
}

}  // namespace marn::node

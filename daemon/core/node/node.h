#pragma once
// The node: a shared handle to the daemon's one state block. Copying it copies the handle and
// keeps the whole block alive.
// Only the reading operations live here. Each concern's operations are members of its object;
// what takes the whole handle is a step that spans concerns (net/, ops/, cored/).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/common/addr_port.h"
#include "daemon/common/error.h"
#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/identity/trust_store.h"
#include "daemon/core/records/events.h"
#include "daemon/core/store/settings.h"

namespace marn::async {
class Clock;
}  // namespace marn::async

namespace marn::node {

class Core;

// The node's whole state block: the node-level state (node/core.h) and each concern's own
// part, which the composition root (daemon/core/ops/compose.h) adds and alone reaches.
class Block {
public:
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  virtual ~Block() = default;

  virtual Core& core() = 0;
};

class Node {
public:
  explicit Node(std::shared_ptr<Block> block) : block_(std::move(block)), core_(&block_->core()) {}

  Core& core() const { return *core_; }
  // For the composition root, which reaches the concerns' parts through it.
  Block& block() const { return *block_; }
  async::Clock& clock() const;
  // For holders that must not keep the state block alive (the endpoint's admission check).
  std::weak_ptr<Block> weak() const { return block_; }

  // Queues the event for the forwarder; dropped once nobody receives any more.
  void emit(records::Event event) const;
  store::Settings settings() const;
  // Stands in for an unset download folder; fixed at start.
  const std::optional<std::filesystem::path>& default_download_dir() const;
  // (send limit, receive limit), bytes per second.
  std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> limits_bps() const;
  // What a hello offers.
  std::vector<std::string> capabilities() const;
  // Copies of the trusted list.
  std::vector<identity::TrustedDevice> devices() const;
  Result<identity::TrustedDevice> device(const DeviceId& id) const;

private:
  std::shared_ptr<Block> block_;
  Core* core_;
};

// Where the node listens: its one bound address, or each of this computer's addresses at its
// port when it is bound to every address.
std::vector<AddrPort> listen_addresses(const AddrPort& local);

// not_found "this device is not in the trusted list".
MarnError unknown_device();

}  // namespace marn::node

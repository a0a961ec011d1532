#pragma once
// The node: a shared handle to the daemon's one state block. Copying it copies the handle.
// Only the reading operations live here; every other operation is written, as a function
// taking the handle, in the folder of the concern it belongs to.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/core/common/error.h"
#include "daemon/core/common/ids.h"
#include "daemon/core/common/result.h"
#include "daemon/core/identity/trust_store.h"
#include "daemon/core/records/events.h"
#include "daemon/core/records/status.h"
#include "daemon/core/store/settings.h"

namespace marn::async {
class Clock;
}  // namespace marn::async

namespace marn::node {

// Declared in node/inner.h, which only the files that reach into the block include.
struct Inner;

class Node {
public:
  explicit Node(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

  Inner& inner() const { return *inner_; }
  async::Clock& clock() const;
  // For holders that must not keep the state block alive (the endpoint's admission check).
  std::weak_ptr<Inner> weak() const { return inner_; }

  // Queues the event for the forwarder; dropped once nobody receives any more.
  void emit(records::Event event) const;
  records::Status status() const;
  // A copy taken under the settings mutex.
  store::Settings settings() const;
  // Stands in for an unset download folder; fixed at start.
  const std::optional<std::filesystem::path>& default_download_dir() const;
  // (send limit, receive limit), bytes per second.
  std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> limits_bps() const;
  // What a hello offers.
  std::vector<std::string> capabilities() const;
  // Copies taken under the trust-store mutex.
  std::vector<identity::TrustedDevice> devices() const;
  Result<identity::TrustedDevice> device(const DeviceId& id) const;

private:
  std::shared_ptr<Inner> inner_;
};

// not_found "this device is not in the trusted list".
MarnError unknown_device();

}  // namespace marn::node

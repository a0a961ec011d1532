#pragma once
// The node's configuration: the data folder, what the command line chose, and the fixed
// tunables of the node's limits and schedules.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemon/common/addr_port.h"
#include "daemon/core/intake/ratelimit.h"

namespace marn::node {

// Port-mapping requests: retry delays and the mapping lifetime asked for.
struct PortMapConfig {
  std::vector<std::chrono::milliseconds> retry_delays;
  std::uint32_t lifetime_secs = 1800;
  // Replaces the discovery of the router (the daemon never sets it).
  std::optional<AddrPort> router;
};

// One limiter: per remote key, then all keys together.
struct LimitPair {
  intake::Limit per_key;
  intake::Limit overall;
};

// Behaviour switches the daemon itself never sets.
struct Overrides {
  bool legacy_capabilities = false;

  // What a hello offers.
  std::vector<std::string> capabilities() const;
};

struct NodeConfig {
  Overrides overrides;
  std::filesystem::path data_dir;
  std::vector<std::chrono::seconds> retry_steps;
  std::optional<std::chrono::seconds> retry_cap;  // unset: follows the check interval
  PortMapConfig port_map;
  std::optional<std::filesystem::path> downloads_dir;
  LimitPair accept_limit;
  LimitPair connection_limit;
  LimitPair pairing_limit;
  std::size_t parallel_cap = 8;
  std::optional<AddrPort> bind;

  // The fixed values; downloads folder and bind address unset.
  static NodeConfig make(std::filesystem::path data_dir);
};

}  // namespace marn::node

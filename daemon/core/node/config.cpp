/*
 * Fills a configuration with the fixed retry schedules and limits, leaving every member it does
 * not set at its header default.
 */
#include "daemon/core/node/config.h"

namespace marn::node {

NodeConfig NodeConfig::make(std::filesystem::path data_dir) {
  using namespace std::chrono_literals;
  NodeConfig config;
  config.data_dir = std::move(data_dir);
  config.retry_steps = {5s, 15s, 45s, 120s, 300s};
  config.port_map.retry_delays = {250ms, 500ms, 1000ms};
  config.accept_limit = {intake::ratelimit::kAcceptPerAddress, intake::ratelimit::kAcceptGlobal};
  config.connection_limit = {intake::ratelimit::kConnectionPerAddress, intake::ratelimit::kConnectionGlobal};
  // The overall pairing limit is written out here, unlike the other limits, which are named
  // constants.
  config.pairing_limit = {intake::ratelimit::kPairingPerAddress, intake::Limit{30s, 10}};
  return config;
}

}  // namespace marn::node

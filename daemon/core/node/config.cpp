#include "daemon/core/node/config.h"

namespace marn::node {

NodeConfig NodeConfig::make(std::filesystem::path data_dir) {
  using namespace std::chrono_literals;
  NodeConfig config;
  config.data_dir = std::move(data_dir);
  config.retry_steps = {5s, 15s, 45s, 120s, 300s};
  config.port_map.retry_delays = {250ms, 500ms, 1000ms};
  config.accept_limit = {receive::ratelimit::kAcceptPerAddress, receive::ratelimit::kAcceptGlobal};
  config.connection_limit = {receive::ratelimit::kConnectionPerAddress, receive::ratelimit::kConnectionGlobal};
  config.pairing_limit = {receive::ratelimit::kPairingPerAddress, receive::Limit{30s, 10}};
  return config;
}

}  // namespace marn::node

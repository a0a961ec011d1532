#pragma once
// One request line: its checks, and the request that replaces the identity.
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "daemon/base/json_write.h"
#include "daemon/core/node/node.h"

namespace marn::control {

// Nesting of arrays and objects a request line may have.
inline constexpr unsigned kRequestDepth = 127;

struct Handled {
  enum class Outcome { reply, reply_then_stop, reset_identity };
  Outcome outcome = Outcome::reply;
  json::Value response;  // empty for reset_identity: the reset answers later
  json::Value id;
  bool keep_devices = false;
};

// Checks and serves one trimmed, non-empty line, on the node's event loop. `line` must outlive
// the wait.
boost::asio::awaitable<Handled> handle_line(node::Node node, std::string_view line);

}  // namespace marn::control

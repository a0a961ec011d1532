// Diagnostics and network.
#include <nlohmann/json.hpp>

#include "daemon/base/json_fields.h"

#include "daemon/core/node/port_mapping.h"
#include "daemon/core/ops/check.h"
#include "daemon/core/ops/diagnostics.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/records/transfer.h"
#include "daemon/cored/methods.h"
#include "daemon/cored/params.h"

namespace marn::control::methods {

// An absent "ask_reflector" counts as false and gives the node's own report. A flag that cannot be
// read is an error, not false, so neither report is made then.
Result<json::Value> get_diagnostics(const node::Node& node, const json::Element& params) {
  auto ask = flag_setting(params, "ask_reflector");
  if (!ask) return std::move(ask).error();
  if (ask->value_or(false)) return ops::ask_reflector(node);
  return ops::diagnostics(node);
}

Result<json::Value> get_port_mapping(const node::Node& node, const json::Element&) {
  return json::to_value(node::port_mapping(node).status()).value();
}

Result<json::Value> network_changed(const node::Node& node, const json::Element&) {
  // Every device due at once, then the router mapping checked again when it is on.
  queue::queue(node).kick_all();
  if (node.settings().port_mapping_enabled) node::port_mapping(node).reconcile();
  // An empty Result<void> is a success, so done turns it into the empty answer. Nothing that came
  // of the two steps above is told to the caller.
  return done({});
}

Result<json::Value> list_nearby(const node::Node& node, const json::Element&) {
  // Begun as an array, not as a bare value: with no device in reach the answer is {"devices": []}
  // and not null.
  json::Value devices = json::Value::array();
  for (const records::NearbyDevice& device : reach::reach(node).nearby())
    devices.push_back(json::to_value(device).value());
  return json::Value{{"devices", std::move(devices)}};
}

Result<json::Value> list_connections(const node::Node& node, const json::Element&) {
  json::Value connections = json::Value::array();
  // Both halves of an entry become text: the id through fmt, the path through its name. No
  // connection gives an empty list.
  for (const auto& [id, path] : reach::reach(node).connections()) {
    connections.push_back(json::Value{{"device_id", id.fmt()}, {"path", records::name_of(path)}});
  }
  return json::Value{{"connections", std::move(connections)}};
}

Result<json::Value> connect_now(const node::Node& node, const json::Element& params) {
  auto id = device_param(params);
  if (!id) return std::move(id).error();
  // The id is checked first, so a bad parameter never reaches reach. The empty answer below says
  // only that the call returned no error; it holds nothing about how the connection went.
  if (auto started = reach::reach(node).connect_now(*id); !started) return std::move(started).error();
  return empty_result();
}

Result<json::Value> cancel_connect(const node::Node& node, const json::Element& params) {
  auto id = device_param(params);
  if (!id) return std::move(id).error();
  // An error of cancel_connect goes to the caller as it is, in the same way as in connect_now.
  if (auto cancelled = reach::reach(node).cancel_connect(*id); !cancelled) return std::move(cancelled).error();
  return empty_result();
}

Result<json::Value> check_device(const node::Node& node, const json::Element& params) {
  auto id = device_param(params);
  if (!id) return std::move(id).error();
  // This goes through ops and not straight to reach, but answers like connect_now: an error if the
  // check was refused, else an empty object without the findings.
  if (auto started = ops::check_device(node, *id); !started) return std::move(started).error();
  return empty_result();
}

}  // namespace marn::control::methods

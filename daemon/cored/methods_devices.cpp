// Trusted devices.
#include <nlohmann/json.hpp>

#include "daemon/core/ops/devices.h"
#include "daemon/core/trust/details.h"
#include "daemon/core/trust/devices.h"
#include "daemon/cored/lines.h"
#include "daemon/cored/methods.h"
#include "daemon/cored/params.h"

namespace marn::control::methods {
namespace {

// "addresses" (absent or null refused), then "device_id".
template <Result<void> (*Op)(const node::Node&, const DeviceId&, const std::vector<AddrPort>&)>
Result<json::Value> with_addresses(const node::Node& node, const json::Element& params) {
  auto addresses = addresses_param(params, "addresses");
  if (!addresses) return std::move(addresses).error();
  if (!*addresses) return invalid("missing \"addresses\"");
  auto id = device_param(params);
  if (!id) return std::move(id).error();
  return done(Op(node, *id, **addresses));
}

}  // namespace

Result<json::Value> list_devices(const node::Node& node, const json::Element&) {
  return json::Value{{"devices", devices_json(node)}};
}

Result<json::Value> rename_device(const node::Node& node, const json::Element& params) {
  auto name = text_or_null(params, "name", "\"name\" must be text or null");
  if (!name) return std::move(name).error();
  auto id = device_param(params);
  if (!id) return std::move(id).error();
  return done(trust::rename_device(node, *id, std::move(*name)));
}

Result<json::Value> revoke_device(const node::Node& node, const json::Element& params) {
  auto id = device_param(params);
  if (!id) return std::move(id).error();
  return done(ops::revoke_device(node, *id));
}

Result<json::Value> set_device_require_approval(const node::Node& node, const json::Element& params) {
  auto id = device_param(params);
  if (!id) return std::move(id).error();
  auto require = bool_param(params, "require_approval");
  if (!require) return std::move(require).error();
  return done(trust::set_device_require_approval(node, *id, *require));
}

Result<json::Value> set_device_receive_policy(const node::Node& node, const json::Element& params) {
  auto value = member(params, "policy");
  std::optional<identity::ReceivePolicy> policy;
  if (value && value->is_string()) policy = identity::parse_receive_policy(value->as_string());
  if (!policy) return invalid("\"policy\" must be \"default\", \"ask\" or \"auto\"");
  auto id = device_param(params);
  if (!id) return std::move(id).error();
  return done(trust::set_device_receive_policy(node, *id, *policy));
}

Result<json::Value> set_device_receive_dir(const node::Node& node, const json::Element& params) {
  auto folder = text_or_null(params, "directory", "\"directory\" must be text or null");
  if (!folder) return std::move(folder).error();
  auto id = device_param(params);
  if (!id) return std::move(id).error();
  return done(trust::set_device_receive_dir(node, *id, std::move(*folder)));
}

Result<json::Value> set_device_addresses(const node::Node& node, const json::Element& params) {
  return with_addresses<ops::set_device_addresses>(node, params);
}

Result<json::Value> add_device_addresses(const node::Node& node, const json::Element& params) {
  return with_addresses<ops::add_device_addresses>(node, params);
}

Result<json::Value> remove_device_address(const node::Node& node, const json::Element& params) {
  auto id = device_param(params);
  if (!id) return std::move(id).error();
  auto text = str_param(params, "address");
  if (!text) return std::move(text).error();
  auto parsed = address(*text);
  if (!parsed) return std::move(parsed).error();
  return done(trust::remove_device_address(node, *id, *parsed));
}

Result<json::Value> create_connection_details(const node::Node& node, const json::Element& params) {
  auto addresses = addresses_param(params, "addresses");
  if (!addresses) return std::move(addresses).error();
  auto text = trust::create_connection_details(node, *addresses);
  if (!text) return std::move(text).error();
  return json::Value{{"details", std::move(*text)}};
}

Result<json::Value> apply_connection_details(const node::Node& node, const json::Element& params) {
  auto details = str_param(params, "details");
  if (!details) return std::move(details).error();
  auto device = ops::apply_connection_details(node, *details);
  if (!device) return std::move(device).error();
  return json::Value{{"device_id", device->device_id.fmt()}};
}

}  // namespace marn::control::methods

// Trusted devices.
#include <nlohmann/json.hpp>

#include "daemon/core/ops/devices.h"
#include "daemon/core/trust/trust.h"
#include "daemon/cored/lines.h"
#include "daemon/cored/methods.h"
#include "daemon/cored/params.h"

namespace marn::control::methods {
namespace {

// "addresses" (absent or null refused), then "device_id".
template <boost::asio::awaitable<Result<void>> (*Op)(node::Node, DeviceId, std::vector<AddrPort>)>
boost::asio::awaitable<Result<json::Value>> with_addresses(node::Node node, const json::Element& params) {
  // Two layers: the Result fails on a malformed value, and the optional inside it is empty when
  // the key is absent or null. Both are tested before the double dereference below.
  auto addresses = addresses_param(params, "addresses");
  if (!addresses) co_return std::move(addresses).error();
  if (!*addresses) co_return invalid("missing \"addresses\"");
  auto id = device_param(params);
  if (!id) co_return std::move(id).error();
  // The list is moved into the operation because it is not used again. The node and params
  // references stay valid through the wait, since the calling method's frame is suspended until
  // this one ends.
  co_return done(co_await Op(node, *id, std::move(**addresses)));
}

}  // namespace

// Wraps the list in an object under "devices", the same form as the data of a devices_changed
// event.
Result<json::Value> list_devices(const node::Node& node, const json::Element&) {
  return json::Value{{"devices", devices_json(node)}};
}

// The name is checked for type only; a rule on its content would have to come from the trust call,
// whose error is passed on unchanged.
boost::asio::awaitable<Result<json::Value>> rename_device(node::Node node, const json::Element& params) {
  auto name = text_or_null(params, "name", "\"name\" must be text or null");
  if (!name) co_return std::move(name).error();
  auto id = device_param(params);
  if (!id) co_return std::move(id).error();
  co_return done(co_await trust::trust(node).rename_device(*id, std::move(*name)));
}

// Goes through ops rather than straight to the trust store as rename_device does, so whatever the
// operation does beyond the store must not be bypassed here.
boost::asio::awaitable<Result<json::Value>> revoke_device(node::Node node, const json::Element& params) {
  auto id = device_param(params);
  if (!id) co_return std::move(id).error();
  co_return done(co_await ops::revoke_device(node, *id));
}

// Reads "device_id" first, the reverse of the policy method below; the order decides which error a
// request with two bad values gets.
boost::asio::awaitable<Result<json::Value>> set_device_require_approval(node::Node node, const json::Element& params) {
  auto id = device_param(params);
  if (!id) co_return std::move(id).error();
  auto require = bool_param(params, "require_approval");
  if (!require) co_return std::move(require).error();
  co_return done(co_await trust::trust(node).set_device_require_approval(*id, *require));
}

boost::asio::awaitable<Result<json::Value>> set_device_receive_policy(node::Node node, const json::Element& params) {
  auto value = member(params, "policy");
  std::optional<identity::ReceivePolicy> policy;
  // A missing key, a value that is not text and an unknown word all leave the policy empty, so one
  // message answers all three. For example, "policy": true and "policy": "never" get the same
  // error.
  if (value && value->is_string()) policy = identity::parse_receive_policy(value->as_string());
  if (!policy) co_return invalid("\"policy\" must be \"default\", \"ask\" or \"auto\"");
  auto id = device_param(params);
  if (!id) co_return std::move(id).error();
  co_return done(co_await trust::trust(node).set_device_receive_policy(*id, *policy));
}

// The folder is passed on as given; whether it exists is not checked at this level.
boost::asio::awaitable<Result<json::Value>> set_device_receive_dir(node::Node node, const json::Element& params) {
  auto folder = text_or_null(params, "directory", "\"directory\" must be text or null");
  if (!folder) co_return std::move(folder).error();
  auto id = device_param(params);
  if (!id) co_return std::move(id).error();
  co_return done(co_await trust::trust(node).set_device_receive_dir(*id, std::move(*folder)));
}

// The operation is a template argument, so each method gets its own instance of the shared
// coroutine, with no function pointer to pass at run time.
boost::asio::awaitable<Result<json::Value>> set_device_addresses(node::Node node, const json::Element& params) {
  co_return co_await with_addresses<ops::set_device_addresses>(node, params);
}

boost::asio::awaitable<Result<json::Value>> add_device_addresses(node::Node node, const json::Element& params) {
  co_return co_await with_addresses<ops::add_device_addresses>(node, params);
}

boost::asio::awaitable<Result<json::Value>> remove_device_address(node::Node node, const json::Element& params) {
  auto id = device_param(params);
  if (!id) co_return std::move(id).error();
  auto text = str_param(params, "address");
  if (!text) co_return std::move(text).error();
  // Parsed before the store is asked, so a malformed address gets its own error and no change is
  // attempted.
  auto parsed = address(*text);
  if (!parsed) co_return std::move(parsed).error();
  co_return done(co_await trust::trust(node).remove_device_address(*id, *parsed));
}

Result<json::Value> create_connection_details(const node::Node& node, const json::Element& params) {
  // An empty optional is passed on rather than refused, which leaves the choice of addresses to
  // the trust call.
  auto addresses = addresses_param(params, "addresses");
  if (!addresses) return std::move(addresses).error();
  auto text = trust::trust(node).create_connection_details(*addresses);
  if (!text) return std::move(text).error();
  return json::Value{{"details", std::move(*text)}};
}

// The text stays in this coroutine's frame until the operation is done, so the operation may refer
// to it across its waits.
boost::asio::awaitable<Result<json::Value>> apply_connection_details(node::Node node, const json::Element& params) {
  auto details = str_param(params, "details");
  if (!details) co_return std::move(details).error();
  auto device = co_await ops::apply_connection_details(node, *details);
  if (!device) co_return std::move(device).error();
  // Only the id is given back; a reader that needs the full record gets it from list_devices.
  co_return json::Value{{"device_id", device->device_id.fmt()}};
}

}  // namespace marn::control::methods

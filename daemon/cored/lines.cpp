/*
 * Builds the JSON objects the daemon writes as lines, and the device records inside them. Each
 * builder returns a value and writes nothing itself. Every line carries a "t" key that tells its
 * kind: "res", "ready", "fatal" or "evt". A device record starts from its stored form and is then
 * extended with live answers from the queue, trust and connection code, so it describes the moment
 * of the call.
 */
#include "daemon/cored/lines.h"

#include <nlohmann/json.hpp>

#include "daemon/base/utf8.h"
#include "daemon/common/version.h"
#include "daemon/core/identity/trust_store_json.h"
#include "daemon/core/ops/devices.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/ops/check.h"
#include "daemon/core/trust/trust.h"

namespace marn::control {
namespace {

json::Value error_object(std::string_view code, std::string_view message) {
  return json::Value{{"code", code}, {"message", message}};
}

// Without required approval the answer is "auto", whatever approval_explicit says. With it, an
// explicit choice gives "ask" and an inherited one "default".
std::string_view receive_policy_name(const identity::TrustedDevice& device) {
  if (!device.require_approval) return "auto";
  return device.approval_explicit ? "ask" : "default";
}

// The stored form; a receiving folder whose name is not UTF-8 is shown with U+FFFD in place
// of the bad bytes rather than losing the line.
json::Value stored_form(const identity::TrustedDevice& device) {
  // The usual case needs no copy of the device. The replacement below works on a copy, so the
  // caller's record keeps its original bytes.
  if (auto value = json::to_value(device)) return std::move(*value);
  identity::TrustedDevice shown = device;
  if (shown.receive_dir) shown.receive_dir = utf8::replace_invalid(shown.receive_dir->native());
  return json::to_value(shown).value();
}

json::Value device_json(const node::Node& node, const identity::TrustedDevice& device) {
  json::Value record = stored_form(device);
  // This stored flag is not shown as such; it reaches the reader only through "receive_policy".
  record.erase("approval_explicit");
  // Asked once, so that "reachability" and "connected_now" rest on the same answer and cannot
  // contradict each other within a record.
  const std::optional<records::PathKind> open = ops::open_path(node, device.device_id);
  record["pending_transfers"] = queue::queue(node).pending_transfers(device.device_id);
  record["receive_policy"] = receive_policy_name(device);
  record["has_pair_secret"] = trust::trust(node).has_pair_secret(device.device_id);
  record["reachability"] = records::name_of(ops::reachability(device, open));
  record["connected_now"] = open.has_value();
  // "path" comes from the recorded last status and the first address, not from the open
  // connection, so it can differ from "connected_now". It is null when the last status is another
  // one or the address list is empty; the list must be checked before front() is called.
  const bool connected = device.last_status == identity::LastStatus::connected && !device.addresses.empty();
  record["path"] =
      connected ? json::Value(records::name_of(records::path_kind_of(device.addresses.front()))) : json::Value();
  return record;
}

}  // namespace

json::Value ok_response(json::Value id, json::Value result) {
  return json::Value{{"id", std::move(id)}, {"ok", true}, {"result", std::move(result)}, {"t", "res"}};
}

// The id is given back as it came, so that the reader can match the answer to its request; a
// failure has "error" where a success has "result".
json::Value error_response(json::Value id, std::string_view code, std::string_view message) {
  return json::Value{{"error", error_object(code, message)}, {"id", std::move(id)}, {"ok", false}, {"t", "res"}};
}

json::Value failed_response(json::Value id, const MarnError& error) {
  return error_response(std::move(id), error_code_name(error.code), error.message);
}

json::Value ready_line(bool identity_created, bool identity_reset, const records::Status& status) {
  return json::Value{
      {"core_version", kCoreVersion}, {"identity_created", identity_created},     {"identity_reset", identity_reset},
      {"protocol", kProtocolVersion}, {"status", json::to_value(status).value()}, {"t", "ready"}};
}

json::Value fatal_line(const MarnError& error) {
  return json::Value{{"error", error_object(error_code_name(error.code), error.message)}, {"t", "fatal"}};
}

// The doubled braces make "data" an object with one key; a single pair would make it an array of
// two strings.
json::Value key_store_waiting_line(std::string_view key_store) {
  return json::Value{{"data", {{"key_store", key_store}}}, {"event", "key_store_waiting"}, {"t", "evt"}};
}

// The list_devices answer and the devices_changed event both use this list, so a change to a
// record shows in both.
json::Value devices_json(const node::Node& node) {
  json::Value list = json::Value::array();
  for (const identity::TrustedDevice& device : node.devices()) list.push_back(device_json(node, device));
  return list;
}

}  // namespace marn::control

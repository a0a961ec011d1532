// History, diagnostics and network.
#include <nlohmann/json.hpp>

#include "daemon/base/json_fields.h"

#include "daemon/core/receive/mediatype.h"
#include "daemon/core/records/transfer.h"
#include "daemon/cored/methods.h"
#include "daemon/cored/params.h"

namespace marn::control::methods {
namespace {

inline constexpr std::array<std::string_view, 3> kHistoryStatusNames = {"completed", "failed", "cancelled"};

// Null counts as absent; a value that is not text is refused with `wording`, a text that
// names no value with the reader's unknown-value message.
Result<bool> filter_value(const json::Element& params, std::string_view key, std::string_view wording,
                          const std::string_view* names, std::size_t count) {
  auto value = member(params, key);
  if (!value || value->is_null()) return true;
  if (!value->is_string()) return invalid(quoted(key) + " must be " + std::string(wording));
  if (names) {
    auto known = enum_value(value, key, names, count);
    if (!known) return std::move(known).error();
  } else if (auto id = device_value(value); !id) {
    return std::move(id).error();
  }
  return true;
}

Result<bool> whole_or_absent(const json::Element& params, std::string_view key) {
  auto value = member(params, key);
  if (!value || value->is_null() || whole_number(*value)) return true;
  return invalid(quoted(key) + " must be a whole number");
}

Result<json::Value> by_device(const json::Element& params) {
  return read_then_unavailable([&] { return device_param(params); });
}

}  // namespace

Result<json::Value> list_history(const node::Node&, const json::Element& params) {
  return read_then_unavailable(
      [&] {
        return filter_value(params, "direction", "\"send\" or \"receive\"", records::kDirectionNames.data(),
                            records::kDirectionNames.size());
      },
      [&] { return filter_value(params, "device_id", "a device id", nullptr, 0); },
      [&] {
        return filter_value(params, "status", "\"completed\", \"failed\" or \"cancelled\"", kHistoryStatusNames.data(),
                            kHistoryStatusNames.size());
      },
      [&] {
        return filter_value(params, "category", "a category", receive::kCategoryNames.data(),
                            receive::kCategoryNames.size());
      },
      [&] { return flag_setting(params, "guest"); }, [&] { return whole_or_absent(params, "since"); },
      [&] { return whole_or_absent(params, "until"); }, [&] { return whole_or_absent(params, "limit"); },
      [&] { return whole_or_absent(params, "offset"); });
}

Result<json::Value> remove_history_entry(const node::Node&, const json::Element& params) {
  return read_then_unavailable([&] { return str_param(params, "entry_id"); });
}

Result<json::Value> clear_history(const node::Node&, const json::Element&) { return not_available(); }

Result<json::Value> retry_history_entry(const node::Node&, const json::Element& params) {
  return read_then_unavailable([&] { return str_param(params, "entry_id"); });
}

Result<json::Value> get_diagnostics(const node::Node&, const json::Element& params) {
  return read_then_unavailable([&] { return flag_setting(params, "ask_reflector"); });
}

Result<json::Value> get_port_mapping(const node::Node&, const json::Element&) { return not_available(); }

Result<json::Value> network_changed(const node::Node&, const json::Element&) { return not_available(); }

Result<json::Value> list_nearby(const node::Node& node, const json::Element&) {
  json::Value devices = json::Value::array();
  {
    std::lock_guard lock(node.inner().reach.nearby_mu);
    for (const records::NearbyDevice& device : node.inner().reach.nearby) devices.push_back(json::to_value(device).value());
  }
  return json::Value{{"devices", std::move(devices)}};
}

Result<json::Value> list_connections(const node::Node&, const json::Element&) { return not_available(); }

Result<json::Value> connect_now(const node::Node&, const json::Element& params) { return by_device(params); }
Result<json::Value> cancel_connect(const node::Node&, const json::Element& params) { return by_device(params); }
Result<json::Value> check_device(const node::Node&, const json::Element& params) { return by_device(params); }

}  // namespace marn::control::methods

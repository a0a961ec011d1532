// Transfers, the send queue and texts. Each method reads its parameters; transfers and the
// queue are not part of this build, so none of them reaches the node.
#include <nlohmann/json.hpp>

#include "daemon/core/store/settings.h"
#include "daemon/cored/methods.h"
#include "daemon/cored/params.h"

namespace marn::control::methods {
namespace {

// Absent or null: nothing; a text; anything else refused with `message`.
Result<bool> optional_text(const json::Element& params, std::string_view key, std::string_view message) {
  auto value = member(params, key);
  if (value && !value->is_null() && !value->is_string()) return invalid(std::string(message));
  return true;
}

Result<json::Value> by_transfer_id(const json::Element& params) {
  return read_then_unavailable([&] { return str_param(params, "transfer_id"); });
}

}  // namespace

Result<json::Value> send(const node::Node&, const json::Element& params) {
  auto paths = member(params, "paths");
  if (!paths || !paths->is_array()) return invalid("missing list \"paths\"");
  if (auto list = paths_param(params); !list) return std::move(list).error();
  if (auto given = member(params, "address"); given && !given->is_null()) {
    if (!given->is_string()) return invalid("\"address\" must be text");
    if (auto parsed = address(given->as_string()); !parsed) return std::move(parsed).error();
  }
  auto devices = devices_param(params);
  if (!devices) return std::move(devices).error();
  bool queue = true;
  if (auto given = member(params, "queue"); given && !given->is_null()) {
    if (!given->is_bool()) return invalid("\"queue\" must be true or false");
    queue = given->as_bool();
  }
  auto clipboard = origin_param(params);
  if (!clipboard) return std::move(clipboard).error();
  if (!*clipboard && !queue && devices->size() != 1) return invalid("\"queue\": false takes exactly one device");
  return not_available();
}

Result<json::Value> send_text(const node::Node&, const json::Element& params) {
  auto devices = devices_param(params);
  if (!devices) return std::move(devices).error();
  if (auto hint = member(params, "hint"); hint && !hint->is_null()) {
    if (!hint->is_string() || (hint->as_string() != "text" && hint->as_string() != "link")) {
      return invalid("\"hint\" must be \"text\" or \"link\"");
    }
  }
  return read_then_unavailable([&] { return str_param(params, "text"); }, [&] { return origin_param(params); });
}

Result<json::Value> get_text(const node::Node&, const json::Element& params) { return by_transfer_id(params); }

Result<json::Value> save_text(const node::Node&, const json::Element& params) {
  return read_then_unavailable([&] { return optional_text(params, "destination", "\"destination\" must be text"); },
                               [&] { return optional_text(params, "name", "\"name\" must be text"); },
                               [&] { return str_param(params, "transfer_id"); });
}

Result<json::Value> preview_text(const node::Node&, const json::Element& params) {
  return read_then_unavailable([&] { return str_param(params, "text"); });
}

Result<json::Value> respond_offer(const node::Node&, const json::Element& params) {
  auto collision_rule = [&]() -> Result<bool> {
    auto value = member(params, "collision_rule");
    if (!value || value->is_null()) return true;
    if (value->is_string()) {
      for (std::string_view name : store::kCollisionRuleNames) {
        if (name == value->as_string()) return true;
      }
    }
    return invalid("\"collision_rule\" must be \"rename\", \"skip\" or \"overwrite\"");
  };
  return read_then_unavailable([&] { return optional_text(params, "destination", "\"destination\" must be text"); },
                               collision_rule, [&] { return str_param(params, "transfer_id"); },
                               [&] { return bool_param(params, "accept"); });
}

Result<json::Value> pause_transfer(const node::Node&, const json::Element& params) { return by_transfer_id(params); }
Result<json::Value> resume_transfer(const node::Node&, const json::Element& params) { return by_transfer_id(params); }
Result<json::Value> retry_transfer(const node::Node&, const json::Element& params) { return by_transfer_id(params); }
Result<json::Value> cancel_transfer(const node::Node&, const json::Element& params) { return by_transfer_id(params); }
Result<json::Value> remove_transfer(const node::Node&, const json::Element& params) { return by_transfer_id(params); }

Result<json::Value> list_transfers(const node::Node&, const json::Element&) { return not_available(); }
Result<json::Value> clear_finished_transfers(const node::Node&, const json::Element&) { return not_available(); }
Result<json::Value> list_queue(const node::Node&, const json::Element&) { return not_available(); }

}  // namespace marn::control::methods

// Pairing and guest sessions. Each method reads its parameters; the pairing and guest
// subsystems are not part of this build, so none of them reaches the node.
#include <nlohmann/json.hpp>

#include "daemon/cored/methods.h"
#include "daemon/cored/params.h"

namespace marn::control::methods {
namespace {

// A way given as an optional text: null or absent is no way, another kind refused.
Result<bool> text_way(const json::Element& params, std::string_view key) {
  auto value = member(params, key);
  if (!value || value->is_null()) return false;
  if (!value->is_string()) return invalid(quoted(key) + " must be text");
  return true;
}

}  // namespace

Result<json::Value> open_pairing(const node::Node&, const json::Element& params) {
  return read_then_unavailable([&] { return seconds_param(params); });
}

Result<json::Value> close_pairing(const node::Node&, const json::Element&) { return not_available(); }

Result<json::Value> create_invitation(const node::Node&, const json::Element& params) {
  return read_then_unavailable([&] { return seconds_param(params); },
                               [&] { return addresses_param(params, "addresses"); });
}

Result<json::Value> pair_with_invitation(const node::Node&, const json::Element& params) {
  return read_then_unavailable([&] { return str_param(params, "invitation"); });
}

Result<json::Value> pair_with_nearby(const node::Node&, const json::Element& params) {
  return read_then_unavailable([&] { return str_param(params, "short_id"); });
}

Result<json::Value> pair_with_address(const node::Node&, const json::Element& params) {
  auto addresses = addresses_param(params, "addresses");
  if (!addresses) return std::move(addresses).error();
  if (!*addresses) return invalid("missing \"addresses\"");
  return not_available();
}

Result<json::Value> approve_pairing(const node::Node&, const json::Element& params) {
  return read_then_unavailable([&] { return str_param(params, "pairing_id"); },
                               [&] { return bool_param(params, "approve"); });
}

Result<json::Value> confirm_pairing(const node::Node&, const json::Element& params) {
  return read_then_unavailable([&] { return str_param(params, "pairing_id"); },
                               [&] { return bool_param(params, "matches"); });
}

Result<json::Value> cancel_pairing(const node::Node&, const json::Element& params) {
  return read_then_unavailable([&] { return str_param(params, "pairing_id"); });
}

Result<json::Value> create_pairing_code(const node::Node&, const json::Element&) { return not_available(); }

Result<json::Value> get_pairing_code(const node::Node&, const json::Element&) { return not_available(); }

Result<json::Value> cancel_pairing_code(const node::Node&, const json::Element&) { return not_available(); }

Result<json::Value> pair_with_code(const node::Node&, const json::Element& params) {
  return read_then_unavailable([&] { return str_param(params, "code"); });
}

Result<json::Value> repair_device(const node::Node&, const json::Element& params) {
  auto id = device_param(params);
  if (!id) return std::move(id).error();
  int ways = 0;
  for (std::string_view key : {"invitation", "addresses", "short_id", "code", "mode"}) {
    if (key == "addresses") {
      auto addresses = addresses_param(params, key);
      if (!addresses) return std::move(addresses).error();
      ways += addresses->has_value();
      continue;
    }
    auto way = text_way(params, key);
    if (!way) return std::move(way).error();
    if (!*way) continue;
    ++ways;
    if (key != "mode") continue;
    const std::string_view mode = member(params, key)->as_string();
    if (mode == "open") {
      if (auto s = seconds_param(params); !s) return std::move(s).error();
    } else if (mode == "create_invitation") {
      if (auto s = seconds_param(params); !s) return std::move(s).error();
      if (auto a = addresses_param(params, "invitation_addresses"); !a) return std::move(a).error();
    } else if (mode != "create_code") {
      return invalid("\"mode\" must be \"open\", \"create_invitation\" or \"create_code\"");
    }
  }
  if (ways != 1)
    return invalid("give exactly one of \"invitation\", \"addresses\", \"short_id\", \"code\" or \"mode\"");
  return not_available();
}

Result<json::Value> create_guest_invitation(const node::Node&, const json::Element& params) {
  auto via = member(params, "via");
  const std::string_view way = via && via->is_string() ? via->as_string() : std::string_view();
  if (way == "text") {
    return read_then_unavailable([&] { return seconds_param(params); },
                                 [&] { return addresses_param(params, "addresses"); });
  }
  if (way == "nearby") return read_then_unavailable([&] { return seconds_param(params); });
  if (way == "code") return not_available();
  return invalid("\"via\" must be \"code\", \"text\" or \"nearby\"");
}

Result<json::Value> join_guest(const node::Node&, const json::Element& params) {
  int ways = 0;
  for (std::string_view key : {"code", "invitation", "short_id"}) {
    auto value = member(params, key);
    ways += value && value->is_string();
  }
  auto addresses = addresses_param(params, "addresses");
  if (!addresses) return std::move(addresses).error();
  ways += addresses->has_value();
  if (ways != 1) return invalid("give exactly one of \"code\", \"invitation\", \"short_id\" or \"addresses\"");
  return not_available();
}

Result<json::Value> guest_send(const node::Node&, const json::Element& params) {
  if (auto end = flag_setting(params, "end_when_done"); !end) return std::move(end).error();
  auto paths = member(params, "paths");
  auto text = member(params, "text");
  const MarnError either = invalid("give either \"paths\" or \"text\"");
  if (paths && !text) {
    if (!paths->is_array()) return either;
    if (auto list = paths_param(params); !list) return std::move(list).error();
  } else if (!paths && text && text->is_string()) {
    if (auto origin = origin_param(params); !origin) return std::move(origin).error();
  } else {
    return either;
  }
  return read_then_unavailable([&] { return str_param(params, "session_id"); });
}

Result<json::Value> list_guests(const node::Node&, const json::Element&) { return not_available(); }

Result<json::Value> end_guest_session(const node::Node&, const json::Element& params) {
  return read_then_unavailable([&] { return str_param(params, "session_id"); });
}

Result<json::Value> resume_guest_session(const node::Node&, const json::Element& params) {
  return read_then_unavailable([&] { return str_param(params, "session_id"); });
}

}  // namespace marn::control::methods

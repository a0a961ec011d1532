/*
 * Turns members of a request's params into typed values, or into an invalid_request error carried
 * back in the Result. The readers that take params look their key up through member(), so params
 * that are not an object behave as if the key were absent. Required values refuse an absent key,
 * while optional ones answer it with an empty or default value that the caller can act on; how
 * null is taken differs from reader to reader. enum_value and device_value start from an element
 * the caller has already looked up.
 */
#include "daemon/cored/params.h"

#include <string>

#include "daemon/platform/fsx.h"

namespace marn::control {

std::optional<json::Element> member(const json::Element& params, std::string_view name) {
  if (!params.is_object()) return std::nullopt;
  return params.find(name);
}

MarnError invalid(std::string message) { return MarnError::invalid_request(std::move(message)); }

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::optional<std::uint64_t> whole_number(const json::Element& value) { return value.as_whole_u64(); }

Result<std::string> str_param(const json::Element& params, std::string_view name) {
  auto value = member(params, name);
  if (!value || !value->is_string()) return invalid("missing text parameter " + quoted(name));
  return std::string(value->as_string());
}

Result<bool> bool_param(const json::Element& params, std::string_view name) {
  auto value = member(params, name);
  if (!value || !value->is_bool()) return invalid("missing true/false parameter " + quoted(name));
  return value->as_bool();
}

Result<std::optional<bool>> flag_setting(const json::Element& params, std::string_view name) {
  auto value = member(params, name);
  if (!value) return std::optional<bool>();
  if (!value->is_bool()) return invalid(quoted(name) + " must be true or false");
  return std::optional<bool>(value->as_bool());
}

Result<TextSetting> text_setting(const json::Element& params, std::string_view name) {
  auto value = member(params, name);
  if (!value) return TextSetting{};
  // Null has to be tested before the string check, which would refuse it. given = true with an
  // empty value is what sets "clear" apart from the default TextSetting returned for an absent
  // key.
  if (value->is_null()) return TextSetting{.given = true, .value = std::nullopt};
  if (!value->is_string()) return invalid(quoted(name) + " must be text or null");
  return TextSetting{.given = true, .value = std::string(value->as_string())};
}

Result<std::optional<std::string>> text_or_null(const json::Element& params, std::string_view name,
                                                std::string_view message) {
  auto value = member(params, name);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return invalid(std::string(message));
  return std::optional<std::string>(std::string(value->as_string()));
}

Result<std::optional<std::uint64_t>> seconds_param(const json::Element& params) {
  auto value = member(params, "seconds");
  // Zero is a value of its own here, distinct from the empty optional for an absent or null key;
  // 1.5, -1 or a number written as text is refused.
  if (!value || value->is_null()) return std::optional<std::uint64_t>();
  auto seconds = whole_number(*value);
  if (!seconds) return invalid("\"seconds\" must be a whole number");
  return std::optional<std::uint64_t>(*seconds);
}

Result<DeviceId> device_param(const json::Element& params) {
  auto value = member(params, "device_id");
  if (!value || !value->is_string()) return invalid("missing text parameter \"device_id\"");
  auto id = DeviceId::from_str(value->as_string());
  if (!id) return invalid("\"device_id\" is not a device id");
  return *id;
}

Result<std::vector<DeviceId>> devices_param(const json::Element& params) {
  std::vector<DeviceId> ids;
  // Both keys may be given together: the single id comes first, then the list in its order, and an
  // id named twice stays in the result twice. Null in either key counts as not given.
  if (auto one = member(params, "device_id"); one && !one->is_null()) {
    auto id = device_param(params);
    if (!id) return std::move(id).error();
    ids.push_back(*id);
  }
  if (auto list = member(params, "device_ids"); list && !list->is_null()) {
    if (!list->is_array()) return invalid("\"device_ids\" must be a list");
    for (std::size_t i = 0; i < list->size(); ++i) {
      auto item = list->at(i);
      // The error made for an item that is not text has no message because the check below
      // replaces it, as it does the one from from_str, so both cases are refused with the same
      // words.
      auto id = item.is_string() ? DeviceId::from_str(item.as_string()) : Result<DeviceId>(invalid(""));
      if (!id) return invalid("\"device_ids\" must be a list of device ids");
      ids.push_back(*id);
    }
  }
  // An empty "device_ids" list ends up here too, so a successful result holds at least one id.
  if (ids.empty()) return invalid("missing \"device_id\" or \"device_ids\"");
  return ids;
}

Result<bool> origin_param(const json::Element& params) {
  auto value = member(params, "origin");
  if (!value || value->is_null()) return false;
  if (value->is_string() && value->as_string() == "clipboard") return true;
  return invalid("\"origin\" must be \"clipboard\"");
}

Result<AddrPort> address(std::string_view text) {
  // Quotes the text as it was given, even when the rewritten form further down is what failed to
  // parse.
  auto not_an_address = [&] { return invalid(quoted(text) + " is not an address with a port"); };
  if (auto plain = AddrPort::parse(text)) return *plain;
  if (!text.starts_with('[')) return not_an_address();
  const std::size_t close = text.find("]:");
  if (close == std::string_view::npos) return not_an_address();
  // For "[fe80::1%eth0]:80" close is 13, so host is the 12 characters "fe80::1%eth0", percent is 7
  // and interface is "eth0".
  const std::string_view host = text.substr(1, close - 1);
  const std::size_t percent = host.find('%');
  if (percent == std::string_view::npos) return not_an_address();
  const std::string_view interface = host.substr(percent + 1);
  auto index = fsx::interface_index(interface);
  if (!index) {
    return invalid(quoted(interface) + " in " + quoted(text) + " is not a network interface of this computer");
  }
  // Puts the interface's number where its name was: with index 2 the example becomes
  // "[fe80::1%2]:80". close + 2 steps over "]:" to the port, which is left for the parse below to
  // judge.
  const std::string scoped = "[" + std::string(host.substr(0, percent)) + "%" + std::to_string(*index) +
                             "]:" + std::string(text.substr(close + 2));
  if (auto parsed = AddrPort::parse(scoped)) return *parsed;
  return not_an_address();
}

Result<std::optional<std::vector<AddrPort>>> addresses_param(const json::Element& params, std::string_view name) {
  auto value = member(params, name);
  if (!value || value->is_null()) return std::optional<std::vector<AddrPort>>();
  if (!value->is_array()) return invalid(quoted(name) + " must be a list");
  std::vector<AddrPort> out;
  for (std::size_t i = 0; i < value->size(); ++i) {
    auto item = value->at(i);
    if (!item.is_string()) return invalid(quoted(name) + " must be a list of texts");
    auto parsed = address(item.as_string());
    // One bad item refuses the whole list; the addresses read before it are dropped.
    if (!parsed) return std::move(parsed).error();
    out.push_back(*parsed);
  }
  return std::optional<std::vector<AddrPort>>(std::move(out));
}

Result<std::optional<std::vector<std::filesystem::path>>> paths_param(const json::Element& params) {
  auto value = member(params, "paths");
  // A value that is not a list gives nothing, just as an absent key does, while an empty list
  // gives a present vector with no paths.
  if (!value || !value->is_array()) return std::optional<std::vector<std::filesystem::path>>();
  std::vector<std::filesystem::path> out;
  for (std::size_t i = 0; i < value->size(); ++i) {
    auto item = value->at(i);
    if (!item.is_string()) return invalid("\"paths\" must be a list of texts");
    out.emplace_back(std::string(item.as_string()));
  }
  return std::optional<std::vector<std::filesystem::path>>(std::move(out));
}

Result<std::optional<std::size_t>> enum_value(const std::optional<json::Element>& value, std::string_view key,
                                              const std::string_view* names, std::size_t count) {
  if (!value) return std::optional<std::size_t>();
  if (value->is_string()) {
    for (std::size_t i = 0; i < count; ++i) {
      // The result is the position in names, so a caller that turns it into an enumerator depends
      // on the order of that array. Null is not a string and is refused below.
      if (names[i] == value->as_string()) return std::optional<std::size_t>(i);
    }
  }
  return invalid(quoted(key) + " has an unknown value");
}

Result<std::optional<DeviceId>> device_value(const std::optional<json::Element>& value) {
  if (!value) return std::optional<DeviceId>();
  if (value->is_string()) {
    if (auto id = DeviceId::from_str(value->as_string())) return std::optional<DeviceId>(*id);
  }
  return invalid("\"device_id\" has an unknown value");
}

}  // namespace marn::control

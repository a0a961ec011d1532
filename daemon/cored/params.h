#pragma once
// The readers of request parameters. Every method reads its parameters through them, so
// each form is accepted the same way everywhere and refused with the same words.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/json_read.h"
#include "daemon/common/addr_port.h"
#include "daemon/common/ids.h"
#include "daemon/common/result.h"

namespace marn::control {

// The member `name` of params; nothing when params is no object or has no such key.
std::optional<json::Element> member(const json::Element& params, std::string_view name);

// An "invalid_request" error with the message.
MarnError invalid(std::string message);

// The name in double quotes: "\"name\"".
std::string quoted(std::string_view name);

// A number whose value is a whole number from 0 to 2^64 - 1, as the 64-bit value. The
// application holds every number as a double and writes large whole ones with a fraction
// (9e15 as 9000000000000000.0), so that form counts when its value is exactly whole.
std::optional<std::uint64_t> whole_number(const json::Element& value);

Result<std::string> str_param(const json::Element& params, std::string_view name);
Result<bool> bool_param(const json::Element& params, std::string_view name);
// Absent: nothing; true or false; anything else (null among it) refused.
Result<std::optional<bool>> flag_setting(const json::Element& params, std::string_view name);

// Absent: leave as it is; null: clear; a text: set.
struct TextSetting {
  bool given = false;
  std::optional<std::string> value;
};
Result<TextSetting> text_setting(const json::Element& params, std::string_view name);
// Absent or null: nothing; a text; anything else refused with `message`.
Result<std::optional<std::string>> text_or_null(const json::Element& params, std::string_view name,
                                                std::string_view message);

Result<std::optional<std::uint64_t>> seconds_param(const json::Element& params);
Result<DeviceId> device_param(const json::Element& params);
Result<std::vector<DeviceId>> devices_param(const json::Element& params);
// True for "clipboard".
Result<bool> origin_param(const json::Element& params);

// One socket address; "[fe80::1%eth0]:80" names the scope by interface.
Result<AddrPort> address(std::string_view text);
// Absent or null: nothing.
Result<std::optional<std::vector<AddrPort>>> addresses_param(const json::Element& params, std::string_view name);

// A list of texts taken as paths; nothing when the key is absent (the method decides).
Result<std::optional<std::vector<std::filesystem::path>>> paths_param(const json::Element& params);

// A value of one of the named enumerations, from a value the method found: nothing gives
// nothing, a value that names no member "\"key\" has an unknown value".
Result<std::optional<std::size_t>> enum_value(const std::optional<json::Element>& value, std::string_view key,
                                              const std::string_view* names, std::size_t count);
Result<std::optional<DeviceId>> device_value(const std::optional<json::Element>& value);

}  // namespace marn::control

#pragma once
// The three written forms of JSON. Values are built as nlohmann ordered values, members in
// the record's own order; the form decides whether that order is kept or sorted.
// Strings are written as UTF-8 with only the escapes JSON requires (quotation mark,
// backslash, characters below U+0020); U+007F and non-ASCII characters are never escaped.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "daemon/base/json_read.h"

namespace marn::json {

using Value = nlohmann::ordered_json;

// Compact, members in the value's own order (peer messages, auto-accept.json).
Parsed<std::string> write_compact(const Value& value);

// Two-space indentation, members in the value's own order, no line break after the last
// brace; empty arrays and objects as [] and {} (settings.json and other stored records).
Parsed<std::string> write_pretty(const Value& value);

// Compact with the members of every object, nested ones included, in ascending byte order
// of their keys (every line written to the application).
Parsed<std::string> write_sorted(const Value& value);

// The shortest text that reads back as the same double: 1.0, 0.1, 1e20, 1e-7, -0.0.
// Whole numbers keep ".0" up to 16 digits. Not for NaN or infinities (the writers put null).
std::string format_double(double value);

}  // namespace marn::json

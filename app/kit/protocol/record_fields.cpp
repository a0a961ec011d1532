/*
 * These are the readers of single values, in which the list and record templates of the header
 * end. Each tests the kind of the element first and sets out only on success, so a fault leaves
 * out as it was. They use the path for fault texts alone; adding and removing its steps is the
 * templates' work.
 */
#include "app/kit/protocol/record_fields.h"

#include <cmath>

#include "app/kit/protocol/json_number.h"

namespace marn::kit::protocol::detail {

std::string pathText(const CodingPath& path) {
  std::string out;
  for (const auto& key : path) {
    if (const auto* name = std::get_if<std::string>(&key)) {
      if (!out.empty()) out += '.';
      out += *name;
    } else {
      out += '[' + std::to_string(std::get<std::size_t>(key)) + ']';
    }
  }
  return out;
}

// A fault in the top value has no path, so the text then starts with the problem and not with a
// lone colon.
JSONError fault(const CodingPath& path, std::string problem) {
  if (path.empty()) return {std::move(problem), std::nullopt};
  return {pathText(path) + ": " + problem, std::nullopt};
}

JSONError wrongType(const CodingPath& path, const json::Element& found, std::string_view expected) {
  return fault(path, "expected " + std::string(expected) + ", found " + found.describe());
}

Fault read(const json::Element& e, CodingPath& path, std::string& out) {
  if (!e.is_string()) return wrongType(path, e, "text");
  out = e.as_string();
  return std::nullopt;
}

Fault read(const json::Element& e, CodingPath& path, bool& out) {
  if (!e.is_bool()) return wrongType(path, e, "true or false");
  out = e.as_bool();
  return std::nullopt;
}

Fault read(const json::Element& e, CodingPath& path, std::int64_t& out) {
  if (!e.is_number()) return wrongType(path, e, "a whole number");
  // Integers do not go through double, which would round large ones such as 9007199254740993.
  if (e.is_integer()) {
    const auto value = e.as_i64();
    if (!value) return fault(path, e.describe() + " does not fit a 64-bit whole number");
    out = *value;
    return std::nullopt;
  }
  // A whole value written in floating-point form (5.0, 1e3) counts; it must still fit.
  const double d = e.as_double();
  // The order picks the message: 2.5 is not whole and fails here, while 1e300 is whole and fails
  // the range test next.
  if (d != std::trunc(d)) return wrongType(path, e, "a whole number");
  if (!truncatesToInt64(d)) return fault(path, e.describe() + " does not fit a 64-bit whole number");
  out = static_cast<std::int64_t>(d);
  return std::nullopt;
}

// Integers are accepted too, and large ones may be rounded to the nearest double.
Fault read(const json::Element& e, CodingPath& path, double& out) {
  if (!e.is_number()) return wrongType(path, e, "a number");
  out = e.as_double();
  return std::nullopt;
}

}  // namespace marn::kit::protocol::detail

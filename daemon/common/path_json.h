#pragma once
// A path as a JSON string. Linux names need not be UTF-8: writing such a path makes the JSON
// writer fail, which the stores report. Include only from record .cpp files.
#include <filesystem>

#include "daemon/base/json_fields.h"

namespace marn::json {

template <>
struct Codec<std::filesystem::path> {
  static std::string expecting() { return "a string"; }
  static Outcome read(const Element& e, const ReadContext& ctx, std::filesystem::path& out) {
    if (!e.is_string()) return detail::fault(ctx, e, detail::invalid_type(e, expecting()));
    out = std::filesystem::path(std::string(e.as_string()));
    return {};
  }
  static Outcome write(const std::filesystem::path& v, const WriteContext&, Value& out) {
    out = v.native();
    return {};
  }
};

}  // namespace marn::json

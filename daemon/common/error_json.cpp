/*
 * Reads and writes a MarnError through one field table, so both directions share the same member
 * names, order and optional path.
 */
#include "daemon/common/error_json.h"

namespace marn::json {
namespace {

constexpr auto kErrorTable =
    table<MarnError>({.expecting = "struct MarnError", .short_length = "struct MarnError with 3 elements"},
                     field("code", &MarnError::code), field("message", &MarnError::message),
                     field("path", &MarnError::path, Presence::optional, WriteRule::omit_absent));

}  // namespace

std::string Codec<MarnError>::expecting() { return "struct MarnError"; }

Outcome Codec<MarnError>::read(const Element& e, const ReadContext& ctx, MarnError& out) {
  // Members land in a scratch value first, so a fault in a later member leaves the caller's value
  // as it was.
  MarnError scratch;
  if (auto f = read_members<kErrorTable>(e, ctx, scratch); !f) return f;
  out = std::move(scratch);
  return {};
}

Outcome Codec<MarnError>::write(const MarnError& v, const WriteContext& ctx, Value& out) {
  out = Value::object();
  return write_members<kErrorTable>(v, ctx, out);
}

}  // namespace marn::json

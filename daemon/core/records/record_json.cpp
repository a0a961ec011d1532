/*
 * Replaces invalid UTF-8 inside finished JSON values; Error::write runs it over what the error's
 * own codec has produced.
 */
#include "daemon/core/records/record_json.h"

#include "daemon/base/utf8.h"

namespace marn::records::form {

void make_valid(json::Value& value) {
  if (value.is_string()) {
    auto& s = value.get_ref<std::string&>();
    if (!utf8::is_valid(s)) s = utf8::replace_invalid(s);
  } else if (value.is_array() || value.is_object()) {
    // Iterating an object yields its values, so the keys stay as they are.
    for (auto& item : value) make_valid(item);
  }
}

json::Outcome Error::write(const MarnError& v, const json::WriteContext& ctx, json::Value& out) {
  if (auto fault = json::Codec<MarnError>::write(v, ctx, out); !fault) return fault;
  make_valid(out);
  return {};
}

}  // namespace marn::records::form

#include "daemon/core/records/record_json.h"

#include "daemon/core/common/utf8.h"

namespace marn::records::form {

std::string valid_text(std::string_view text) {
  if (utf8::is_valid(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = utf8::decode_at(text, i);
    if (d.length > 0) {
      out.append(text.substr(i, d.length));
      i += d.length;
      continue;
    }
    out.append("\xEF\xBF\xBD");
    ++i;
  }
  return out;
}

void make_valid(json::Value& value) {
  if (value.is_string()) {
    auto& s = value.get_ref<std::string&>();
    if (!utf8::is_valid(s)) s = valid_text(s);
  } else if (value.is_array() || value.is_object()) {
    for (auto& item : value) make_valid(item);
  }
}

json::Fault Error::write(const MarnError& v, const json::WriteContext& ctx, json::Value& out) {
  if (auto fault = json::Codec<MarnError>::write(v, ctx, out)) return fault;
  make_valid(out);
  return std::nullopt;
}

}  // namespace marn::records::form

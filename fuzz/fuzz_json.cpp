// The quick check may send a text it cannot vouch for to nlohmann's parse, never the other way:
// a text it takes must be one nlohmann takes, within the depth it was given, since the reader
// then trusts the text's shape without parsing it again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/base/json_check.h"

namespace {

constexpr unsigned kDepth = 8;

// Takes what nlohmann's parse takes and records how deep it went.
struct Depth {
  unsigned now = 0;
  unsigned most = 0;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(std::int64_t) { return true; }
  bool number_unsigned(std::uint64_t) { return true; }
  bool number_float(double, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return --now, true; }
  bool end_array() { return --now, true; }
  bool key(std::string&) { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }
  bool open() {
    most = std::max(most, ++now);
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!marn::json::quick_check(text, kDepth)) return 0;
  Depth depth;
  const bool taken = nlohmann::json::sax_parse(text, &depth, nlohmann::json::input_format_t::json, true, false);
  if (!taken || depth.most > kDepth) std::abort();
  return 0;
}

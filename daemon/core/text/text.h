#pragma once
// The text functions every text path uses: removing control characters, counting, finding
// links, telling one link from a text, the preview shown before sending and a safe file name
// for saving. Pure functions, callable from any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/common/result.h"
#include "daemon/core/records/text_content.h"

namespace marn::text {

// The largest text that is sent or received, in bytes after cleaning.
inline constexpr std::uint64_t kMaxTextBytes = 262'144;
inline constexpr std::size_t kMaxUrls = 20;
inline constexpr std::size_t kMaxUrlBytes = 2048;
inline constexpr std::size_t kMaxFileNameBytes = 200;

// U+0000 to U+001F except tab, line feed and carriage return, and U+007F to U+009F.
bool is_control(char32_t c);

struct Cleaned {
  std::string text;
  std::uint32_t removed = 0;
};
// The text without its control characters. Bytes that are not UTF-8 are kept as they are.
Cleaned clean(std::string_view text);
bool is_clean(std::string_view text);

// Unicode scalar values; an invalid byte sequence counts as one.
std::uint64_t character_count(std::string_view text);
// 0 for the empty text; else the line feeds, plus one when the text does not end with one.
std::uint64_t line_count(std::string_view text);
// The http and https links, in order of first appearance, each once, at most kMaxUrls.
std::vector<std::string> find_urls(std::string_view text);
// "link" when the text, trimmed of white space, is its one link; else "text".
std::string content_of(std::string_view text, const std::vector<std::string>& urls);
records::TextPreview preview(std::string_view text);

// "link" or "text" when the hint is exactly one of them, else none.
std::optional<std::string> sanitize_hint(const std::optional<std::string>& hint);

// A name under which a text can be saved on any system, or unsafe_path.
Result<std::string> safe_file_name(std::string_view name);

}  // namespace marn::text

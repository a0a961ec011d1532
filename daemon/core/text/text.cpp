/*
 * Reads text as UTF-8 one decoded step at a time; cleaning, counting, finding links and making
 * file names are all built on that walk. Broken sequences are steps of their own: they are copied,
 * counted and kept inside links instead of failing the call. A preview cleans first and then
 * measures, so its sizes, links and limit describe the cleaned text. Nothing here keeps state
 * between calls.
 */
#include "daemon/core/text/text.h"

#include <algorithm>

#include "daemon/base/utf8.h"
#include "daemon/common/ids.h"
#include "daemon/core/intake/paths.h"
#include "daemon/platform/unicode.h"

namespace marn::text {
namespace {

// Calls f(position, decoded) for every step of the text.
template <class F>
void for_each_step(std::string_view text, F&& f) {
  for (std::size_t pos = 0; pos < text.size();) {
    // The walk moves on by the decoded length alone, so it ends only if a broken sequence also
    // reports at least one byte.
    const utf8::Decoded d = utf8::decode_at(text, pos);
    f(pos, d);
    pos += d.length;
  }
}

// The scalar that ends just before `pos`, or none at the start or after a broken sequence.
std::optional<char32_t> scalar_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return std::nullopt;
  // Steps back over continuation bytes (top bits 10), at most to `pos` - 4, the longest UTF-8
  // sequence. After "é" (C3 A9) it starts on A9, steps to C3 and decodes two bytes, which end at
  // `pos`.
  std::size_t begin = pos - 1;
  while (begin > 0 && (static_cast<unsigned char>(text[begin]) >> 6) == 2 && pos - begin < 4) --begin;
  const utf8::Decoded d = utf8::decode_at(text, begin);
  // A decode that does not end at `pos` means stray bytes lie between, so no scalar borders on it.
  if (!d.valid || begin + d.length != pos) return std::nullopt;
  return d.scalar;
}

bool ends_link(const utf8::Decoded& d) {
  if (!d.valid) return false;
  const char32_t c = d.scalar;
  // `is_control` leaves out tab, line feed and carriage return, so the white space test has to end
  // a link there.
  return is_unicode_space(c) || is_control(c) || c == '"' || c == '<' || c == '>';
}

bool is_trailing_punctuation(char c) { return std::string_view("!')],.:;?}").find(c) != std::string_view::npos; }

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";

}  // namespace

bool is_control(char32_t c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F); }

Cleaned clean(std::string_view text) {
  Cleaned out;
  out.text.reserve(text.size());
  for_each_step(text, [&](std::size_t pos, const utf8::Decoded& d) {
    if (d.valid && is_control(d.scalar)) {
      ++out.removed;
      return;
    }
    out.text.append(text.substr(pos, d.length));
  });
  return out;
}

bool is_clean(std::string_view text) {
  bool clean_so_far = true;
  for_each_step(text, [&](std::size_t, const utf8::Decoded& d) {
    if (d.valid && is_control(d.scalar)) clean_so_far = false;
  });
  return clean_so_far;
}

std::uint64_t character_count(std::string_view text) {
  std::uint64_t n = 0;
  for_each_step(text, [&](std::size_t, const utf8::Decoded&) { ++n; });
  return n;
}

std::uint64_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  const auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  // A closing line feed ends its line and opens no further one: "a\nb" gives 1 + 1 = 2 and "a\n"
  // gives 1 + 0 = 1.
  return feeds + (text.back() == '\n' ? 0 : 1);
}

std::vector<std::string> find_urls(std::string_view text) {
  std::vector<std::string> urls;
  if (text.empty()) return urls;
  // Schemes are matched in any ASCII case. Lowering only A to Z keeps every byte's place, so
  // positions found in `lower` hold in `text`, from which the link is cut with its own case.
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Each scheme's next place is looked for again only once the walk has passed it: looking
  // afresh at every link made a text of one scheme cost the square of its length.
  std::size_t secure = lower.find(kHttps);
  std::size_t plain = lower.find(kHttp);
  std::size_t p = 0;
  while (p < text.size() && urls.size() < kMaxUrls) {
    if (secure != std::string::npos && secure < p) secure = lower.find(kHttps, p);
    if (plain != std::string::npos && plain < p) plain = lower.find(kHttp, p);
    if (secure == std::string::npos && plain == std::string::npos) break;
    const bool is_secure = secure != std::string::npos && (plain == std::string::npos || secure <= plain);
    const std::size_t a = is_secure ? secure : plain;
    const std::size_t s = is_secure ? kHttps.size() : kHttp.size();
    const std::optional<char32_t> before = scalar_before(text, a);
    const bool may_start = a == 0 || !before || !unicode::is_letter_or_digit(*before);

    std::size_t end = a;
    while (end < text.size()) {
      const utf8::Decoded d = utf8::decode_at(text, end);
      if (ends_link(d)) break;
      end += d.length;
    }
    const std::size_t e = end - a;
    std::string_view candidate = text.substr(a, e);
    while (!candidate.empty() && is_trailing_punctuation(candidate.back())) candidate.remove_suffix(1);
    if (may_start && candidate.size() > s && candidate.size() <= kMaxUrlBytes &&
        std::find(urls.begin(), urls.end(), candidate) == urls.end()) {
      urls.emplace_back(candidate);
    }
    p = a + std::max(s, e);
  }
  return urls;
}

std::string content_of(std::string_view text, const std::vector<std::string>& urls) {
  return urls.size() == 1 && trim_unicode_space(text) == urls.front() ? "link" : "text";
}

records::TextPreview preview(std::string_view text) {
  Cleaned cleaned = clean(text);
  records::TextPreview out;
  out.urls = find_urls(cleaned.text);
  out.bytes = cleaned.text.size();
  out.characters = character_count(cleaned.text);
  out.lines = line_count(cleaned.text);
  out.content = content_of(cleaned.text, out.urls);
  out.limit_bytes = kMaxTextBytes;
  out.too_large = out.bytes > kMaxTextBytes;
  out.removed_control_characters = cleaned.removed;
  return out;
}

std::optional<std::string> sanitize_hint(const std::optional<std::string>& hint) {
  if (hint && (*hint == "link" || *hint == "text")) return hint;
  return std::nullopt;
}

Result<std::string> safe_file_name(std::string_view name) {
  std::string replaced;
  replaced.reserve(name.size());
  for_each_step(name, [&](std::size_t pos, const utf8::Decoded& d) {
    // Unlike `is_control`, this takes in tab, line feed and carriage return, which have no place
    // in a file name.
    const bool control = d.valid && (d.scalar < 0x20 || (d.scalar >= 0x7F && d.scalar <= 0x9F));
    const bool refused = d.length == 1 && std::string_view("\"*/:<>?\\|").find(name[pos]) != std::string_view::npos;
    if (control || refused) {
      replaced.push_back('_');
    } else {
      replaced.append(name.substr(pos, d.length));
    }
  });
  // Trimmed after the replacement and before the length is measured; closing dots and spaces go
  // too, so "notes. ." becomes "notes".
  std::string out(trim_unicode_space(replaced));
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.size() > kMaxFileNameBytes) {
    std::size_t keep = 0;
    for_each_step(out, [&](std::size_t pos, const utf8::Decoded& d) {
      // Cuts between whole steps. With 199 ASCII bytes and then a two-byte "é", the "é" would end
      // at 201, so 199 bytes are kept. `pos == keep` stops a later step from being counted once
      // one did not fit.
      if (pos + d.length <= kMaxFileNameBytes && pos == keep) keep = pos + d.length;
    });
    out.resize(keep);
  }
  // Replacing and trimming may still leave an unusable name, so the final form is what gets
  // checked.
  if (auto checked = intake::paths::validate_component(out, /*portable=*/true); !checked) {
    return MarnError::make(ErrorCode::unsafe_path,
                           "this is not a usable file name: " + std::string(intake::path_error_text(checked.error())));
  }
  return out;
}

}  // namespace marn::text

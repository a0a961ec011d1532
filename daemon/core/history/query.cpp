/*
 * Decides whether a history entry belongs in a filtered list. A Matcher prepares the search words
 * once, and matches() then runs the plain member and time tests on an entry before the costlier
 * text search. The Matcher refers to the caller's query instead of copying it, so the query must
 * outlive it and stay unchanged. page_size() works apart from this and only bounds a requested
 * limit.
 */
#include "daemon/core/history/query.h"

#include <algorithm>
#include <string_view>

#include "daemon/base/path_components.h"
#include "daemon/base/utf8.h"

namespace marn::history {
namespace {

template <typename T>
bool passes(const std::optional<T>& wanted, const T& value) {
  // Presence decides, not truth: a `guest` filter set to false still filters and passes only
  // non-guest entries.
  return !wanted || *wanted == value;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether the lower case of `text` holds `words` (lower case already). Most names are ASCII:
// those are compared in place instead of being lowered into a copy.
bool holds(std::string_view text, std::string_view words, bool words_ascii) {
  if (!is_ascii(text)) return lower_unicode(text).find(words) != std::string::npos;
  if (!words_ascii) return false;  // lowered ASCII stays ASCII
  auto fold_equal = [](char c, char w) { return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == w; };
  return std::search(text.begin(), text.end(), words.begin(), words.end(), fold_equal) != text.end();
}

}  // namespace

std::size_t page_size(std::optional<std::uint64_t> limit) {
  if (!limit) return kDefaultPage;
  // Clamped in 64 bits before the cast, so a huge limit cannot wrap: 0 gives 1, 10000 gives 500.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, 1, kMaxPage));
}

Matcher::Matcher(const HistoryQuery& query) : query_(query) {
  if (query.query) words_ = lower_unicode(trim_unicode_space(*query.query));
  words_ascii_ = is_ascii(words_);
}

bool Matcher::matches(const StoredEntry& entry) const {
  if (!passes(query_.direction, entry.direction) || !passes(query_.device_id, entry.device_id) ||
      !passes(query_.status, entry.status) || !passes(query_.category, entry.category) ||
      !passes(query_.guest, entry.guest)) {
    return false;
  }
  if (query_.since && entry.finished_at < *query_.since) return false;
  if (query_.until && entry.finished_at > *query_.until) return false;
  // A query of spaces alone ends here too, since trimming leaves it empty.
  if (words_.empty()) return true;

  auto has = [this](std::string_view text) { return holds(text, words_, words_ascii_); };
  auto any = [&has](const std::vector<std::string>& names) { return std::any_of(names.begin(), names.end(), has); };
  if (has(entry.device_name) || any(entry.items) || any(entry.saved_as)) return true;
  if (entry.text_excerpt && has(*entry.text_excerpt)) return true;
  return std::any_of(entry.source_paths.begin(), entry.source_paths.end(), [&has](const std::filesystem::path& p) {
    const auto name = pathc::file_name(p);
    // File names may hold arbitrary bytes; one that is not valid UTF-8 is skipped instead of being
    // lowered.
    return name && utf8::is_valid(*name) && has(*name);
  });
}

}  // namespace marn::history

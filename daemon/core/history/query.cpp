#include "daemon/core/history/query.h"

#include <algorithm>
#include <string_view>

#include "daemon/base/path_components.h"
#include "daemon/base/utf8.h"

namespace marn::history {
namespace {

template <typename T>
bool passes(const std::optional<T>& wanted, const T& value) {
  return !wanted || *wanted == value;
}

}  // namespace

std::size_t page_size(std::optional<std::uint64_t> limit) {
  if (!limit) return kDefaultPage;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, 1, kMaxPage));
}

Matcher::Matcher(const HistoryQuery& query) : query_(query) {
  if (query.query) words_ = lower_unicode(trim_unicode_space(*query.query));
}

bool Matcher::matches(const StoredEntry& entry) const {
  if (!passes(query_.direction, entry.direction) || !passes(query_.device_id, entry.device_id) ||
      !passes(query_.status, entry.status) || !passes(query_.category, entry.category) ||
      !passes(query_.guest, entry.guest)) {
    return false;
  }
  if (query_.since && entry.finished_at < *query_.since) return false;
  if (query_.until && entry.finished_at > *query_.until) return false;
  if (words_.empty()) return true;

  auto has = [this](std::string_view text) { return lower_unicode(text).find(words_) != std::string::npos; };
  auto any = [&has](const std::vector<std::string>& names) { return std::any_of(names.begin(), names.end(), has); };
  if (has(entry.device_name) || any(entry.items) || any(entry.saved_as)) return true;
  if (entry.text_excerpt && has(*entry.text_excerpt)) return true;
  return std::any_of(entry.source_paths.begin(), entry.source_paths.end(), [&has](const std::filesystem::path& p) {
    const auto name = pathc::file_name(p);
    return name && utf8::is_valid(*name) && has(*name);
  });
}

}  // namespace marn::history

#include "daemon/core/history/store.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "daemon/core/history/entry_json.h"
#include "daemon/platform/fsx.h"

namespace marn::history {

HistoryStore HistoryStore::load(const std::filesystem::path& data_dir) {
  HistoryStore store(data_dir / kFileName);
  // kMaxEntries entries with their names and excerpts stay far below this.
  constexpr std::uint64_t kMaxFileBytes = 256 << 20;
  auto text = fsx::read_file(store.path(), kMaxFileBytes);
  // A file that cannot be read is no proof of damage and stays; a FIFO, a device or an
  // oversized file in its place is, and is set aside like damaged text.
  if (!text && text.error() != fsx::IoErrc::not_regular_file && text.error() != fsx::IoErrc::file_too_large) {
    return store;
  }
  std::optional<FileFormat> file;
  if (text) {
    if (auto read = json::read_owned_text<FileFormat>(std::move(*text))) file = std::move(*read);
  }
  if (!file) {
    std::filesystem::path aside = store.path();
    aside += kDamagedSuffix;
    std::error_code ignored;
    std::filesystem::rename(store.path(), aside, ignored);
    return store;
  }
  store.entries_ = std::move(file->entries);
  const std::size_t before = store.entries_.size();
  std::erase_if(store.entries_, [](const StoredEntry& e) { return e.guest; });
  if (store.entries_.size() != before) store.save();
  return store;
}

std::optional<HistoryStore::Snapshot> HistoryStore::snapshot() const {
  if (entries_.empty()) return file_.take(std::nullopt);
  // The file is {"format":1,"entries":[...]} in compact form, each entry as its own compact
  // text: the entries written before are put in as they were written.
  texts_.resize(entries_.size());
  std::size_t size = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (texts_[i].empty()) {
      json::Value one;
      if (!json::Codec<StoredEntry>::write(entries_[i], {}, one)) return std::nullopt;
      auto text = json::write_compact(one);
      if (!text) return std::nullopt;
      texts_[i] = std::move(*text);
    }
    size += texts_[i].size() + 1;
  }
  constexpr std::string_view kHead = R"({"format":1,"entries":[)";
  constexpr std::string_view kTail = "]}";
  std::string bytes;
  bytes.reserve(kHead.size() + size + kTail.size());
  bytes += kHead;
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    if (i > 0) bytes += ',';
    bytes += texts_[i];
  }
  bytes += kTail;
  return file_.take(std::move(bytes));
}

HistoryStore::Writer HistoryStore::writer() const { return file_; }

void HistoryStore::save() const {
  // The entries in memory stay as they are; the next change writes the whole list again.
  if (auto taken = snapshot()) (void)writer().write(*taken);
}

template <class Drop>
std::size_t HistoryStore::drop_if(Drop drop) {
  texts_.resize(entries_.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (drop(entries_[i])) continue;
    if (kept != i) {
      entries_[kept] = std::move(entries_[i]);
      texts_[kept] = std::move(texts_[i]);
    }
    ++kept;
  }
  const std::size_t dropped = entries_.size() - kept;
  entries_.resize(kept);
  texts_.resize(kept);
  return dropped;
}

void HistoryStore::put(StoredEntry entry) {
  if (StoredEntry* earlier = find_transfer(entry.transfer_id)) entry.entry_id = earlier->entry_id;
  drop_if([&](const StoredEntry& e) { return e.transfer_id == entry.transfer_id; });
  entries_.push_back(std::move(entry));
  texts_.emplace_back();
  if (entries_.size() > kMaxEntries) {
    const auto over = static_cast<std::ptrdiff_t>(entries_.size() - kMaxEntries);
    entries_.erase(entries_.begin(), entries_.begin() + over);
    texts_.erase(texts_.begin(), texts_.begin() + over);
  }
}

std::size_t HistoryStore::clear() {
  const std::size_t dropped = entries_.size();
  entries_.clear();
  texts_.clear();
  return dropped;
}

std::size_t HistoryStore::remove(std::string_view entry_id) {
  return drop_if([&](const StoredEntry& e) { return e.entry_id == entry_id; });
}

std::size_t HistoryStore::drop_expired(std::uint64_t period, std::uint64_t now) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return drop_if([&](const StoredEntry& e) {
    const std::uint64_t until = e.finished_at > kMax - period ? kMax : e.finished_at + period;
    return now >= until;
  });
}

StoredEntry* HistoryStore::find_transfer(std::string_view transfer_id) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const StoredEntry& e) { return e.transfer_id == transfer_id; });
  if (it == entries_.end()) return nullptr;
  // The caller may change it: its written form is taken again.
  const auto at = static_cast<std::size_t>(it - entries_.begin());
  if (at < texts_.size()) texts_[at].clear();
  return &*it;
}

const StoredEntry* HistoryStore::find_entry(std::string_view entry_id) const {
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const StoredEntry& e) { return e.entry_id == entry_id; });
  return it == entries_.end() ? nullptr : &*it;
}

}  // namespace marn::history

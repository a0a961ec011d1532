/*
 * Changes and searches the entries in memory, leaving the saving and the events to the caller.
 * Most changes pass straight to the store; the searches hand out copies, so a caller's result
 * stays valid when the entries change later. A save starts by asking for a write, which carries
 * its own snapshot to another thread.
 */
#include "daemon/core/history/history_entries.h"

#include <algorithm>

namespace marn::history {

void HistoryEntries::put(StoredEntry entry) { store_.put(std::move(entry)); }

std::size_t HistoryEntries::clear() { return store_.clear(); }

std::size_t HistoryEntries::remove(std::string_view entry_id) { return store_.remove(entry_id); }

std::size_t HistoryEntries::drop_expired(std::uint64_t period, std::uint64_t now) {
  return store_.drop_expired(period, now);
}

void HistoryEntries::replace(HistoryStore loaded) { store_ = std::move(loaded); }

bool HistoryEntries::note_text_saved(std::string_view transfer_id, const std::filesystem::path& folder,
                                     const std::string& name) {
  StoredEntry* entry = store_.find_transfer(transfer_id);
  if (!entry) return false;
  entry->destination = folder;
  // A name is kept once, while the folder is replaced each time: saving the same name twice leaves
  // one name and the latest folder.
  if (std::find(entry->saved_as.begin(), entry->saved_as.end(), name) == entry->saved_as.end()) {
    entry->saved_as.push_back(name);
  }
  return true;
}

std::optional<StoredEntry> HistoryEntries::find(std::string_view entry_id) const {
  if (const StoredEntry* found = store_.find_entry(entry_id)) return *found;
  return std::nullopt;
}

std::vector<std::string> HistoryEntries::saved_names(std::string_view transfer_id) const {
  for (const StoredEntry& entry : store_.entries()) {
    if (entry.transfer_id == transfer_id && entry.direction == records::Direction::receive &&
        entry.status == HistoryStatus::completed) {
      return entry.saved_as;
    }
  }
  return {};
}

HistoryEntries::Matches HistoryEntries::newest(const Matcher& matcher, std::uint64_t skip, std::size_t size) const {
  Matches out;
  const std::vector<StoredEntry>& entries = store_.entries();
  out.total = entries.size();
  // Walks from the back, where the newest entries are. `matched` is tested before it is raised, so
  // it counts the matches already passed: with seven matches, a skip of 2 and a size of 3, the
  // third to fifth are taken. The loop goes on after the page is full, to bring `matched` to
  // seven.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!matcher.matches(*it)) continue;
    if (out.matched >= skip && out.taken.size() < size) out.taken.push_back(*it);
    ++out.matched;
  }
  return out;
}

std::vector<StoredEntry> HistoryEntries::snapshot() const { return store_.entries(); }

std::size_t HistoryEntries::size() const { return store_.entries().size(); }

std::optional<std::function<void()>> HistoryEntries::file_write() const {
  std::optional<HistoryStore::Snapshot> taken = store_.snapshot();
  if (!taken) return std::nullopt;
  // Owns the writer and the snapshot, so it can run after the entries have changed.
  return [writer = store_.writer(), taken = std::move(*taken)] { (void)writer.write(taken); };
}

}  // namespace marn::history

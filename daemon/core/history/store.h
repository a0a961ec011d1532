#pragma once
// "history.json" in the data folder and the entries it holds, oldest first. No lock of its
// own; the changes below change the entries in memory and the store's owner saves them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/history/entry.h"
#include "daemon/core/store/saved_file.h"

namespace marn::history {

inline constexpr std::size_t kMaxEntries = 5000;
inline constexpr std::string_view kFileName = "history.json";
inline constexpr std::string_view kDamagedSuffix = ".damaged";

class HistoryStore {
public:
  // Never fails. A file that cannot be read gives no entries and stays where it is; one that
  // is not a history is moved aside under ".damaged" first. Guest entries are dropped (and
  // the file written again without them).
  static HistoryStore load(const std::filesystem::path& data_dir);

  // The file as the entries are now, numbered as it is taken (no text: there is no entry and
  // the file goes); the writer, on any thread, passes over one older than a snapshot written
  // already.
  using Snapshot = store::SavedFile::Snapshot;
  using Writer = store::SavedFile;

  // None when an entry cannot be written out.
  std::optional<Snapshot> snapshot() const;
  Writer writer() const;
  // Writes every entry in place, or deletes the file when there is none. A failure is
  // ignored: the entries stay in memory and the next save tries again.
  void save() const;

  // Adds the entry at the newest place. An entry for the same transfer is replaced and its
  // entry id kept; past kMaxEntries the oldest go.
  void put(StoredEntry entry);
  // Drops every entry. The number dropped.
  std::size_t clear();
  // Drops the entries with this id. The number dropped.
  std::size_t remove(std::string_view entry_id);
  // Keeps an entry only while `now` is before its "finished_at" plus `period` (the sum
  // saturating). The number dropped.
  std::size_t drop_expired(std::uint64_t period, std::uint64_t now);

  // The first entry of the transfer, or none. The entry may be changed through it: it is
  // written out again at the next save.
  StoredEntry* find_transfer(std::string_view transfer_id);
  const StoredEntry* find_entry(std::string_view entry_id) const;

  const std::vector<StoredEntry>& entries() const { return entries_; }
  const std::filesystem::path& path() const { return file_.path(); }

private:
  explicit HistoryStore(std::filesystem::path path) : file_(std::move(path)) {}

  // Drops the entries (and their written forms) for which `drop` holds; the number dropped.
  template <class Drop>
  std::size_t drop_if(Drop drop);

  store::SavedFile file_;
  std::vector<StoredEntry> entries_;
  // Each entry's written form beside it, empty until a save writes it: a save after a new entry
  // writes that entry alone instead of every entry again. A completion every few milliseconds
  // wrote a history of thousands of entries whole each time, most of the daemon's CPU.
  mutable std::vector<std::string> texts_;
};

}  // namespace marn::history

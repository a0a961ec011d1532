#pragma once
// The entries of the node's history, touched only on the node's event loop and so without a
// lock. A change is made in memory; its
// caller saves it on the blocking pool (file_write), and events are the caller's too, once a
// call has returned.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/history/query.h"
#include "daemon/core/history/store.h"

namespace marn::history {

class HistoryEntries {
public:
  explicit HistoryEntries(HistoryStore loaded) : store_(std::move(loaded)) {}

  // See HistoryStore for what each change keeps and saves.
  void put(StoredEntry entry);
  std::size_t clear();
  std::size_t remove(std::string_view entry_id);
  std::size_t drop_expired(std::uint64_t period, std::uint64_t now);
  // Takes the place of every entry held, as if the node had started with `loaded`.
  void replace(HistoryStore loaded);

  // A received text was saved as `name` in `folder`. False when the transfer has no entry.
  bool note_text_saved(std::string_view transfer_id, const std::filesystem::path& folder, const std::string& name);

  std::optional<StoredEntry> find(std::string_view entry_id) const;
  // The names the completed receive of the transfer saved; empty without such an entry.
  std::vector<std::string> saved_names(std::string_view transfer_id) const;

  struct Matches {
    std::size_t total = 0;      // every entry held
    std::uint64_t matched = 0;  // every entry the matcher takes
    std::vector<StoredEntry> taken;
  };
  // Newest first, the matching entries past the first `skip`, at most `size` of them.
  Matches newest(const Matcher& matcher, std::uint64_t skip, std::size_t size) const;

  std::vector<StoredEntry> snapshot() const;
  std::size_t size() const;

  // The write of the file as the entries are now, for the blocking pool: a later write is never
  // undone by an earlier one. None when an entry cannot be written out.
  std::optional<std::function<void()>> file_write() const;

private:
  HistoryStore store_;
};

}  // namespace marn::history

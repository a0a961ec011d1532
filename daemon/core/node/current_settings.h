#pragma once
// The user's settings as they stand. Read and changed on the event loop only, so without a
// lock; a change's save of "settings.json" waits for the pool with a copy.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "daemon/core/store/settings.h"

namespace marn::node {

class CurrentSettings {
public:
  CurrentSettings(store::Settings loaded, std::optional<std::filesystem::path> default_download_dir,
                  std::filesystem::path data_dir)
      : default_download_dir_(std::move(default_download_dir)),
        data_dir_(std::move(data_dir)),
        current_(std::move(loaded)) {}

  store::Settings snapshot() const;
  // (send limit, receive limit), bytes per second.
  std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> limits_bps() const;
  // Read once a received file: without a copy of the whole settings.
  bool preserve_mtime() const { return current_.preserve_mtime; }
  // Stands in for an unset download folder; fixed at start.
  const std::optional<std::filesystem::path>& default_download_dir() const { return default_download_dir_; }

  struct Change {
    store::Settings previous;
    store::Settings current;
  };
  // `settle` makes a copy of the current settings into the new ones, or refuses them; nothing
  // changes yet. The copy is saved, then `commit` makes it current. Only the event loop changes
  // the settings, so no other change comes in between, even while the save waits for the pool.
  using Settle = std::function<Result<void>(store::Settings& copy, const store::Settings& current)>;
  Result<store::Settings> settled(const Settle& settle) const;
  Change commit(store::Settings saved);
  const std::filesystem::path& data_dir() const { return data_dir_; }

private:
  const std::optional<std::filesystem::path> default_download_dir_;
  const std::filesystem::path data_dir_;

  store::Settings current_;
};

}  // namespace marn::node

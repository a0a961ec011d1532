#pragma once
// The user's settings as they stand, behind their own mutex, which is held across a whole
// change: its checks, the save of "settings.json" and the swap.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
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
  // Stands in for an unset download folder; fixed at start.
  const std::optional<std::filesystem::path>& default_download_dir() const { return default_download_dir_; }

  struct Change {
    store::Settings previous;
    store::Settings current;
  };
  // `settle` makes a copy of the current settings into the new ones, or refuses them; the
  // settled copy is saved and becomes current. A refusal or a failed save changes nothing.
  using Settle = std::function<Result<void>(store::Settings& copy, const store::Settings& current)>;
  Result<Change> change(const Settle& settle);

private:
  const std::optional<std::filesystem::path> default_download_dir_;
  const std::filesystem::path data_dir_;

  mutable std::mutex mu_;
  store::Settings current_;
};

}  // namespace marn::node

#pragma once
// The node's settings block: the user's settings behind their mutex, held across a whole
// settings change.
#include <filesystem>
#include <mutex>
#include <optional>

#include "daemon/core/store/settings.h"

namespace marn::node {

struct SettingsState {
  mutable std::mutex mu;
  store::Settings current;
  // Stands in for an unset download folder; fixed at start.
  std::optional<std::filesystem::path> default_download_dir;
};

}  // namespace marn::node

#pragma once
// The receiving folder: the default one, and folders the user names, checked and resolved.
#include <filesystem>
#include <optional>
#include <string_view>

#include "daemon/core/common/result.h"

namespace marn::receive {

// "Ondrix Marn" inside the downloads folder, the downloads folder resolved when it exists.
std::optional<std::filesystem::path> default_folder(const std::filesystem::path& downloads);

// An absolute folder, created with its parents when missing, in canonical form.
Result<std::filesystem::path> resolve(std::string_view text);

// The canonical form of an existing folder; the path unchanged when it cannot be resolved.
std::filesystem::path resolve_existing(const std::filesystem::path& path);

}  // namespace marn::receive

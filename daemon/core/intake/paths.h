#pragma once
// The rules every name from another device passes before anything is created on disk,
// also applied to our own names before they are offered, and the names used when one
// is already taken. Pure functions, callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/expected.h"
#include "daemon/common/text_bounds.h"

namespace marn::intake {

// Why a path or a name is refused. The value is the position in this list.
enum class PathError {
  empty,
  too_long,
  too_deep,
  absolute,
  empty_name,
  dot,
  dot_dot,
  separator,
  control,
  direction_control,
  reserved_device_name,
  not_portable,
  trailing_dot_or_space,
  reserved_name,
  // Names on Linux are bytes; one that is not UTF-8 can be neither offered nor shown.
  not_utf8,
};

// The text that callers embed in their own error messages.
std::string_view path_error_text(PathError error);

namespace paths {

inline constexpr std::size_t kMaxPathBytes = bounds::kPathBytes;
inline constexpr std::size_t kMaxNameBytes = bounds::kFileNameBytes;
inline constexpr std::size_t kMaxNames = 64;
// The receive path's staging folder; no offered path may begin with it.
inline constexpr std::string_view kStagingFolderName = ".ondrix-marn-partial";

// Portable mode adds the characters and endings that Windows refuses; it is used only
// for the file name under which a received text is saved.
Expected<void, PathError> validate_component(std::string_view name, bool portable);

// The names of a "/"-separated relative path, as views into `path`, or why it is refused.
Expected<std::vector<std::string_view>, PathError> validate_relative_path(std::string_view path, bool portable);

bool is_reserved_device_name(std::string_view name);

// The n-th alternative of a taken name ("report.pdf", 2 gives "report (2).pdf"), at most
// 255 bytes unless the suffix and the extension alone are longer. The stem is shortened
// by whole characters only.
std::string alternative_name(std::string_view name, std::uint32_t n);

}  // namespace paths
}  // namespace marn::intake

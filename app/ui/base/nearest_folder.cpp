#include "app/ui/base/nearest_folder.h"

#include <filesystem>
#include <system_error>

namespace marn::ui::base {

std::string nearestExistingFolder(const std::string& path) {
  std::filesystem::path at = std::filesystem::path(path).lexically_normal();
  if (!at.is_absolute()) return "/";
  // Each step drops one component, so the walk ends at the root.
  while (at.has_relative_path()) {
    std::error_code error;
    if (std::filesystem::is_directory(at, error)) {
      std::string out = at.string();
      if (out.size() > 1 && out.back() == '/') out.pop_back();
      return out;
    }
    at = at.parent_path();
  }
  return "/";
}

}  // namespace marn::ui::base

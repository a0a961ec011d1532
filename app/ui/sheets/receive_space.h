#pragma once
// Free space where received files would go. A folder that does not exist yet is measured on
// the volume of its nearest existing parent.
#include <cstdint>
#include <optional>
#include <string>

namespace marn::ui::sheets {

struct ReceiveSpace {
  // The nearest path at or above `path` at which an item exists; "/" at the latest.
  static std::string existing(const std::string& path);
  // The bytes an ordinary user may still write there; none when they cannot be learned.
  static std::optional<std::int64_t> free(const std::string& path);
};

}  // namespace marn::ui::sheets

#pragma once
// The picture of a transfer's items: a stack for several, the file type's icon for one file,
// a folder for one folder, plain data otherwise.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QIcon;

namespace marn::ui::widgets {

struct TransferIconChoice {
  enum class Kind { stack, extension, folder, data };
  Kind kind = Kind::data;
  // For `extension`: the name's extension, as written.
  std::string extension{};
  bool operator==(const TransferIconChoice&) const = default;
};

// The text after the last dot of the last path component; empty when there is none.
std::string nameExtension(std::string_view name);

TransferIconChoice transferIcon(const std::vector<std::string>& names, std::int64_t entries);
QIcon transferIconImage(const std::vector<std::string>& names, std::int64_t entries);

}  // namespace marn::ui::widgets

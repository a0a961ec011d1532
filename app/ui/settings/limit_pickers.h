#pragma once
// Pickers for optional limits: a byte count from the caller's list or a rate from a fixed
// list, both with "No limit" (no value). A current value that is not offered gets an entry
// of its own so it still shows. The picker moves only when the caller's value does.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/base/follow_controls.h"

namespace marn::ui::settings {

struct LimitEntry {
  std::string label;
  // 0 stands for "No limit".
  std::int64_t tag = 0;
};

struct LimitEntries {
  std::vector<LimitEntry> entries;
  int selected = 0;
};

// The choices in order, an entry for an unlisted value, "No limit" last.
LimitEntries sizeEntries(std::optional<std::int64_t> value, const std::vector<std::int64_t>& choices);
// "No limit" first, the four rates, an entry for an unlisted value.
LimitEntries speedEntries(std::optional<std::int64_t> value);
inline std::optional<std::int64_t> limitOf(std::int64_t tag) {
  return tag == 0 ? std::nullopt : std::optional<std::int64_t>(tag);
}

// Named by `title` (its row's label); `set` gets the chosen limit, no value for "No limit".
class LimitPicker : public base::FollowComboBox {
public:
  LimitPicker(const std::string& title, std::function<LimitEntries()> read,
              std::function<void(std::optional<std::int64_t>)> set, QWidget* parent = nullptr);

private:
  // `shown` holds the entries shown now: a chosen index is one of them.
  LimitPicker(const std::string& title, std::function<LimitEntries()> read,
              std::function<void(std::optional<std::int64_t>)> set, std::shared_ptr<LimitEntries> shown,
              QWidget* parent);
};

}  // namespace marn::ui::settings

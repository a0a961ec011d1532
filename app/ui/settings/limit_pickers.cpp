/*
 * Turns a stored limit into the entries of a combo box, and a picked entry back into a limit.
 * sizeEntries() and speedEntries() build label and tag pairs in which tag 0 means no limit;
 * LimitPicker shows such a list and reports the tag of the chosen row.
 */
#include "app/ui/settings/limit_pickers.h"

#include <algorithm>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"

namespace marn::ui::settings {

namespace {

// 256 times 1024, then 1, 5 and 20 times 1024 squared.
constexpr std::int64_t rates[] = {262144, 1048576, 5242880, 20971520};

// -1 means no match, which a Qt combo box takes as nothing selected.
int indexOf(const std::vector<LimitEntry>& entries, std::int64_t tag) {
  const auto found = std::ranges::find(entries, tag, &LimitEntry::tag);
  return found == entries.end() ? -1 : static_cast<int>(found - entries.begin());
}

}  // namespace

// A value outside the choices gets an entry of its own, so it can be shown as selected. Choices
// 100 and 200 with value 150 give tags 100, 200, 150, 0 and selected 2; no value gives 100, 200, 0
// and selected 2, the no-limit entry.
LimitEntries sizeEntries(std::optional<std::int64_t> value, const std::vector<std::int64_t>& choices) {
  LimitEntries out;
  for (const std::int64_t choice : choices) out.entries.push_back({kit::strings::Texts::bytes(choice), choice});
  if (value && *value != 0 && std::ranges::find(choices, *value) == choices.end()) {
    out.entries.push_back({kit::strings::Texts::bytes(*value), *value});
  }
  out.entries.push_back({kit::strings::L10n::macLimitNone(), 0});
  out.selected = indexOf(out.entries, value.value_or(0));
  return out;
}

// Here no limit comes first: 1048576 selects index 2, and a value not among the rates is appended
// at index 5.
LimitEntries speedEntries(std::optional<std::int64_t> value) {
  LimitEntries out;
  out.entries.push_back({kit::strings::L10n::macLimitNone(), 0});
  for (const std::int64_t rate : rates) out.entries.push_back({kit::strings::Texts::speed(static_cast<double>(rate)), rate});
  if (value && *value != 0 && std::ranges::find(rates, *value) == std::end(rates)) {
    out.entries.push_back({kit::strings::Texts::speed(static_cast<double>(*value)), *value});
  }
  out.selected = indexOf(out.entries, value.value_or(0));
  return out;
}

LimitPicker::LimitPicker(const std::string& title, std::function<LimitEntries()> read,
                         std::function<void(std::optional<std::int64_t>)> set, QWidget* parent)
    : LimitPicker(title, std::move(read), std::move(set), std::make_shared<LimitEntries>(), parent) {}

// The list is created by the other constructor and passed in, because both callbacks need it
// before any member exists. Each read replaces it, and a pick looks up its index in that same
// list, so items must keep the order of entries.
LimitPicker::LimitPicker(const std::string& title, std::function<LimitEntries()> read,
                         std::function<void(std::optional<std::int64_t>)> set, std::shared_ptr<LimitEntries> shown,
                         QWidget* parent)
    : base::FollowComboBox(
          title,
          [read = std::move(read), shown] {
            *shown = read();
            base::PickerChoices choices{{}, shown->selected};
            for (const LimitEntry& entry : shown->entries) choices.items.push_back(entry.label);
            return choices;
          },
          [set = std::move(set), shown](int index) {
            set(limitOf(shown->entries.at(static_cast<std::size_t>(index)).tag));
          },
          parent) {
  setSizeAdjustPolicy(QComboBox::AdjustToContents);
}

}  // namespace marn::ui::settings

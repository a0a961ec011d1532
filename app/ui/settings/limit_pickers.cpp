#include "app/ui/settings/limit_pickers.h"

#include <algorithm>

#include <QSignalBlocker>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"

namespace marn::ui {

namespace {

constexpr std::int64_t rates[] = {262144, 1048576, 5242880, 20971520};

int indexOf(const std::vector<LimitEntry>& entries, std::int64_t tag) {
  const auto found = std::ranges::find(entries, tag, &LimitEntry::tag);
  return found == entries.end() ? -1 : static_cast<int>(found - entries.begin());
}

}  // namespace

LimitEntries sizeEntries(std::optional<std::int64_t> value, const std::vector<std::int64_t>& choices) {
  LimitEntries out;
  for (const std::int64_t choice : choices) out.entries.push_back({kit::Texts::bytes(choice), choice});
  if (value && *value != 0 && std::ranges::find(choices, *value) == choices.end()) {
    out.entries.push_back({kit::Texts::bytes(*value), *value});
  }
  out.entries.push_back({kit::L10n::macLimitNone(), 0});
  out.selected = indexOf(out.entries, value.value_or(0));
  return out;
}

LimitEntries speedEntries(std::optional<std::int64_t> value) {
  LimitEntries out;
  out.entries.push_back({kit::L10n::macLimitNone(), 0});
  for (const std::int64_t rate : rates) out.entries.push_back({kit::Texts::speed(static_cast<double>(rate)), rate});
  if (value && *value != 0 && std::ranges::find(rates, *value) == std::end(rates)) {
    out.entries.push_back({kit::Texts::speed(static_cast<double>(*value)), *value});
  }
  out.selected = indexOf(out.entries, value.value_or(0));
  return out;
}

LimitPicker::LimitPicker(const std::string& title, std::function<LimitEntries()> read,
                         std::function<void(std::optional<std::int64_t>)> set, QWidget* parent)
    : QComboBox(parent), read_(std::move(read)), set_(std::move(set)), redraw_([this] { draw(); }) {
  setAccessibleName(QString::fromStdString(title));
  setSizeAdjustPolicy(QComboBox::AdjustToContents);
  redraw_.now();
  connect(this, &QComboBox::activated, this, &LimitPicker::chosen);
}

void LimitPicker::draw() {
  shown_ = read_();
  const QSignalBlocker quiet(this);
  clear();
  for (const LimitEntry& entry : shown_.entries) addItem(QString::fromStdString(entry.label));
  setCurrentIndex(shown_.selected);
}

void LimitPicker::chosen(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= shown_.entries.size()) return;
  const std::int64_t tag = shown_.entries[static_cast<std::size_t>(index)].tag;
  {
    // The picker shows the caller's value until the caller has a new one.
    const QSignalBlocker quiet(this);
    setCurrentIndex(shown_.selected);
  }
  if (index != shown_.selected) set_(limitOf(tag));
}

}  // namespace marn::ui

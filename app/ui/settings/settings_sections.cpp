#include "app/ui/settings/settings_sections.h"

#include <algorithm>

#include "app/kit/strings/l10n.h"

namespace marn::ui {

using kit::strings::L10n;

namespace {

struct SectionFacts {
  SettingsSection section;
  std::string_view raw;
  std::string_view symbol;
  std::string (*title)();
};

constexpr SectionFacts facts[] = {
    {SettingsSection::general, "general", "gearshape", &L10n::settingsSectionGeneral},
    {SettingsSection::network, "network", "network", &L10n::settingsSectionNetwork},
    {SettingsSection::transfers, "transfers", "arrow.left.arrow.right", &L10n::settingsSectionTransfers},
    {SettingsSection::privacy, "privacy", "hand.raised", &L10n::settingsSectionPrivacy},
    {SettingsSection::about, "about", "info.circle", &L10n::settingsSectionAbout},
};

const SectionFacts& factsOf(SettingsSection section) {
  return *std::ranges::find(facts, section, &SectionFacts::section);
}

}  // namespace

std::string sectionTitle(SettingsSection section) { return factsOf(section).title(); }

std::string_view sectionSymbol(SettingsSection section) { return factsOf(section).symbol; }

std::string_view rawValue(SettingsSection section) { return factsOf(section).raw; }

std::optional<SettingsSection> settingsSectionFrom(std::string_view raw) {
  const auto found = std::ranges::find(facts, raw, &SectionFacts::raw);
  return found == std::end(facts) ? std::nullopt : std::optional<SettingsSection>(found->section);
}

}  // namespace marn::ui

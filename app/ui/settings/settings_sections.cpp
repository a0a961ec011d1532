/*
 * One table ties each settings section to its raw name, symbol and title, and the functions here
 * are lookups in it, by section or by raw name. The table holds no state that changes, and the
 * returned views point at string literals, so they stay valid.
 */
#include "app/ui/settings/settings_sections.h"

#include <algorithm>

#include "app/kit/strings/l10n.h"

namespace marn::ui::settings {

using kit::strings::L10n;

namespace {

struct SectionFacts {
  base::SettingsSection section;
  std::string_view raw;
  std::string_view symbol;
  // A function rather than a text, so the title is fetched anew at each call.
  std::string (*title)();
};

constexpr SectionFacts facts[] = {
    {base::SettingsSection::general, "general", "gearshape", &L10n::settingsSectionGeneral},
    {base::SettingsSection::network, "network", "network", &L10n::settingsSectionNetwork},
    {base::SettingsSection::transfers, "transfers", "arrow.left.arrow.right", &L10n::settingsSectionTransfers},
    {base::SettingsSection::privacy, "privacy", "hand.raised", &L10n::settingsSectionPrivacy},
    {base::SettingsSection::about, "about", "info.circle", &L10n::settingsSectionAbout},
};

const SectionFacts& factsOf(base::SettingsSection section) {
  // The result is used unchecked, so each section needs a row in facts.
  return *std::ranges::find(facts, section, &SectionFacts::section);
}

}  // namespace

std::string sectionTitle(base::SettingsSection section) { return factsOf(section).title(); }

std::string_view sectionSymbol(base::SettingsSection section) { return factsOf(section).symbol; }

std::string_view rawValue(base::SettingsSection section) { return factsOf(section).raw; }

std::optional<base::SettingsSection> settingsSectionFrom(std::string_view raw) {
  // The match is exact: "general" is found, "General" is not.
  const auto found = std::ranges::find(facts, raw, &SectionFacts::raw);
  return found == std::end(facts) ? std::nullopt : std::optional<base::SettingsSection>(found->section);
}

}  // namespace marn::ui::settings

#pragma once
// The five sections of the settings panel in their order, with their titles and symbols.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/base/settings_router.h"

namespace marn::ui::settings {

inline constexpr std::array<base::SettingsSection, 5> allSettingsSections{
    base::SettingsSection::general, base::SettingsSection::network, base::SettingsSection::transfers, base::SettingsSection::privacy,
    base::SettingsSection::about};

std::string sectionTitle(base::SettingsSection section);
std::string_view sectionSymbol(base::SettingsSection section);
std::string_view rawValue(base::SettingsSection section);
// Exactly one of the five raw values ("general"), else nothing.
std::optional<base::SettingsSection> settingsSectionFrom(std::string_view raw);

}  // namespace marn::ui::settings

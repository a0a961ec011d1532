#pragma once
// The five sections of the settings panel in their order, with their titles and symbols.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/base/settings_router.h"

namespace marn::ui {

inline constexpr std::array<SettingsSection, 5> allSettingsSections{
    SettingsSection::general, SettingsSection::network, SettingsSection::transfers, SettingsSection::privacy,
    SettingsSection::about};

std::string sectionTitle(SettingsSection section);
std::string_view sectionSymbol(SettingsSection section);
std::string_view rawValue(SettingsSection section);
// Exactly one of the five raw values ("general"), else nothing.
std::optional<SettingsSection> settingsSectionFrom(std::string_view raw);

}  // namespace marn::ui

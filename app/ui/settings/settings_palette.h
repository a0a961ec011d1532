#pragma once
// The settings panel's own look: eleven colours with a light and a dark value, the dimming
// behind the panel and the card's shadow, and the style sheet that gives labels, buttons and
// fields inside the panel those colours.
#include <QColor>
#include <QString>

namespace marn::ui::settings {

struct SettingsPalette {
  QColor accent, onAccent, background, sidebar, surface, hover, text, secondaryText, border, danger, switchOff;
  QColor backdrop, shadow;
};

const SettingsPalette& settingsPalette(bool dark);
// The palette of the appearance the application draws in now.
const SettingsPalette& settingsPalette();

// Roles the style sheet knows, set as the widget property "skRole".
namespace sk_role {
inline constexpr const char* secondary = "secondary";
inline constexpr const char* danger = "danger";
inline constexpr const char* groupTitle = "groupTitle";
inline constexpr const char* link = "link";
}  // namespace sk_role

QString settingsStyleSheet(const SettingsPalette& palette);

}  // namespace marn::ui::settings

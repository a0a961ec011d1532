#pragma once
// The shared look: the application's colours for light and dark, the appearance choice and
// the palettes that carry it out.
#include <optional>
#include <string_view>

#include <QColor>

class QWidget;

namespace marn::ui::base {

enum class Appearance { system, light, dark };

// "system", "light" or "dark"; anything else gives nothing (callers then use system).
std::optional<Appearance> appearanceFrom(std::string_view raw);
std::string_view rawValue(Appearance appearance);

// Whether widgets are drawn dark right now: the applied appearance, or for system the
// palette the platform gave.
bool drawsDark();

// Sets the application's palette: system puts back the platform's palette.
void applyAppearance(Appearance appearance);

namespace app_style {
QColor accent();
QColor accentText();
QColor onAccent();
QColor success();
// Warnings and lost connections: the desktop's usual orange.
QColor warning();
// Actions that destroy something.
QColor destructive();
// Secondary marks and texts (the slashed and dotted circles).
QColor tertiary();
}  // namespace app_style

}  // namespace marn::ui::base

/*
 * Holds the light and dark colours of the settings panel and writes them into one style sheet. The
 * panel asks for the palette of the current appearance, passes it through settingsStyleSheet and
 * sets the result on its card, repeating this when its palette changes. The rules match object
 * names and the skRole property, so a widget gets its look by carrying the right name or role.
 */
#include "app/ui/settings/settings_palette.h"

#include "app/ui/base/style.h"

namespace marn::ui::settings {

namespace {

// Takes 0xRRGGBB: 0x0066D6 becomes red 0, green 102, blue 214.
QColor rgb(unsigned value) { return QColor::fromRgb(value >> 16 & 0xff, value >> 8 & 0xff, value & 0xff); }

QColor black(double alpha) { return QColor::fromRgbF(0, 0, 0, static_cast<float>(alpha)); }

}  // namespace

// Both palettes are built once, on the first call, and live until the program ends, so the
// returned reference may be kept. The values are positional and must stay in the order of the
// SettingsPalette fields.
const SettingsPalette& settingsPalette(bool dark) {
  static const SettingsPalette light{rgb(0x0066D6), rgb(0xFFFFFF), rgb(0xF5F5F7), rgb(0xEBEBF0), rgb(0xFFFFFF),
                                     rgb(0xECECF0), rgb(0x1D1D1F), rgb(0x5B5B62), rgb(0xD8D8DE), rgb(0xC4251C),
                                     rgb(0xA5A5A9), black(0.38),    black(0.14)};
  static const SettingsPalette darkPalette{rgb(0x64B0FF), rgb(0x05172B), rgb(0x1C1C1E), rgb(0x232325), rgb(0x2A2A2C),
                                           rgb(0x38383A), rgb(0xF5F5F7), rgb(0xA8A8AE), rgb(0x424245), rgb(0xFF8F86),
                                           rgb(0x6F6F73), black(0.64),    black(0.5)};
  return dark ? darkPalette : light;
}

const SettingsPalette& settingsPalette() { return settingsPalette(base::drawsDark()); }

QString settingsStyleSheet(const SettingsPalette& p) {
  // HexRgb leaves out alpha, so the translucent accent tint is added separately as rgba.
  const auto c = [](const QColor& color) { return color.name(QColor::HexRgb); };
  // The first arg call fills %1 to %10 in one pass and leaves %11 for the second, which gets the
  // accent at alpha 41 of 255; the light accent gives rgba(0, 102, 214, 41). The selected rule for
  // #nav must stay after the hover rule: both are equally specific, so the later one wins and a
  // selected row keeps its tint under the pointer.
  return QStringLiteral(
             "#card, #page, #header { background: %1; }"
             "#sidebar { background: %2; }"
             "#card QLabel, #card QCheckBox { color: %3; }"
             "#card QLabel[skRole=\"secondary\"] { color: %4; }"
             "#card QLabel[skRole=\"danger\"] { color: %5; }"
             "#card QLabel[skRole=\"groupTitle\"] { font-weight: 600; }"
             "#box { background: %6; border: 1px solid %7; border-radius: 10px; }"
             "#separator { background: %7; border: none; }"
             "#rule { background: %7; border: none; }"
             "#card QPushButton { color: %3; background: %6; border: 1px solid %7; border-radius: 9px;"
             " padding: 4px 12px; min-height: 20px; font-weight: 500; }"
             "#card QPushButton:pressed { background: %8; }"
             "#card QPushButton:checked { background: %11; border-color: %10; }"
             "#card QPushButton:disabled { color: %9; }"
             "#card QPushButton[skRole=\"danger\"] { color: %5; }"
             "#card QPushButton[skRole=\"link\"], #card QPushButton#nav, #card QPushButton#listRow,"
             " #card QPushButton#back, #card QPushButton#coffee { background: transparent; border: none;"
             " padding: 0; text-align: left; }"
             "#card QPushButton[skRole=\"link\"], #card QPushButton#back, #card QPushButton#coffee { color: %10; }"
             "#card QPushButton#nav { padding: 0 8px; border-radius: 8px; font-weight: 400; }"
             "#card QPushButton#nav:hover { background: %8; }"
             "#card QPushButton#nav[selected=\"true\"] { background: %11; font-weight: 600; }"
             "#card QLineEdit { color: %3; background: %6; border: 1px solid %7; border-radius: 9px;"
             " padding: 6px 10px; }"
             "#card QScrollArea { background: transparent; border: none; }")
      .arg(c(p.background), c(p.sidebar), c(p.text), c(p.secondaryText), c(p.danger), c(p.surface), c(p.border),
           c(p.hover), c(p.switchOff), c(p.accent))
      .arg(QStringLiteral("rgba(%1, %2, %3, 41)").arg(p.accent.red()).arg(p.accent.green()).arg(p.accent.blue()));
}

}  // namespace marn::ui::settings

/*
 * Keeps the application's appearance choice and carries it out through the application-wide
 * palette. One shared state holds the choice and the palette found before the first change;
 * applyAppearance writes it, and drawsDark answers from the choice or, for system, from the
 * palette in use. The adaptive colours ask drawsDark at each call, so a colour fetched earlier
 * does not follow a later change and has to be fetched again.
 */
#include "app/ui/base/style.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

namespace marn::ui::base {

namespace {

struct AppliedAppearance {
  Appearance appearance = Appearance::system;
  // Empty until the first applyAppearance, and not overwritten after that.
  std::optional<QPalette> platform;
};

AppliedAppearance& applied() {
  static AppliedAppearance state;
  return state;
}

QColor adaptive(QColor light, QColor dark) { return drawsDark() ? dark : light; }

QPalette lightPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(236, 236, 236));
  p.setColor(QPalette::WindowText, QColor(29, 29, 31));
  p.setColor(QPalette::Base, QColor(255, 255, 255));
  p.setColor(QPalette::AlternateBase, QColor(245, 245, 245));
  p.setColor(QPalette::Text, QColor(29, 29, 31));
  p.setColor(QPalette::Button, QColor(246, 246, 246));
  p.setColor(QPalette::ButtonText, QColor(29, 29, 31));
  p.setColor(QPalette::PlaceholderText, QColor(128, 128, 133));
  // Highlight, HighlightedText and Link repeat the values of accent(), onAccent() and accentText()
  // here and in the dark palette, so a change to one needs the same change in the other to keep
  // them matched.
  p.setColor(QPalette::Highlight, QColor(242, 166, 13));
  p.setColor(QPalette::HighlightedText, QColor(29, 29, 31));
  p.setColor(QPalette::ToolTipBase, QColor(255, 255, 240));
  p.setColor(QPalette::ToolTipText, QColor(29, 29, 31));
  p.setColor(QPalette::Link, QColor(154, 98, 0));
  p.setColor(QPalette::Mid, QColor(200, 200, 200));
  // setColor without a group writes every group, Disabled included, so these lines must come after
  // the general ones or they would be overwritten.
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(150, 150, 150));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(150, 150, 150));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(150, 150, 150));
  return p;
}

QPalette darkPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(40, 40, 42));
  p.setColor(QPalette::WindowText, QColor(235, 235, 240));
  p.setColor(QPalette::Base, QColor(30, 30, 32));
  p.setColor(QPalette::AlternateBase, QColor(46, 46, 48));
  p.setColor(QPalette::Text, QColor(235, 235, 240));
  p.setColor(QPalette::Button, QColor(58, 58, 60));
  p.setColor(QPalette::ButtonText, QColor(235, 235, 240));
  p.setColor(QPalette::PlaceholderText, QColor(142, 142, 147));
  p.setColor(QPalette::Highlight, QColor(255, 185, 46));
  p.setColor(QPalette::HighlightedText, QColor(29, 29, 31));
  p.setColor(QPalette::ToolTipBase, QColor(58, 58, 60));
  p.setColor(QPalette::ToolTipText, QColor(235, 235, 240));
  p.setColor(QPalette::Link, QColor(255, 194, 77));
  p.setColor(QPalette::Mid, QColor(80, 80, 82));
  p.setColor(QPalette::Light, QColor(90, 90, 92));
  p.setColor(QPalette::Dark, QColor(20, 20, 22));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(110, 110, 115));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(110, 110, 115));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(110, 110, 115));
  return p;
}

}  // namespace

// The match is exact, case included: "Dark" gives nothing.
std::optional<Appearance> appearanceFrom(std::string_view raw) {
  if (raw == "system") return Appearance::system;
  if (raw == "light") return Appearance::light;
  if (raw == "dark") return Appearance::dark;
  return std::nullopt;
}

// The inverse of appearanceFrom: each name returned here reads back as the same value.
std::string_view rawValue(Appearance appearance) {
  switch (appearance) {
    case Appearance::light:
      return "light";
    case Appearance::dark:
      return "dark";
    case Appearance::system:
      break;
  }
  return "system";
}

bool drawsDark() {
  switch (applied().appearance) {
    case Appearance::light:
      return false;
    case Appearance::dark:
      return true;
    case Appearance::system:
      break;
  }
  // For system, a background less light than its text means dark: lightness 41 under text of 237
  // is dark, and equal values count as light.
  const QPalette palette = QApplication::palette();
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

void applyAppearance(Appearance appearance) {
  AppliedAppearance& state = applied();
  // Taken before the first setPalette below; on a later call the palette in use may be one of the
  // two built here, and the platform's would be lost.
  if (!state.platform) state.platform = QApplication::palette();
  // Stored before the palette is set, so that a widget reacting to the palette change already gets
  // the new answer from drawsDark.
  state.appearance = appearance;
  switch (appearance) {
    case Appearance::light:
      QApplication::setPalette(lightPalette());
      break;
    case Appearance::dark:
      QApplication::setPalette(darkPalette());
      break;
    case Appearance::system:
      QApplication::setPalette(*state.platform);
      break;
  }
}

namespace app_style {
QColor accent() { return adaptive(QColor(242, 166, 13), QColor(255, 185, 46)); }
QColor accentText() { return adaptive(QColor(154, 98, 0), QColor(255, 194, 77)); }
QColor onAccent() { return QColor(29, 29, 31); }
// The desktop's usual green, readable on both backgrounds.
QColor success() { return adaptive(QColor(40, 167, 69), QColor(48, 209, 88)); }
QColor warning() { return QColor(255, 149, 0); }
QColor destructive() { return adaptive(QColor(215, 38, 30), QColor(255, 105, 97)); }
// The text colour at 35% opacity, so it follows the palette in use without a light and dark pair.
QColor tertiary() {
  QColor c = QApplication::palette().color(QPalette::WindowText);
  c.setAlphaF(0.35f);
  return c;
}
}  // namespace app_style

}  // namespace marn::ui::base

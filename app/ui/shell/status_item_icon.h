#pragma once
// The status item's picture: two soft squares joined by a line, vector geometry on an 18 × 18
// grid. Two ways to a panel, from the one geometry:
// - named icons of the icon theme, installed with the program: symbolic SVGs the panel tints
//   in its own text colour, one still picture per state (a StatusNotifierItem host);
// - pixmaps drawn at whatever size and device-pixel ratio the panel asks for, in an ink the
//   caller picks from the palette, animated (an XEmbed tray, which cannot tint). Each
//   finished pixmap is kept for the life of the process (at most thirteen per picture,
//   attention and ink).
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QString>

#include "app/kit/strings/menu_bar_state.h"

namespace marn::ui::shell {

struct StatusItemIcon {
  using Picture = kit::strings::MenuBarState::Picture;

  // "sending-45-false-false": the picture, the phase in whole percent (or "none"), attention
  // and resting.
  static std::string key(Picture picture, std::optional<double> phase, bool attention, bool resting);
  // The icon for a panel: pixmaps drawn for the size and ratio asked, cached by key.
  static QIcon image(Picture picture, std::optional<double> phase, bool attention, bool resting, QColor ink);
  // One drawing of `pixels` square (the 18-point grid scaled to it).
  static QImage draw(Picture picture, std::optional<double> phase, bool attention, bool resting, QColor ink,
                     int pixels);
  // How many pixmaps were drawn so far (a cache hit draws none).
  static int drawings();

  // The picture as filled outlines in the ink's alpha (1, or 0.35 for a lit link line).
  struct Shape {
    QPainterPath outline;
    double alpha = 1;
  };
  static std::vector<Shape> shapes(Picture picture, std::optional<double> phase, bool attention, bool resting);

  // The still picture of a state by its name in the icon theme: "ondrix-marn-symbolic" for
  // idle, "ondrix-marn-moving-symbolic" for sending and receiving (the stroke halfway, as
  // reduced motion shows it), "ondrix-marn-waiting-symbolic"; with the attention dot,
  // "-attention" before "-symbolic".
  static std::string themeName(Picture picture, bool attention);
  // That picture as the symbolic SVG installed under that name: filled paths in the current
  // colour, which GTK panels replace by their foreground and KDE panels by their text colour.
  static std::string svg(Picture picture, bool attention);
  // The folder that holds the "hicolor" theme with those icons: the installed share/icons
  // beside the program, else the build's own copy; empty when neither has them.
  static QString themePath();
};

}  // namespace marn::ui::shell

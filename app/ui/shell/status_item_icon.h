#pragma once
// The status item's picture: two soft squares joined by a line, drawn as vector geometry on an
// 18 × 18 grid at whatever size and device-pixel ratio the panel asks for. A panel cannot tint
// a picture here, so the ink is a colour the caller picks from the palette. Each finished
// pixmap is kept for the life of the process (at most thirteen per picture, attention and ink).
#include <optional>
#include <string>

#include <QColor>
#include <QIcon>
#include <QImage>

#include "app/kit/strings/menu_bar_state.h"

namespace marn::ui {

struct StatusItemIcon {
  using Picture = kit::MenuBarState::Picture;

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
};

}  // namespace marn::ui

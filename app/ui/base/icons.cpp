/*
 * Turns a symbol name into an icon in two steps. symbolIcon looks the name up in a fixed table and
 * takes the desktop theme's icon when the theme has that entry, and otherwise falls back to the
 * SVG in the application's resources. tintedSymbol skips the theme and recolours the resource
 * drawing.
 */
#include "app/ui/base/icons.h"

#include <array>
#include <utility>

#include <QFile>
#include <QPainter>

namespace marn::ui::base {

namespace {

// Symbols with a standard freedesktop icon; the others are drawn by us alone.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> themeNames{{
    {"plus", "list-add"},
    {"paperplane", "document-send"},
    {"gearshape", "preferences-system"},
    {"laptopcomputer", "computer-laptop"},
    {"desktopcomputer", "computer"},
    {"exclamationmark.triangle", "dialog-warning"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"exclamationmark.circle", "dialog-error"},
    {"info.circle", "dialog-information"},
    {"xmark.circle.fill", "process-stop"},
    {"magnifyingglass", "edit-find"},
    {"folder", "folder"},
    {"doc", "text-x-generic"},
    {"clock", "document-open-recent"},
    {"arrow.up.arrow.down", "network-transmit-receive"},
    {"wifi", "network-wireless"},
}};

QString ownPath(std::string_view symbol) {
  return QStringLiteral(":/marn/icons/") + QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())) +
         QStringLiteral(".svg");
}

}  // namespace

std::string_view freedesktopName(std::string_view symbol) {
  // The match is exact, so "wifi" gives "network-wireless" while an unlisted name reaches the
  // empty return.
  for (const auto& [name, theme] : themeNames) {
    if (name == symbol) return theme;
  }
  return {};
}

QIcon ownSymbolIcon(std::string_view symbol) {
  const QString path = ownPath(symbol);
  // A symbol without a drawing gives a null icon rather than one that names a missing file.
  return QFile::exists(path) ? QIcon(path) : QIcon();
}

QPixmap tintedSymbol(std::string_view symbol, const QColor& colour, int side) {
  QPixmap picture = ownSymbolIcon(symbol).pixmap(side, side);
  QPainter painter(&picture);
  // SourceIn keeps the drawing's alpha and replaces its colour, so the fill paints only the shape
  // and its soft edges.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(picture.rect(), colour);
  painter.end();
  return picture;
}

QIcon symbolIcon(std::string_view symbol) {
  const std::string_view theme = freedesktopName(symbol);
  if (!theme.empty()) {
    const QString name = QString::fromUtf8(theme.data(), static_cast<qsizetype>(theme.size()));
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  }
  return ownSymbolIcon(symbol);
}

}  // namespace marn::ui::base

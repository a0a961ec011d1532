#pragma once
// Icons by the symbol names the windows use ("plus", "paperplane", "circle.slash"...): the
// desktop theme's icon of the matching freedesktop name where the theme has one, else an
// SVG of our own (base/icons/<symbol>.svg; a new file there needs no other edit).
#include <string_view>

#include <QIcon>

namespace marn::ui::base {

QIcon symbolIcon(std::string_view symbol);
// Our own drawing alone, whatever the theme has: for marks whose look carries meaning.
QIcon ownSymbolIcon(std::string_view symbol);
// The freedesktop icon name a symbol maps to, or empty when only our own drawing serves.
std::string_view freedesktopName(std::string_view symbol);
// Our own drawing of a mark in one colour, `side` points square: for marks whose colour
// carries meaning (a success check, a warning), whatever colour the drawing has.
QPixmap tintedSymbol(std::string_view symbol, const QColor& colour, int side);

}  // namespace marn::ui::base

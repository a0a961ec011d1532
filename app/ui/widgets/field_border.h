#pragma once
// The border of a text box (a QPlainTextEdit or another framed scroll area), drawn from the
// palette shown rather than by the style: the style's frame takes a colour close to the
// box's own background in dark, and the box seems to have no edge. The focus ring takes the
// accent colour.
class QFrame;

namespace marn::ui::widgets {

void showFieldBorder(QFrame& field);

}  // namespace marn::ui::widgets

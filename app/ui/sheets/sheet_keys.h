#pragma once
// Return in a sheet, as everywhere on the desktop: the button with the focus takes it. A
// button that would trust a computer or destroy something is kept from Return, so that a key
// meant for one step never answers the next; Return on it does nothing, or only what its gate
// allows. With the focus on no button, the sheet's own rule decides what Return does.
#include <functional>

class QAbstractButton;
class QKeyEvent;
class QWidget;

namespace marn::ui::sheets {

// Return with the focus on `button` presses it only while `allows` holds (never without one).
void keepFromReturn(QAbstractButton& button, std::function<bool()> allows = {});

// Return or Enter, without modifiers but the keypad's; Esc without modifiers.
bool isReturnKey(const QKeyEvent& event);
bool isEscapeKey(const QKeyEvent& event);

// Return with the focus on a push or tool button inside `within`: presses it when it is
// enabled and not kept from Return. True when such a button had the focus, pressed or not;
// false leaves Return to the sheet's own rule.
bool returnToFocusedButton(QWidget& within);

}  // namespace marn::ui::sheets

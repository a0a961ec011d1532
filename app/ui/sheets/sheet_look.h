#pragma once
// The sheets' text styles, buttons and height.
#include <functional>
#include <optional>
#include <string>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

namespace marn::ui::sheets {

enum class Look { body, title, headline, secondary, callout, calloutSecondary, caption, error, monospaced };

// A label of our own text that wraps onto as many lines as it needs.
QLabel* wrappedLabel(const std::string& text, Look look, QWidget* parent);
void setLook(QWidget& widget, Look look);
// A button of a sheet: Return reaches it through the sheet's rule (sheet_keys.h), where the
// gates of the buttons kept from Return apply, never by the button's own default handling.
QPushButton* sheetButton(const std::string& text, QWidget* parent);
// A button that destroys something: its label in the destructive red.
void setDestructive(QPushButton& button);
// A radio button or check box whose empty mark stands out from the sheet in dark too.
void showChoiceMark(QAbstractButton& choice);
// Makes a sheet of fixed width as high as its content, now and after every change of it (a
// step swapped, a row added, a field grown, a line shown): wrapped texts take the lines they
// need. Every layout below the sheet passes its change up to the sheet's own.
void followContentHeight(QWidget& sheet);
// Fits a following sheet at once, where a key could reach it before the layouts' requests do.
void fitContentHeight(QWidget& sheet);

inline QString qText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace marn::ui::sheets

namespace marn::ui::sheets {

// A button that puts `text()` on the clipboard and reads "Copied" for 1.5 seconds after.
QPushButton* copyButton(const std::string& title, std::function<std::string()> text, QWidget* parent);
// The clipboard's plain text, or none when it holds no text.
std::optional<std::string> clipboardText();

}  // namespace marn::ui::sheets

#pragma once
// The sheets' text styles and buttons. Buttons never act on Return by having the focus: in
// a sheet only the step decides what Return does, so that Return never trusts by accident.
#include <functional>
#include <optional>
#include <string>

#include <QLabel>
#include <QPushButton>

namespace marn::ui {

enum class Look { body, title, headline, secondary, callout, calloutSecondary, caption, error, monospaced };

// A label of our own text that wraps onto as many lines as it needs.
QLabel* wrappedLabel(const std::string& text, Look look, QWidget* parent);
void setLook(QWidget& widget, Look look);
QPushButton* sheetButton(const std::string& text, QWidget* parent);
// Makes a sheet of fixed width as high as its content: wrapped texts take the lines they need.
void fitHeight(QWidget& sheet);

inline QString qText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace marn::ui

namespace marn::ui {

// A button that puts `text()` on the clipboard and reads "Copied" for 1.5 seconds after.
QPushButton* copyButton(const std::string& title, std::function<std::string()> text, QWidget* parent);
// The clipboard's plain text, or none when it holds no text.
std::optional<std::string> clipboardText();

}  // namespace marn::ui

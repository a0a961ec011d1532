#pragma once
// A button that puts a text on the clipboard and reads "Copied" for 1.5 seconds after.
#include <string>

#include <QPushButton>
#include <QString>

namespace marn::ui {

class CopyButton : public QPushButton {
public:
  static constexpr int confirmationMs = 1500;

  CopyButton(const QString& title, std::string text, QWidget* parent = nullptr);

  // What a later press copies; a confirmation already showing stays.
  void setCopyText(std::string text) { text_ = std::move(text); }
  const std::string& copyText() const { return text_; }

private:
  void copy();

  QString title_;
  std::string text_;
};

}  // namespace marn::ui

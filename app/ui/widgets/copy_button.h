#pragma once
// A button that puts a text on the clipboard and reads "Copied" for 1.5 seconds after.
#include <functional>
#include <string>

#include <QPushButton>
#include <QString>

namespace marn::ui::widgets {

class CopyButton : public QPushButton {
public:
  static constexpr int confirmationMs = 1500;

  CopyButton(const QString& title, std::string text, QWidget* parent = nullptr);

  // What a later press copies; a confirmation already showing stays.
  void setCopyText(std::string text) { text_ = std::move(text); }
  // Where a press reads its text instead, for a text that changes while the button shows.
  void setCopySource(std::function<std::string()> source) { source_ = std::move(source); }

private:
  void copy();

  QString title_;
  std::string text_;
  std::function<std::string()> source_;
};

}  // namespace marn::ui::widgets

#pragma once
// A label for a title or a sentence that may hold an outside text (a name of 64 "W"s, a file
// name without a space): plain text, wrapped at word boundaries and, where one word is wider
// than the line, anywhere in it, so that it never asks for more width than a few characters
// and never widens its page. At most `maxLines` lines (0: as many as the text needs), the
// last one elided.
#include <string_view>

#include <QLabel>

#include "app/ui/base/plain_label.h"

class QTextLayout;

namespace marn::ui::base {

class WrappingLabel : public QLabel {
  Q_OBJECT

public:
  explicit WrappingLabel(QWidget* parent = nullptr, int maxLines = 0);

  // An unchanged text sets off no layout pass.
  void setPlain(std::string_view text, Shown shown = Shown::asIs);
  int maxLines() const { return maxLines_; }
  // The lines as drawn at the label's width, the last one elided when cut.
  QStringList shownLines() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  struct Lines;
  Lines lay(int width) const;

  int maxLines_;
};

}  // namespace marn::ui::base

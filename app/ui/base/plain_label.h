#pragma once
// Text from outside (peer, nearby and guest names, file names, received texts, daemon
// messages) is shown only through these: always Qt::PlainText, so a "<b>" stays literal,
// and elided to the width the layout gives, so a long name never widens a window.
#include <string_view>

#include <QLabel>
#include <QString>

namespace marn::ui::base {

// How much of an outside text is trusted as it stands.
enum class Shown {
  // Shown as it is, only never as markup.
  asIs,
  // Also cleaned by the kit's safe-text rules (direction marks and controls dropped, line
  // breaks made uniform): where the user decides whom to trust by the name.
  safe,
};

QString plainText(std::string_view text, Shown shown = Shown::asIs);

// A one-line label that elides its text at the right (or where it is told).
class PlainLabel : public QLabel {
  Q_OBJECT

public:
  explicit PlainLabel(QWidget* parent = nullptr);
  PlainLabel(std::string_view text, Shown shown, QWidget* parent = nullptr);

  void setPlain(std::string_view text, Shown shown = Shown::asIs);
  // A path says least in its middle.
  void setElideMode(Qt::TextElideMode mode);
  // The whole text, before eliding.
  const QString& fullText() const { return full_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void elide();

  QString full_;
  Qt::TextElideMode elideMode_ = Qt::ElideRight;
};

// For a label of any kind (a QLabel a window styles itself): the text as plain text,
// whatever Qt would guess from its content.
void setPlainText(QLabel& label, std::string_view text, Shown shown = Shown::asIs);

// A label a window styles itself (wrapped, aligned, its text set later) that never reads its
// text as markup. Every label that may show an outside text is one of these, a PlainLabel or
// a WrappingLabel.
QLabel* plainTextLabel(QWidget* parent = nullptr);
QLabel* plainTextLabel(const QString& text, QWidget* parent = nullptr);

}  // namespace marn::ui::base

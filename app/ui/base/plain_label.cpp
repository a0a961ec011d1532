#include "app/ui/base/plain_label.h"

#include <algorithm>

#include <QFontMetrics>
#include <QResizeEvent>

#include "app/kit/strings/safe_text.h"

namespace marn::ui::base {

namespace {

// A one-line label shows one line: line and paragraph breaks read as spaces.
QString oneLine(QString text) {
  for (QChar& c : text) {
    if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
  }
  return text;
}

// Wide enough for a name, narrow enough that ten thousand characters ask for no more.
constexpr int preferredCharacters = 40;

}  // namespace

QString plainText(std::string_view text, Shown shown) {
  if (shown == Shown::safe) {
    const std::string cleaned = kit::strings::SafeText::display(text);
    return QString::fromUtf8(cleaned.data(), static_cast<qsizetype>(cleaned.size()));
  }
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void setPlainText(QLabel& label, std::string_view text, Shown shown) {
  label.setTextFormat(Qt::PlainText);
  label.setText(plainText(text, shown));
}

QLabel* plainTextLabel(QWidget* parent) { return plainTextLabel(QString(), parent); }

QLabel* plainTextLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

PlainLabel::PlainLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::NoTextInteraction);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

PlainLabel::PlainLabel(std::string_view text, Shown shown, QWidget* parent) : PlainLabel(parent) {
  setPlain(text, shown);
}

void PlainLabel::setPlain(std::string_view text, Shown shown) {
  QString next = oneLine(plainText(text, shown));
  // A view hands its labels their text on every model change; an unchanged one must not
  // set off a layout pass of the whole page.
  if (next == full_) return;
  full_ = std::move(next);
  updateGeometry();
  elide();
}

void PlainLabel::setElideMode(Qt::TextElideMode mode) {
  elideMode_ = mode;
  elide();
}

QSize PlainLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  const int width = std::min(metrics.horizontalAdvance(full_), metrics.averageCharWidth() * preferredCharacters);
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right() + 2 * margin(), metrics.height() + m.top() + m.bottom() + 2 * margin()};
}

QSize PlainLabel::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  const QMargins m = contentsMargins();
  return {metrics.averageCharWidth() * 3 + m.left() + m.right(), metrics.height() + m.top() + m.bottom()};
}

void PlainLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void PlainLabel::elide() {
  const QFontMetrics metrics(font());
  const int room = std::max(0, contentsRect().width() - 2 * margin());
  QLabel::setText(metrics.elidedText(full_, elideMode_, room));
}

}  // namespace marn::ui::base

/*
 * Shows plain text in wrapped lines and, given a positive line limit, folds what lies beyond it
 * into an elided last line. One method, lay, breaks the text for a width; painting, the height for
 * a width and the reported lines all go through it, so they agree as long as they pass the same
 * width inside the margins. QLabel still keeps the text, alignment and margins, while the drawing
 * is done here.
 */
#include "app/ui/base/wrapping_label.h"

#include <algorithm>
#include <vector>

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

namespace marn::ui::base {

namespace {

// Wide enough for a sentence; a text of ten thousand characters asks for no more.
constexpr int wrappedPreferredCharacters = 60;
// However narrow the page, a few characters stay readable.
constexpr int wrappedLeastCharacters = 4;

// The text layout's own line break; a lone "\r" counts as one.
QString withLayoutBreaks(QString text) {
  // Pairs go first, or each "\r\n" would become two separators and add an empty line.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  for (QChar& c : text) {
    if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator) c = QChar::LineSeparator;
  }
  return text;
}

QString withoutLayoutBreaks(QString text) {
  for (QChar& c : text) {
    if (c == QChar::LineSeparator) c = u' ';
  }
  return text;
}

}  // namespace

struct WrappingLabel::Lines {
  std::vector<QString> texts;
};

WrappingLabel::WrappingLabel(QWidget* parent, int maxLines) : QLabel(parent), maxLines_(maxLines) {
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::NoTextInteraction);
  // The size policy then says the height follows the width, as the layouts must know.
  setWordWrap(true);
}

void WrappingLabel::setPlain(std::string_view text, Shown shown) {
  const QString next = plainText(text, shown);
  if (next == this->text()) return;
  setText(next);
}

WrappingLabel::Lines WrappingLabel::lay(int width) const {
  Lines out;
  const QString text = withLayoutBreaks(this->text());
  if (text.isEmpty()) return out;
  // The margins of a narrow widget can leave a width of zero or less.
  width = std::max(width, 1);
  QTextLayout layout(text, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(layoutDirection());
  layout.setTextOption(option);
  std::vector<std::pair<int, int>> spans;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width decides how many characters the line takes, so it must be set before the span is
    // read and before the next line is created.
    line.setLineWidth(width);
    spans.emplace_back(line.textStart(), line.textLength());
  }
  layout.endLayout();
  // A limit of 0 or less means none. With a limit of 2 and 5 spans, one line is kept as laid out
  // and everything from the second on becomes a single elided line.
  const bool cut = maxLines_ > 0 && spans.size() > static_cast<std::size_t>(maxLines_);
  const std::size_t kept = cut ? static_cast<std::size_t>(maxLines_) - 1 : spans.size();
  for (std::size_t i = 0; i < kept; ++i) out.texts.push_back(text.mid(spans[i].first, spans[i].second));
  if (cut) {
    // Elision works on one line, so breaks in the rest turn into spaces. A rest that fits stays
    // whole: "a", "b" and "c" on separate lines, limited to 2, show as "a" and "b c".
    const QString rest = withoutLayoutBreaks(text.mid(spans[kept].first));
    out.texts.push_back(QFontMetrics(font()).elidedText(rest, Qt::ElideRight, width));
  }
  return out;
}

QStringList WrappingLabel::shownLines() const {
  QStringList shown;
  for (const QString& line : lay(contentsRect().width()).texts) shown << withoutLayoutBreaks(line).trimmed();
  return shown;
}

int WrappingLabel::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  // An empty text still takes the height of one line.
  const auto lines = static_cast<int>(std::max<std::size_t>(1, lay(width - m.left() - m.right()).texts.size()));
  return lines * fontMetrics().lineSpacing() + m.top() + m.bottom();
}

QSize WrappingLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  int natural = 0;
  for (const QString& line : withLayoutBreaks(text()).split(QChar::LineSeparator)) {
    natural = std::max(natural, metrics.horizontalAdvance(line));
  }
  const QMargins m = contentsMargins();
  // With an average character of 7 pixels the text asks for at most 420 before margins, and a text
  // 100 wide asks for just 100.
  const int width = std::min(natural, metrics.averageCharWidth() * wrappedPreferredCharacters) + m.left() + m.right();
  return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  return {fontMetrics().averageCharWidth() * wrappedLeastCharacters + m.left() + m.right(),
          fontMetrics().lineSpacing() + m.top() + m.bottom()};
}

void WrappingLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  const int lineHeight = fontMetrics().lineSpacing();
  const Qt::Alignment across = alignment() & Qt::AlignHorizontal_Mask;
  const std::vector<QString> lines = lay(area.width()).texts;
  // In a height of 100, three lines of 20 leave 40 spare: centred text starts 20 down, bottom text
  // 40. When the lines do not fit, spare is negative and the text starts at the top, so only its
  // end is lost.
  const int spare = area.height() - static_cast<int>(lines.size()) * lineHeight;
  int y = area.top();
  if (alignment() & Qt::AlignVCenter) y += std::max(0, spare / 2);
  if (alignment() & Qt::AlignBottom) y += std::max(0, spare);
  for (const QString& line : lines) {
    const QRect room(area.left(), y, area.width(), lineHeight);
    style()->drawItemText(&painter, room, static_cast<int>(across | Qt::AlignVCenter | Qt::TextSingleLine), palette(),
                          isEnabled(), withoutLayoutBreaks(line), foregroundRole());
    y += lineHeight;
  }
}

}  // namespace marn::ui::base

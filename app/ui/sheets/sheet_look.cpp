#include "app/ui/sheets/sheet_look.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMimeData>
#include <QLayout>
#include <QTimer>

#include "app/kit/strings/l10n.h"
#include "app/ui/widgets/copy_button.h"

namespace marn::ui {

void setLook(QWidget& widget, Look look) {
  QFont font = QApplication::font();
  const qreal body = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
  switch (look) {
    case Look::title:
      font.setPointSizeF(body * 1.35);
      font.setWeight(QFont::DemiBold);
      break;
    case Look::headline:
      font.setWeight(QFont::DemiBold);
      break;
    case Look::callout:
    case Look::calloutSecondary:
    case Look::error:
      font.setPointSizeF(body - 1);
      break;
    case Look::caption:
      font.setPointSizeF(body - 2);
      break;
    case Look::monospaced:
      font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      font.setPointSizeF(body);
      break;
    case Look::body:
    case Look::secondary:
      break;
  }
  widget.setFont(font);
  QPalette colours = widget.palette();
  if (look == Look::secondary || look == Look::calloutSecondary || look == Look::caption) {
    colours.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::PlaceholderText));
  } else if (look == Look::error) {
    colours.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
  }
  widget.setPalette(colours);
}

QLabel* wrappedLabel(const std::string& text, Look look, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(qText(text));
  label->setWordWrap(true);
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  setLook(*label, look);
  return label;
}

void fitHeight(QWidget& sheet) {
  QLayout* layout = sheet.layout();
  if (!layout) return;
  // The layout's own minimum counts every wrapped text at its narrowest, far too high.
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  layout->activate();
  const int height =
      layout->hasHeightForWidth() ? layout->totalHeightForWidth(sheet.width()) : sheet.sizeHint().height();
  sheet.setFixedHeight(height);
}

QPushButton* sheetButton(const std::string& text, QWidget* parent) {
  auto* button = new QPushButton(qText(text), parent);
  button->setAutoDefault(false);
  return button;
}

}  // namespace marn::ui

namespace marn::ui {

QPushButton* copyButton(const std::string& title, std::function<std::string()> text, QWidget* parent) {
  auto* button = new CopyButton(qText(title), {}, parent);
  button->setAutoDefault(false);
  button->setCopySource(std::move(text));
  return button;
}

std::optional<std::string> clipboardText() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasText()) return std::nullopt;
  return data->text().toStdString();
}

}  // namespace marn::ui

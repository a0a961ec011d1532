#include "app/ui/sheets/sheet_look.h"

#include <QApplication>
#include <QEvent>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMimeData>
#include <QLayout>
#include <QTimer>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/style.h"
#include "app/ui/widgets/copy_button.h"

namespace marn::ui::sheets {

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
  auto* label = base::plainTextLabel(parent);
  label->setText(qText(text));
  label->setWordWrap(true);
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  setLook(*label, look);
  return label;
}

void fitContentHeight(QWidget& sheet) {
  QLayout* layout = sheet.layout();
  if (!layout) return;
  layout->activate();
  const int height =
      layout->hasHeightForWidth() ? layout->totalHeightForWidth(sheet.width()) : sheet.sizeHint().height();
  if (height != sheet.minimumHeight() || height != sheet.maximumHeight()) sheet.setFixedHeight(height);
}

namespace {

// A layout that changed asks its widget to lay out again, and that widget's own geometry
// change reaches the layout above it, up to the sheet: the sheet fits itself there.
class ContentHeight : public QObject {
public:
  explicit ContentHeight(QWidget& sheet) : QObject(&sheet), sheet_(sheet) { sheet.installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &sheet_ && event->type() == QEvent::LayoutRequest) fitContentHeight(sheet_);
    return false;
  }

private:
  QWidget& sheet_;
};

}  // namespace

void followContentHeight(QWidget& sheet) {
  // The layout's own minimum counts every wrapped text at its narrowest, far too high.
  if (QLayout* layout = sheet.layout()) layout->setSizeConstraint(QLayout::SetNoConstraint);
  new ContentHeight(sheet);
  fitContentHeight(sheet);
}

QPushButton* sheetButton(const std::string& text, QWidget* parent) {
  auto* button = new QPushButton(qText(text), parent);
  button->setAutoDefault(false);
  return button;
}

void setDestructive(QPushButton& button) {
  QPalette colours = button.palette();
  colours.setColor(QPalette::Active, QPalette::ButtonText, base::app_style::destructive());
  colours.setColor(QPalette::Inactive, QPalette::ButtonText, base::app_style::destructive());
  button.setPalette(colours);
}

void showChoiceMark(QAbstractButton& choice) {
  // The style fills an empty mark with the text fields' colour and rings it a little darker
  // than the window: in dark both nearly vanish into the sheet, so the mark takes the
  // buttons' lighter colour there.
  if (!base::drawsDark()) return;
  QPalette colours = choice.palette();
  colours.setColor(QPalette::Base, colours.color(QPalette::Button).lighter(160));
  choice.setPalette(colours);
}

}  // namespace marn::ui::sheets

namespace marn::ui::sheets {

QPushButton* copyButton(const std::string& title, std::function<std::string()> text, QWidget* parent) {
  auto* button = new widgets::CopyButton(qText(title), {}, parent);
  button->setAutoDefault(false);
  button->setCopySource(std::move(text));
  return button;
}

std::optional<std::string> clipboardText() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasText()) return std::nullopt;
  return data->text().toStdString();
}

}  // namespace marn::ui::sheets

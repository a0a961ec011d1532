/*
 * A framed area that sends files and folders to one device, whether dropped on it or picked with
 * its buttons, above a text box supplied by the caller. Both routes look the device up through
 * current() when they need it, so they don't depend on the copy taken at construction. Wording
 * that depends on the model is written by draw(), which is handed to redraw_; the drag highlight
 * takes another path, from setTargeted to drawSymbol and paintEvent.
 */
#include "app/ui/widgets/send_area.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/ui/base/device_send.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/redraw.h"
#include "app/ui/base/style.h"
#include "app/ui/base/wrapping_label.h"
#include "app/ui/widgets/file_drop.h"
#include "app/ui/widgets/send_panel.h"

namespace marn::ui::widgets {

namespace {

using kit::strings::L10n;

constexpr int kSendAreaSymbol = 26;

class SendArea : public QFrame {
public:
  SendArea(base::Context& context, const kit::protocol::TrustedDevice& device, QWidget* textBox, QWidget* parent)
      : QFrame(parent), context_(context), device_(device), redraw_([this] { draw(); }) {
    setObjectName(QStringLiteral("SendArea"));
    new FileDrop(
        this, [this](bool on) { setTargeted(on); },
        [this](std::vector<std::string> paths) { base::sendToDevice(context_.model(), std::move(paths), current()); });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 22, 16, 22);
    column->setSpacing(12);
    symbol_ = new QLabel(this);
    symbol_->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol_);
    hint_ = new base::WrappingLabel(this);
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(hint_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    // The files button comes first, then the folders button. Each handler captures `folders` by
    // value and so keeps its own choice after the loop ends.
    for (const bool folders : {false, true}) {
      auto* button =
          new QPushButton(QString::fromStdString(folders ? L10n::sendChooseFolder() : L10n::sendChooseFiles()), this);
      // A device is always passed here, so choose() sends straight to it and the origin has no
      // effect on this path.
      connect(button, &QPushButton::clicked, this,
              [this, folders] { SendPanel::choose(context_, folders, kit::model::SendRequest::Origin::devices, current()); });
      buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addSpacing(2);
    // Takes the caller's box over: from here on it is a child of this area and is deleted with it.
    textBox->setParent(this);
    column->addWidget(textBox);
    drawSymbol();
    // Comes after the widgets are built, as draw() writes to hint_.
    redraw_.now();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half the 1.5 pen width on each side, so the outline lies wholly inside the widget and isn't
    // clipped at its edges.
    const QRectF edge = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    if (targeted_) {
      QColor fill = base::app_style::accent();
      fill.setAlphaF(0.12);
      painter.setPen(Qt::NoPen);
      painter.setBrush(fill);
      painter.drawRoundedRect(edge, 12, 12);
    }
    QPen dashes(targeted_ ? base::app_style::accent() : base::app_style::tertiary(), 1.5);
    // Qt measures dashes in pen widths: 6 / 1.5 = 4 widths draws a dash of 6 pixels, and 4 / 1.5 a
    // gap of 4.
    dashes.setDashPattern({6 / 1.5, 4 / 1.5});
    painter.setPen(dashes);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(edge, 12, 12);
  }

private:
  // The device as the model knows it now (its name may have changed), else as built.
  kit::protocol::TrustedDevice current() const { return context_.model().device(device_.deviceId).value_or(device_); }

  void draw() {
    const kit::protocol::TrustedDevice device = current();
    const bool unreachable = context_.model().connection(device) == kit::strings::Connection::notReachable;
    const std::string name = kit::strings::SafeText::isolated(device.name());
    hint_->setPlain(unreachable ? L10n::sendDropQueued(name) : L10n::sendDrop(name));
    // Read back from the label, so it must follow setPlain; otherwise a screen reader would get
    // the previous wording.
    setAccessibleName(hint_->text());
  }

  void drawSymbol() {
    QPixmap picture = base::symbolIcon("arrow.up.doc").pixmap(kSendAreaSymbol, kSendAreaSymbol);
    QPainter tint(&picture);
    // SourceIn keeps the symbol's transparency and replaces only its colour, so the fill shows in
    // the shape of the symbol.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(picture.rect(), targeted_ ? base::app_style::accentText() : palette().color(QPalette::PlaceholderText));
    // Painting has to end before the pixmap is handed to the label.
    tint.end();
    symbol_->setPixmap(picture);
  }

  void setTargeted(bool on) {
    // Repeated reports of the same state stop here, without rendering the symbol again. A real
    // change needs both calls below: one for the label's pixmap, one for the frame and fill.
    if (targeted_ == on) return;
    targeted_ = on;
    drawSymbol();
    update();
  }

  base::Context& context_;
  kit::protocol::TrustedDevice device_;
  QLabel* symbol_ = nullptr;
  base::WrappingLabel* hint_ = nullptr;
  bool targeted_ = false;
  // Declared last, so it is destroyed first, while the members that draw() uses still exist.
  base::Redraw redraw_;
};

}  // namespace

QWidget* makeSendArea(base::Context& context, const kit::protocol::TrustedDevice& device, QWidget* textBox, QWidget* parent) {
  return new SendArea(context, device, textBox, parent);
}

}  // namespace marn::ui::widgets

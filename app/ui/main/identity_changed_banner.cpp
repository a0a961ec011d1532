/*
 * Warns that a paired device's identity no longer matches the saved one, shows the fingerprints,
 * and offers to pair again or remove the device. The constructor builds the fixed parts with empty
 * fingerprint lines, and draw() fills in what depends on the device. The buttons use the stored
 * device id, not the device drawn last. paintEvent() puts a tinted card behind the contents.
 */
#include "app/ui/main/identity_changed_banner.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/ui/base/context.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/wrapping_label.h"
#include "app/ui/main/device_actions.h"
#include "app/ui/main/device_operations.h"
#include "app/ui/widgets/fingerprint_line.h"
#include "app/ui/widgets/text_roles.h"

namespace marn::ui::main {

using kit::strings::L10n;

namespace {

// Shared by the title and the card; paintEvent() works on a copy, since it changes the opacity.
const QColor bannerRed(0xd7, 0x26, 0x1e);

}  // namespace

// deviceId is moved into the base class, so it must not be read in the body; the click handlers
// use deviceId_ instead.
IdentityChangedBanner::IdentityChangedBanner(base::Context& context, std::string deviceId, QWidget* parent)
    : DevicePart(context, std::move(deviceId), parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);

  auto* heading = new QHBoxLayout;
  auto* symbol = new QLabel(this);
  symbol->setPixmap(base::symbolIcon("exclamationmark.triangle.fill").pixmap(18, 18));
  heading->addWidget(symbol, 0, Qt::AlignTop);
  title_ = new base::WrappingLabel(this);
  widgets::setTextRole(*title_, widgets::TextRole::headline);
  QPalette red = title_->palette();
  red.setColor(QPalette::WindowText, bannerRed);
  title_->setPalette(red);
  heading->addWidget(title_, 1);
  column->addLayout(heading);

  auto* text = base::plainTextLabel(QString::fromStdString(L10n::trustChangedText()), this);
  text->setWordWrap(true);
  column->addWidget(text);
  saved_ = new widgets::FingerprintLine(QString::fromStdString(L10n::trustChangedSaved()), "", this);
  column->addWidget(saved_);
  seen_ = new widgets::FingerprintLine(QString::fromStdString(L10n::trustChangedSeen()), "", this);
  column->addWidget(seen_);
  advice_ = new base::WrappingLabel(this);
  widgets::setTextRole(*advice_, widgets::TextRole::callout);
  widgets::setTextRole(*advice_, widgets::TextRole::secondary);
  column->addWidget(advice_);

  auto* buttons = new QHBoxLayout;
  auto* pairAgain = new QPushButton(QString::fromStdString(L10n::trustChangedPairAgain()), this);
  auto* remove = new QPushButton(QString::fromStdString(L10n::deviceRemove()), this);
  buttons->addWidget(pairAgain);
  buttons->addWidget(remove);
  buttons->addStretch(1);
  column->addLayout(buttons);
  QObject::connect(pairAgain, &QPushButton::clicked, this, [this] {
    device_ops::pairAgain(context_.model(), deviceId_);
  });
  QObject::connect(remove, &QPushButton::clicked, this, [this] {
    // The device is looked up at the click, so the removal starts from the model's present data.
    // If the model no longer has it, the click does nothing.
    if (auto device = context_.model().device(deviceId_)) {
      DeviceActions::remove(*device, context_.model(), context_.window());
    }
  });
  // Comes last because draw() writes to the title, both fingerprint lines and the advice, which
  // have to exist by then.
  drawNow();
}

void IdentityChangedBanner::draw(const kit::protocol::TrustedDevice& device) {
  // The user decides here whether to trust the device again: its name is shown cleaned.
  const std::string name = kit::strings::SafeText::isolated(device.name());
  title_->setPlain(L10n::trustChangedTitle(name));
  saved_->setFingerprint(device.fingerprint);
  // Without a recorded mismatch there is no second fingerprint to compare, so its line and the
  // advice are hidden and the title and saved fingerprint stand alone. The return below also
  // guards the dereferences of mismatch.
  const bool seen = device.mismatch.has_value();
  seen_->setVisible(seen);
  advice_->setVisible(seen);
  if (!seen) return;
  seen_->setFingerprint(device.mismatch->fingerprint);
  // An absent knownDevice counts as false, so the user is then told to compare and gets the text
  // with the device's name.
  const bool known = device.mismatch->knownDevice.value_or(false);
  advice_->setPlain(known ? L10n::macMismatchKnown() : L10n::macMismatchCompare(name));
}

void IdentityChangedBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Inset by half a pixel so that the one-pixel edge, centred on the path, is not cut off at the
  // widget's border.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  QColor ink = bannerRed;
  ink.setAlphaF(0.08);
  painter.fillPath(shape, ink);
  // The same red serves twice, at 8% for the fill and at 35% for the edge. The painter has no
  // brush set, so drawPath() adds the outline alone and does not cover the fill.
  ink.setAlphaF(0.35);
  painter.setPen(QPen(ink, 1));
  painter.drawPath(shape);
}

}  // namespace marn::ui::main

/*
 * Builds the row's widgets once and afterwards refills them: setEntry() copies the transfer, then
 * sets texts, visibility and the child widgets from it. The buttons read that stored copy when
 * clicked, so they act on the entry last set, and setEntry() has to run before the row is of use.
 * The one part that is rebuilt is a text message's box with its actions. paintEvent() draws the
 * rounded card behind it all.
 */
#include "app/ui/main/history_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/model/app_model.h"
#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "app/ui/base/context.h"
#include "app/ui/base/flow_layout.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/wrapping_label.h"
#include "app/ui/main/history_actions.h"
#include "app/ui/widgets/received_actions.h"
#include "app/ui/widgets/text_actions.h"
#include "app/ui/widgets/text_roles.h"
#include "app/ui/widgets/transfer_detail_text.h"
#include "app/ui/widgets/transfer_thumb.h"

namespace marn::ui::main {

namespace {

using kit::strings::L10n;

constexpr int kTextBoxHeight = 84;

base::PlainLabel* secondaryLine(QWidget* parent, widgets::TextRole size) {
  auto* label = new base::PlainLabel(parent);
  widgets::setTextRole(*label, size);
  widgets::setTextRole(*label, widgets::TextRole::secondary);
  return label;
}

}  // namespace

HistoryRowView::HistoryRowView(base::Context& context, QWidget* parent) : QFrame(parent), context_(context) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  thumb_ = new widgets::TransferThumb(context.model(), thumbSide, this);
  row->addWidget(thumb_, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  row->addLayout(column, 1);

  auto* titleLine = new QHBoxLayout;
  titleLine->setSpacing(6);
  title_ = new base::PlainLabel(this);
  QFont medium = title_->font();
  medium.setWeight(QFont::Medium);
  title_->setFont(medium);
  titleLine->addWidget(title_, 1);
  guest_ = new widgets::GuestBadge(this);
  titleLine->addWidget(guest_);
  column->addLayout(titleLine);
  direction_ = secondaryLine(this, widgets::TextRole::callout);
  column->addWidget(direction_);
  detail_ = secondaryLine(this, widgets::TextRole::caption);
  column->addWidget(detail_);

  textSlot_ = new QWidget(this);
  auto* textColumn = new QVBoxLayout(textSlot_);
  textColumn->setContentsMargins(0, 0, 0, 0);
  textColumn->setSpacing(6);
  column->addWidget(textSlot_);

  outcome_ = new base::WrappingLabel(this);
  widgets::setTextRole(*outcome_, widgets::TextRole::callout);
  column->addWidget(outcome_);

  // The buttons go onto a second line in a narrow window.
  auto* buttons = new base::FlowLayout;
  buttons->setContentsMargins(0, 2, 0, 0);
  received_ = new widgets::ReceivedActions(context, this);
  buttons->addWidget(received_);
  retry_ = new QPushButton(QString::fromStdString(L10n::transferRetry()), this);
  buttons->addWidget(retry_);
  remove_ = new QPushButton(QString::fromStdString(L10n::historyRemove()), this);
  buttons->addWidget(remove_);
  column->addLayout(buttons);

  connect(retry_, &QPushButton::clicked, this, [this] { startRetryFromHistory(context_, transfer_); });
  // window() is evaluated at the click, so the alert gets the window the row is in by then.
  connect(remove_, &QPushButton::clicked, this, [this] { askRemoveFromHistory(context_, transfer_, window()); });
}

void HistoryRowView::setEntry(const kit::model::HistoryRow& entry) {
  const kit::model::AppModel& model = context_.model();
  const kit::protocol::TransferInfo& t = entry.transfer;
  transfer_ = t;
  thumb_->setTransfer(t);
  // A text message is titled by its kind; its content, if there is any, goes into the box below.
  title_->setPlain(t.isText() ? widgets::kindText(t, entry.names) : entry.title, base::Shown::safe);
  guest_->setVisible(t.guest == true);
  // The name is isolated: the date after it reads as a date, whatever letters the name has.
  std::string direction = kit::strings::Texts::direction(t);
  // Without a date the line ends after the direction, with no separator left hanging.
  if (const std::optional<std::string> date = kit::strings::Texts::date(entry.date())) direction += " \u00b7 " + *date;
  direction_->setPlain(direction);
  detail_->setPlain(widgets::detailText(t, entry.names));
  // A text transfer whose content is absent shows no box. The dereferences of t.text below rely on
  // this check.
  const bool textBox = t.isText() && t.text.has_value();
  textSlot_->setVisible(textBox);
  // An unset shownText_ differs from any pair, so the first text builds the box. Later calls with
  // the same text and sender keep the widgets, and with them what the user has scrolled or
  // selected. Hiding the slot leaves shownText_ as it is, so the same text coming back needs no
  // rebuild.
  if (textBox && shownText_ != std::pair(*t.text, t.deviceName)) {
    shownText_ = std::pair(*t.text, t.deviceName);
    // Deleting a direct child takes its own children along and also removes it from the slot's
    // layout, which itself stays for the new parts.
    for (QWidget* old : textSlot_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete old;
    for (QWidget* part : std::initializer_list<QWidget*>{new widgets::PlainTextBox(*t.text, kTextBoxHeight, textSlot_),
                                                        new widgets::TextActions(*t.text, t.deviceName, false, textSlot_)}) {
      textSlot_->layout()->addWidget(part);
      // A widget created under a parent that is already visible starts hidden, so it is shown
      // explicitly.
      part->show();
    }
  }
  outcome_->setPlain(model.stateText(t));
  // A completed transfer's outcome is dimmed; any other state keeps the full text colour.
  outcome_->setForegroundRole(t.kind() == kit::protocol::TransferState::completed ? QPalette::PlaceholderText
                                                                         : QPalette::WindowText);
  received_->setTransfer(t);
  retry_->setVisible(model.canRetryFromHistory(t));
}

void HistoryRowView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor primary = palette().color(QPalette::WindowText);
  QPainterPath shape;
  // The pen is one pixel wide and centred on the path, so the path sits half a pixel inside: for a
  // width of 100 it runs from 0.5 to 99.5 and the stroke covers 0 to 100, with nothing clipped.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  // Alpha 10 of 255 is about 4%, and 20 for the edge about 8%. Taken from the text colour, the
  // tint suits a light and a dark palette.
  painter.fillPath(shape, QColor(primary.red(), primary.green(), primary.blue(), 10));
  painter.strokePath(shape, QPen(QColor(primary.red(), primary.green(), primary.blue(), 20), 1));
}

}  // namespace marn::ui::main

/*
 * Draws one transfer or a group of them as a framed card. show() is the way in: it builds the
 * widgets when the card switches between single and group, then showSingle() or showGroup() fills
 * them, reusing what is there so that frequent progress updates stay cheap. In a group, each
 * transfer has a line kept by its id. Apart from any one card, prepare() spreads the first card's
 * loading over turns of the event loop, and paintEvent() draws the frame from a pixmap shared
 * through the cache.
 */
#include "app/ui/main/transfer_card.h"

#include <functional>
#include <vector>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <qdrawutil.h>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/context.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/main/transfer_buttons.h"
#include "app/ui/main/transfer_card_texts.h"
#include "app/ui/main/transfer_operations.h"
#include "app/ui/main/transfer_state_lines.h"
#include "app/ui/widgets/received_actions.h"
#include "app/ui/widgets/text_actions.h"
#include "app/ui/widgets/transfer_detail_text.h"
#include "app/ui/widgets/transfer_icon.h"
#include "app/ui/widgets/transfer_thumb.h"

namespace marn::ui::main {

namespace {

// Used for the card's picture and for the early icon load, which helps only if both ask for the
// same size.
constexpr int kCardIconSide = 32;

// The card's fonts, each a share of the page's font in a weight.
struct CardFont {
  // A factor on the page font's point size: on a page at 10 points, 0.85 gives 8.5.
  double scale;
  QFont::Weight weight = QFont::Normal;
};
constexpr CardFont kTitleFont{1.0, QFont::Medium};
constexpr CardFont kDeviceFont{0.92};
constexpr CardFont kBadgeFont{0.8, QFont::DemiBold};
// Also the state lines' captions.
constexpr CardFont kDetailFont{0.85};
constexpr CardFont kMemberFont{0.92, QFont::Medium};

QFont cardFont(const QWidget& widget, CardFont shape) {
  QFont font = widget.font();
  font.setPointSizeF(font.pointSizeF() * shape.scale);
  font.setWeight(shape.weight);
  return font;
}

// What the process's first card would load while it is shown, one part a turn of the event
// loop: the file-type database and the theme's icons (a card's picture), then each of the
// card's fonts, measured and drawn. Together they made the process's first card a draw of
// about 20 ms (the card alone, before its layout and paint); the parts are a few ms each.
std::vector<std::function<void(const QWidget&)>> cardLoads() {
  std::vector<std::function<void(const QWidget&)>> loads;
  // The pixmap is thrown away; the point is what gets loaded on the way to it.
  loads.emplace_back([](const QWidget& page) {
    (void)widgets::transferIconImage({}, 1).pixmap(QSize(kCardIconSide, kCardIconSide), page.devicePixelRatioF());
  });
  // A new font for the card belongs in this list too, or its loading falls on the first card that
  // uses it.
  for (const CardFont shape : {kTitleFont, kDeviceFont, kBadgeFont, kDetailFont, kMemberFont}) {
    loads.emplace_back([shape](const QWidget& page) {
      const QFont font = cardFont(page, shape);
      const QString sample = QStringLiteral("Ag 0123456789 %");
      // The sample is drawn into an image of just its measured size that nobody sees.
      QImage image(QFontMetrics(font).size(0, sample), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      QPainter painter(&image);
      painter.setFont(font);
      painter.drawText(image.rect(), 0, sample);
    });
  }
  return loads;
}

// How many of the loads ran, in this process.
std::size_t cardLoadsDone = 0;

// Runs one load and queues itself for the next: one for the icon and five for the fonts, six in
// all. The counter is shared by the whole process, so a second page goes on where the first
// stopped, and once all are done a call returns at once.
void loadNextForCards(QPointer<QWidget> page) {
  static const std::vector<std::function<void(const QWidget&)>> loads = cardLoads();
  if (!page || cardLoadsDone == loads.size()) return;
  // The counter has moved on before the load's body runs, so a load is not started twice.
  loads[cardLoadsDone++](*page);
  // A zero timer lets the event loop handle pending events between two loads. The page is the
  // timer's context object, so the call is dropped if the page is destroyed first.
  QTimer::singleShot(0, page, [page] { loadNextForCards(page); });
}

constexpr int kFrameRadius = 8;
// A corner of the frame, with its edge: the rest of it is the same line and fill stretched.
constexpr int kFrameCorner = kFrameRadius + 1;

// The rounded frame drawn once at the smallest size that holds its corners, for each look and
// pixel ratio: every card draws it in nine pieces instead of an antialiased path per draw.
QPixmap framePatch(const QColor& fill, const QColor& edge, qreal ratio) {
  // Both colours and the pixel ratio are in the key, so a change of palette or a move to another
  // screen gets a patch of its own and not a stale one.
  const QString key = QStringLiteral("marn-card-frame-%1-%2-%3").arg(fill.rgba()).arg(edge.rgba()).arg(ratio);
  QPixmap patch;
  if (QPixmapCache::find(key, &patch)) return patch;
  // Two corners of 9 and one pixel between them make 19; that middle pixel is what gets stretched.
  const int side = 2 * kFrameCorner + 1;
  patch = QPixmap(QSize(side, side) * ratio);
  // Set before painting, so the drawing below uses logical units: at a ratio of 2 the pixmap has
  // 38 by 38 pixels but is still painted as 19 by 19.
  patch.setDevicePixelRatio(ratio);
  patch.fill(Qt::transparent);
  QPainter painter(&patch);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(edge, 1));
  painter.setBrush(fill);
  // The pen is centred on the path. Moving the path in by half a pixel puts the one-pixel line
  // wholly inside the patch, on its outermost pixels.
  painter.drawRoundedRect(QRectF(0, 0, side, side).adjusted(0.5, 0.5, -0.5, -0.5), kFrameRadius, kFrameRadius);
  // The painter has to let go of the pixmap before it is shared with the cache and the caller.
  painter.end();
  QPixmapCache::insert(key, patch);
  return patch;
}

}  // namespace

// Returns without loading anything itself; the first load waits for the event loop. The guarded
// pointer and the context object both cover a page that is gone by then.
void TransferCard::prepare(QWidget& page) {
  QTimer::singleShot(0, &page, [page = QPointer<QWidget>(&page)] { loadNextForCards(page); });
}

TransferCard::TransferCard(base::Context& context, QWidget* parent) : QFrame(parent), context_(context) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 12, 12, 12);
  setAttribute(Qt::WA_StyledBackground, false);
}

void TransferCard::paintEvent(QPaintEvent*) {
  // Fill and edge are the theme's text colour at 4 and 8 percent, so the frame shows on light and
  // dark backgrounds alike.
  QColor fill = palette().color(QPalette::WindowText);
  QColor edge = fill;
  fill.setAlphaF(0.04);
  edge.setAlphaF(0.08);
  QPainter painter(this);
  // The margins must equal the patch's corner size; smaller ones would stretch part of the curve.
  qDrawBorderPixmap(&painter, rect(), QMargins(kFrameCorner, kFrameCorner, kFrameCorner, kFrameCorner),
                    framePatch(fill, edge, devicePixelRatioF()));
}

void TransferCard::show(const kit::model::TransferGroup& row) {
  // Kept for the cancel-all button, whose handler reads the transfers when it is clicked.
  row_ = row;
  const bool group = row.isGroup();
  // The same kind of card keeps its widgets, and with them the focus; only their contents are
  // renewed.
  if (group_ != group) build(group);
  if (group) {
    showGroup(row);
  } else {
    showSingle(row.first());
  }
}

// Replaces the card's whole content with the widgets for one kind. Members that belong to the
// other kind stay null, so showSingle() and showGroup() may each use only what their own branch
// made.
void TransferCard::build(bool group) {
  group_ = group;
  // Takes all child widgets and layouts with it, which is why the pointers into it are cleared
  // below. title_ is not among them because both kinds set it again further down.
  delete content_;
  memberLines_.clear();
  cancelAll_ = nullptr;
  members_ = nullptr;
  guest_ = nullptr;
  deviceLine_ = detail_ = nullptr;
  states_ = nullptr;
  buttons_ = nullptr;
  icon_ = nullptr;
  // The new label has no picture yet. With the old key left in place, showIcon() would take the
  // same icon for already drawn and leave the label empty. textShown_ is reset below for the same
  // reason.
  iconKey_.reset();
  thumb_ = nullptr;
  textActions_ = receivedRow_ = nullptr;
  received_ = nullptr;
  textShown_.reset();

  content_ = new QWidget(this);
  layout()->addWidget(content_);
  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(12);
  if (group) {
    icon_ = new QLabel(content_);
    icon_->setFixedSize(kCardIconSide, kCardIconSide);
    top->addWidget(icon_, 0, Qt::AlignTop);
  } else {
    thumb_ = new widgets::TransferThumb(context_.model(), kCardIconSide, content_);
    top->addWidget(thumb_, 0, Qt::AlignTop);
  }
  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(6);
  title_ = new base::PlainLabel(content_);
  title_->setFont(cardFont(*this, kTitleFont));
  titleRow->addWidget(title_, 1);
  column->addLayout(titleRow);
  deviceLine_ = new base::PlainLabel(content_);
  deviceLine_->setFont(cardFont(*this, kDeviceFont));
  deviceLine_->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(deviceLine_);
  top->addLayout(column, 1);

  auto* body = new QVBoxLayout(content_);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(8);
  body->addLayout(top);

  if (!group) {
    guest_ = new QLabel(QString::fromStdString(kit::strings::L10n::guestBadge()), content_);
    guest_->setFont(cardFont(*this, kBadgeFont));
    titleRow->addWidget(guest_);
    detail_ = new base::PlainLabel(content_);
    detail_->setFont(cardFont(*this, kDetailFont));
    detail_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(detail_);
    states_ = new TransferStateLines(context_.model(), 3, content_);
    column->addWidget(states_);
    buildActions(column);
    top->addSpacing(8);
    buttons_ = new TransferButtons(context_, content_);
    top->addWidget(buttons_, 0, Qt::AlignTop);
    return;
  }
  cancelAll_ = new QPushButton(QString::fromStdString(kit::strings::L10n::transferCancelAll()), content_);
  top->addSpacing(8);
  top->addWidget(cancelAll_, 0, Qt::AlignTop);
  connect(cancelAll_, &QPushButton::clicked, this,
          [this] { startCancelForAllDevices(context_.model(), row_.transfers); });
  members_ = new QVBoxLayout;
  // The left margin of 44 is the icon's 32 plus the spacing of 12, so member lines start under the
  // title.
  members_->setContentsMargins(44, 0, 0, 0);
  members_->setSpacing(0);
  body->addLayout(members_);
}

// Needs the widgets of build(false). Visibility is set both ways on each call, since the card may
// have shown another transfer or state before.
void TransferCard::showSingle(const kit::protocol::TransferInfo& t) {
  const kit::model::AppModel& model = context_.model();
  thumb_->setTransfer(t);
  title_->setPlain(model.title(t), base::Shown::safe);
  guest_->setVisible(t.guest == true);
  deviceLine_->setPlain(deviceLine(t, model.delivered(t)));
  detail_->setVisible(showsDetail(t));
  // The text is left alone while the line is hidden; it is set again by the call that shows it.
  if (showsDetail(t)) detail_->setPlain(widgets::detailText(t, model.names(t)));
  states_->show(t);
  showActions(t);
  buttons_->show(t);
}

// Both rows start hidden and wait for showActions(). Each has a holder widget, so that hiding it
// takes its margins out of the card too.
void TransferCard::buildActions(QVBoxLayout* column) {
  textActions_ = new QWidget(content_);
  auto* texts = new QVBoxLayout(textActions_);
  texts->setContentsMargins(0, 0, 0, 0);
  textActions_->hide();
  column->addWidget(textActions_);
  receivedRow_ = new QWidget(content_);
  auto* row = new QHBoxLayout(receivedRow_);
  row->setContentsMargins(0, 2, 0, 0);
  received_ = new widgets::ReceivedActions(context_, receivedRow_);
  row->addWidget(received_);
  row->addStretch(1);
  receivedRow_->hide();
  column->addWidget(receivedRow_);
}

void TransferCard::showActions(const kit::protocol::TransferInfo& t) {
  const bool text = showsTextActions(t);
  textActions_->setVisible(text);
  // Built again only for another text: the buttons keep their focus while progress redraws.
  if (text && textShown_ != std::pair(*t.text, t.deviceName)) {
    textShown_ = std::pair(*t.text, t.deviceName);
    // There is at most one such child. On the first build none is found, and deleting null does
    // nothing.
    delete textActions_->findChild<widgets::TextActions*>(QString(), Qt::FindDirectChildrenOnly);
    textActions_->layout()->addWidget(new widgets::TextActions(*t.text, t.deviceName, false, textActions_));
  }
  // The saved items are looked up on every redraw: one moved away meanwhile leaves the list.
  const bool received = showsReceivedActions(t);
  // The transfer is set first because the row's visibility depends on what that leaves shown.
  // isHidden() reads the widget's own flag; isVisible() would also be false while the row around
  // it is hidden, and the row could then never come back.
  if (received) received_->setTransfer(t);
  receivedRow_->setVisible(received && !received_->isHidden());
}

void TransferCard::showIcon(const QIcon& icon) {
  // The same icon again (the kept ones keep their key) is not drawn again.
  if (iconKey_ == icon.cacheKey()) return;
  iconKey_ = icon.cacheKey();
  icon_->setPixmap(icon.pixmap(kCardIconSide, kCardIconSide));
}

// Makes an empty line for one transfer of a group; showGroup() fills it and places it. A Member
// holds plain pointers to widgets owned through content_, so copying one copies no widgets.
TransferCard::Member TransferCard::makeMember() {
  Member m;
  m.line = new QWidget(content_);
  auto* row = new QHBoxLayout(m.line);
  row->setContentsMargins(0, 6, 0, 6);
  row->setSpacing(10);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  m.name = new base::PlainLabel(m.line);
  m.name->setFont(cardFont(*this, kMemberFont));
  column->addWidget(m.name);
  m.states = new TransferStateLines(context_.model(), 2, m.line);
  column->addWidget(m.states);
  row->addLayout(column, 1);
  row->addSpacing(8);
  m.buttons = new TransferButtons(context_, m.line);
  row->addWidget(m.buttons, 0, Qt::AlignTop);
  return m;
}

void TransferCard::showGroup(const kit::model::TransferGroup& row) {
  const kit::model::AppModel& model = context_.model();
  const kit::protocol::TransferInfo& first = row.first();
  // Picture, title and the delivered state in the summary come from the group's first transfer,
  // which stands for all of them.
  showIcon(widgets::transferIconImage(model.names(first), first.entryCount));
  title_->setPlain(model.title(first), base::Shown::safe);
  deviceLine_->setPlain(groupSummary(row.transfers, model.delivered(first)));
  cancelAll_->setVisible(showsCancelAll(row.transfers));

  // Lines still in use move from memberLines_ to this map, and what stays behind belongs to
  // transfers that left. Going from A, B, C to A, C, D reuses A and C, makes D, and deletes B at
  // the end.
  std::map<std::string, Member> kept;
  while (QLayoutItem* item = members_->takeAt(0)) {
    // Only dividers are deleted here, known by their object name. The member lines just leave the
    // layout and are added back below in the row's present order.
    if (item->widget() && item->widget()->objectName() == QLatin1String("divider")) delete item->widget();
    delete item;
  }
  for (const kit::protocol::TransferInfo& t : row.transfers) {
    auto found = memberLines_.find(t.transferId);
    // The entry is copied before it is erased on the next line, which would invalidate the
    // iterator.
    Member m = found != memberLines_.end() ? found->second : makeMember();
    if (found != memberLines_.end()) memberLines_.erase(found);
    // No divider comes before the first line, so three transfers get two dividers.
    if (!kept.empty()) {
      auto* divider = new QFrame(content_);
      divider->setObjectName(QStringLiteral("divider"));
      divider->setFrameShape(QFrame::HLine);
      divider->setFrameShadow(QFrame::Plain);
      divider->setForegroundRole(QPalette::Mid);
      members_->addWidget(divider);
    }
    members_->addWidget(m.line);
    m.name->setPlain(t.deviceName, base::Shown::safe);
    m.states->show(t);
    m.buttons->show(t);
    // Lines are found again by this id, so the transfers of a group need distinct ids.
    kept.emplace(t.transferId, m);
  }
  // Deleting the line widget takes its name, state lines and buttons with it. It has to wait until
  // the loop has claimed every line still in use.
  for (auto& [id, gone] : memberLines_) delete gone.line;
  memberLines_ = std::move(kept);
}

}  // namespace marn::ui::main

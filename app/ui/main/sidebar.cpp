/*
 * Shows a fixed table of section rows in a list and keeps it in step with the model's section and
 * list counts. The constructor makes one item per table row; draw() and picked() build the table
 * again and match item to row by index, so all three depend on the same order. A click runs
 * picked(), which writes the model's section, while draw() reads the section and the counts and
 * puts them on the items. The delegate paints from the item data set by the constructor and
 * draw().
 */
#include "app/ui/main/sidebar.h"

#include <QApplication>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/icons.h"
#include "app/ui/main/transfer_list_text.h"

namespace marn::ui::main {

namespace {

// Pixels a nested row moves right. The item keeps this under Qt::UserRole itself, so the badge
// roles start one above it.
constexpr int sidebarIndent = 14;
// Item data: the count badge's text, and whether it is drawn red.
constexpr int badgeRole = Qt::UserRole + 1;
constexpr int alarmRole = Qt::UserRole + 2;

// The rows in order, each with the section it selects.
struct SidebarRow {
  kit::model::SidebarItem item;
  // The icon's name, as base::symbolIcon() takes it.
  const char* symbol;
  bool indented;
};

// Devices and Transfers come first, then the lists in the order of allTransferLists, then History.
// With four lists the indexes run from 0 to 6. The order must not depend on anything that changes
// while the sidebar lives, because items are found again by index.
std::vector<SidebarRow> sidebarRows() {
  std::vector<SidebarRow> rows{{{kit::model::SidebarItem::Devices{}}, "laptopcomputer", false},
                               {{kit::model::SidebarItem::Transfers{}}, "arrow.left.arrow.right", false}};
  for (kit::protocol::TransferList list : allTransferLists) {
    // The warning triangle is the fallback for a list none of the three tests names.
    const char* symbol = list == kit::protocol::TransferList::active     ? "arrow.up.arrow.down"
                         : list == kit::protocol::TransferList::queued    ? "clock"
                         : list == kit::protocol::TransferList::completed ? "checkmark.circle"
                                                                : "exclamationmark.triangle";
    rows.push_back({{list}, symbol, true});
  }
  rows.push_back({{kit::model::SidebarItem::History{}}, "clock.arrow.circlepath", true});
  return rows;
}

// History is what remains after three tests, so a new kind of item needs a test of its own here or
// it is titled as history.
std::string rowTitle(const kit::model::SidebarItem& item) {
  if (std::holds_alternative<kit::model::SidebarItem::Devices>(item.value)) return kit::strings::L10n::navDevices();
  if (std::holds_alternative<kit::model::SidebarItem::Transfers>(item.value)) return kit::strings::L10n::navTransfers();
  if (const auto* list = std::get_if<kit::protocol::TransferList>(&item.value)) return listTitle(*list);
  return kit::strings::L10n::historyTitle();
}

// Draws each row as usual, with its count at the trailing edge. The selection covers the
// whole row, its indent and its count included.
class BadgeDelegate final : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Works in three layers: the item panel over the full row, the ordinary icon and text in a
  // narrowed rectangle, then the badge in the strip left free.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QString badge = index.data(badgeRole).toString();
    QStyleOptionViewItem whole = option;
    // Fills in the item's own data, which the style needs to draw the panel for this row.
    initStyleOption(&whole, index);
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &whole, painter, view);
    QStyleOptionViewItem room = option;
    // A focus frame drawn by the base class would outline the narrowed rectangle and not the row.
    room.state &= ~QStyle::State_HasFocus;
    QFont caption = option.font;
    // One point smaller than the row's text, but at least 7: 9 gives 8, and 7.5 gives 7. A font
    // sized in pixels reports -1 points and also ends at 7.
    caption.setPointSizeF(std::max(7.0, caption.pointSizeF() - 1.0));
    const QFontMetrics metrics(caption);
    // The 10 extra pixels are padding. A count 14 wide reserves 24; the text box below is 24 - 6 =
    // 18 wide, so about 4 pixels stay free before the count and 6 after it. An empty badge
    // reserves nothing, and the title gets the full width.
    const int badgeWidth = badge.isEmpty() ? 0 : metrics.horizontalAdvance(badge) + 10;
    room.rect.setRight(room.rect.right() - badgeWidth);
    // A row without the indent role yields an invalid variant, which converts to 0.
    room.rect.setLeft(room.rect.left() + index.data(Qt::UserRole).toInt());
    QStyledItemDelegate::paint(painter, room, index);
    if (badge.isEmpty()) return;
    painter->save();
    painter->setFont(caption);
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    QColor colour = option.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText);
    // Selection wins over the alarm: on the highlight the count takes the highlighted text colour,
    // not red.
    if (index.data(alarmRole).toBool() && !selected) colour = QColor(220, 53, 69);
    painter->setPen(colour);
    const QRect where(option.rect.right() - badgeWidth, option.rect.top(), badgeWidth - 6, option.rect.height());
    painter->drawText(where, Qt::AlignRight | Qt::AlignVCenter, badge);
    painter->restore();
  }
};

}  // namespace

// Includes the settings button's text, which is no row of the table. Icons, indent and badges are
// not accounted for here.
std::vector<std::string> Sidebar::titles() {
  std::vector<std::string> texts{kit::strings::L10n::navDevices(), kit::strings::L10n::navTransfers(), kit::strings::L10n::navSettings(),
                                 kit::strings::L10n::historyTitle()};
  for (kit::protocol::TransferList list : allTransferLists) texts.push_back(listTitle(list));
  return texts;
}

Sidebar::Sidebar(base::Context& context, QWidget* parent)
    : QWidget(parent), context_(context), list_(new QListWidget(this)),
      settings_(new QPushButton(base::symbolIcon("gearshape"), QString::fromStdString(kit::strings::L10n::navSettings()), this)),
      redraw_([this] { draw(); }) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // A view does not take ownership of its delegate; the parent given here is what frees it.
  list_->setItemDelegate(new BadgeDelegate(list_));
  list_->setAccessibleName(QString::fromStdString(kit::strings::L10n::navDevices()) + QStringLiteral(", ") +
                           QString::fromStdString(kit::strings::L10n::navTransfers()));
  list_->setIconSize(QSize(16, 16));
  for (const SidebarRow& row : sidebarRows()) {
    // Passing list_ appends the item at once, so its index equals the row's place in the table.
    auto* item = new QListWidgetItem(base::symbolIcon(row.symbol), QString::fromStdString(rowTitle(row.item)), list_);
    item->setSizeHint(QSize(0, 28));
    if (row.indented) item->setData(Qt::UserRole, sidebarIndent);
  }
  stack->addWidget(list_, 1);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  stack->addWidget(divider);
  settings_->setFlat(true);
  settings_->setStyleSheet(QStringLiteral("text-align: left; padding: 10px 18px;"));
  stack->addWidget(settings_);

  connect(list_, &QListWidget::itemSelectionChanged, this, &Sidebar::picked);
  connect(settings_, &QPushButton::clicked, this, [this] { context_.settings().show(); });
  // Comes last because draw() looks up items that must exist by then.
  redraw_.now();
}

// Writes the counts and the selection onto the existing items; it adds and removes none.
void Sidebar::draw() {
  const kit::model::AppModel& model = context_.model();
  const kit::model::SidebarItem section = model.section.get();
  const std::vector<SidebarRow> rows = sidebarRows();
  // Selecting items in the loop would emit itemSelectionChanged and run picked(), which would
  // write to the model in the middle of a draw.
  const QSignalBlocker quiet(list_);
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    QListWidgetItem* item = list_->item(i);
    const SidebarRow& row = rows[static_cast<std::size_t>(i)];
    const QString title = QString::fromStdString(rowTitle(row.item));
    if (const auto* list = std::get_if<kit::protocol::TransferList>(&row.item.value)) {
      const std::size_t count = model.count(*list);
      // A count of zero becomes an empty string, which the delegate takes as no badge. Other
      // counts follow the locale's digit grouping, such as 1,200 in US English.
      const QString badge = count ? QLocale().toString(static_cast<qlonglong>(count))
                                  : QString();
      item->setData(badgeRole, badge);
      item->setData(alarmRole, *list == kit::protocol::TransferList::attention);
      item->setData(Qt::AccessibleTextRole, title);
      item->setData(Qt::AccessibleDescriptionRole, badge.isEmpty() ? QString() : title + QStringLiteral(": ") + badge);
    }
    item->setSelected(row.item == section);
    // Moves the current item as well as the selection, so that the arrow keys continue from the
    // selected row.
    if (row.item == section) list_->setCurrentItem(item);
  }
}

// Turns the user's selection into the model's section. draw() blocks the list's signals, so its
// own selecting does not end up here.
void Sidebar::picked() {
  const QList<QListWidgetItem*> chosen = list_->selectedItems();
  if (chosen.isEmpty()) {
    // A click on empty space: the model's section stays selected.
    redraw_.now();
    return;
  }
  const int row = list_->row(chosen.front());
  const std::vector<SidebarRow> rows = sidebarRows();
  // The table is built afresh, so the index is checked against it before use.
  if (row < 0 || row >= static_cast<int>(rows.size())) return;
  context_.model().section.set(rows[static_cast<std::size_t>(row)].item);
}

}  // namespace marn::ui::main

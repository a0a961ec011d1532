/*
 * Draws the model's devices as one list and ties its selection to the model's selected device.
 * Each redraw turns the model into fresh entries, compares them by id with those drawn last, and
 * either rebuilds the list or refills only the changed items. Selection runs both ways: a click
 * writes the id to the model, and a redraw sets the model's choice on the list, with a flag that
 * keeps the second from setting off the first. Menus, drops and pair buttons hand their work on.
 */
#include "app/ui/main/device_list.h"

#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "app/kit/model/list_change.h"
#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/texts.h"
#include "app/ui/base/context.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/status_mark.h"
#include "app/ui/base/style.h"
#include "app/ui/main/device_actions.h"
#include "app/ui/main/device_detail_rules.h"
#include "app/ui/main/device_operations.h"
#include "app/ui/widgets/dropped_paths.h"
#include "app/ui/widgets/send_panel.h"
#include "app/ui/widgets/text_roles.h"

namespace marn::ui::main {

using kit::strings::L10n;
using Kind = DeviceList::Entry::Kind;

namespace {

// Each item carries its entry's id under this role: itemFor finds items by it, chosen and the
// context menu read it back, and recolour knows headers by its prefix.
constexpr int entryIdRole = Qt::UserRole + 1;

QString listText(const std::string& text) { return QString::fromStdString(text); }

// Rows are as wide as the list and never wider: a long name is elided where the row ends,
// and the list never scrolls sideways.
class DeviceListWidthDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // A width of 1 keeps a long name from widening the contents; the height is the default one,
    // which follows an item's own size hint when it has one.
    return {1, QStyledItemDelegate::sizeHint(option, index).height()};
  }
};

// The row of one trusted device: its system, name, how it is reached, and what waits for it.
QWidget* trustedDeviceRow(const DeviceList::Entry& entry) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(6, 2, 6, 2);
  line->setSpacing(8);
  auto* symbol = new QLabel(row);
  symbol->setFixedWidth(22);
  symbol->setPixmap(base::symbolIcon(kit::strings::Texts::symbol(entry.device.os)).pixmap(20, 20));
  line->addWidget(symbol);
  auto* text = new QVBoxLayout;
  text->setSpacing(1);
  text->addWidget(new base::PlainLabel(entry.device.name(), base::Shown::safe, row));
  auto* state = new QHBoxLayout;
  state->setSpacing(4);
  auto* mark = new base::StatusMark(row);
  mark->setConnection(entry.connection);
  state->addWidget(mark);
  const DeviceState shown = deviceState(entry.connection, entry.refused);
  auto* status = base::plainTextLabel(listText(shown.title.value_or(L10n::deviceTrusted())), row);
  widgets::setTextRole(*status, widgets::TextRole::caption);
  widgets::setTextRole(*status, widgets::TextRole::secondary);
  state->addWidget(status);
  state->addStretch(1);
  text->addLayout(state);
  line->addLayout(text, 1);
  line->addSpacing(4);
  if (entry.waiting >= 1) {
    auto* badge = new QLabel(QLocale().toString(static_cast<qlonglong>(entry.waiting)), row);
    widgets::setTextRole(*badge, widgets::TextRole::caption);
    QFont bold = badge->font();
    bold.setWeight(QFont::DemiBold);
    badge->setFont(bold);
    QColor fill = base::app_style::accent();
    fill.setAlphaF(0.24);
    // HexArgb keeps the 0.24 opacity in the style sheet; the default form of the name would drop
    // it.
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 1px 6px; }")
                             .arg(fill.name(QColor::HexArgb)));
    badge->setAccessibleName(listText(L10n::deviceWaitingCount(entry.waiting)));
    line->addWidget(badge);
  }
  row->setToolTip(shown.help ? listText(*shown.help) : QString());
  return row;
}

}  // namespace

// The first drawing waits for the end of the constructor, when the delegate, the sizing and the
// selection's connection are in place. That connection also fires for changes made in code, which
// is why chosen looks at selecting_.
DeviceList::DeviceList(base::Context& context, QWidget* parent)
    : QListWidget(parent), context_(context), redraw_([this] { refresh(); }) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDropIndicatorShown(false);
  setItemDelegate(new DeviceListWidthDelegate(this));
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextElideMode(Qt::ElideRight);
  // Rows follow the list's width as a scroll bar comes and goes.
  setResizeMode(QListView::Adjust);
  setAccessibleName(listText(L10n::navDevices()));
  connect(this, &QListWidget::itemSelectionChanged, this, [this] {
    recolour();
    chosen();
  });
  redraw_.now();
}

// The order of the pushes is the order on screen. Ids must differ within one result, since refresh
// matches old and new rows by them: headers and nearby computers carry a prefix, paired devices
// their bare id, which is also what selectedDevice holds. With one trusted device, none changed
// and no search for nearby ones, four entries come out: two headers, this computer and the device.
std::vector<DeviceList::Entry> DeviceList::entries() const {
  kit::model::AppModel& model = context_.model();
  std::vector<Entry> out;
  const std::optional<kit::protocol::Status>& status = model.status.get();
  out.push_back({.kind = Kind::header, .id = "header:this", .text = L10n::devicesThisComputer()});
  out.push_back({.kind = Kind::thisComputer, .id = thisComputer, .text = status ? status->deviceName : ""});
  if (const std::vector<kit::protocol::TrustedDevice> changed = model.changedDevices(); !changed.empty()) {
    out.push_back({.kind = Kind::header, .id = "header:attention", .text = L10n::devicesAttention()});
    for (const kit::protocol::TrustedDevice& d : changed) {
      out.push_back({.kind = Kind::changed, .id = d.deviceId, .text = deviceTitle(d), .device = d});
    }
  }
  if (const std::vector<kit::protocol::TrustedDevice> trusted = model.trustedDevices(); !trusted.empty()) {
    out.push_back({.kind = Kind::header, .id = "header:trusted", .text = L10n::devicesTrusted()});
    for (const kit::protocol::TrustedDevice& d : trusted) {
      // Connection, refusal and waiting count are part of the entry, so that a change in one of
      // them makes it unequal and its row is drawn again.
      out.push_back({.kind = Kind::trusted,
                     .id = d.deviceId,
                     .text = d.name(),
                     .device = d,
                     .connection = model.connection(d),
                     .refused = model.refusesThisComputer(d),
                     .waiting = model.waitingCount(d)});
    }
  }
  if (status && status->looksForNearby()) {
    out.push_back({.kind = Kind::header, .id = "header:nearby", .text = L10n::devicesNearby()});
    const std::vector<kit::protocol::NearbyDevice> nearby = model.unpairedNearby();
    if (nearby.empty()) out.push_back({.kind = Kind::nearbyNote, .id = "nearby-note", .text = L10n::emptyNearby()});
    for (const kit::protocol::NearbyDevice& n : nearby) {
      out.push_back({.kind = Kind::nearby, .id = "nearby:" + n.shortId, .text = n.name, .nearby = n});
    }
  }
  return out;
}

// A new, missing or moved id rebuilds the whole list; otherwise only the items whose entries
// changed are filled again. When a trusted device's waiting count goes from 0 to 1, its row alone
// is replaced; when another nearby computer turns up, the rows are all made anew.
void DeviceList::refresh() {
  std::vector<Entry> next = entries();
  const kit::model::ListChange change = kit::model::listChange(shown_, next, [](const Entry& e) -> const std::string& { return e.id; });
  // Clearing and refilling can emit itemSelectionChanged, and chosen must not take that for the
  // user's choice and write it to the model.
  selecting_ = true;
  if (!change.added.empty() || !change.removed.empty() || change.reordered) {
    // Clearing the list loses the scroll position, so it is read before and set again once the
    // rows are back.
    const int scrolled = verticalScrollBar()->value();
    clear();
    for (const Entry& entry : next) {
      // Made with the list as parent, the item is in the list at once, as place needs it to be: a
      // row widget can be set only on an item that the list holds.
      auto* item = new QListWidgetItem(this);
      place(item, entry);
    }
    verticalScrollBar()->setValue(scrolled);
  } else {
    for (const std::string& id : change.updated) {
      const auto at = std::find_if(next.begin(), next.end(), [&](const Entry& e) { return e.id == id; });
      if (QListWidgetItem* item = itemFor(id); item && at != next.end()) place(item, *at);
    }
  }
  shown_ = std::move(next);
  selecting_ = false;
  // A rebuild drops the selection, so it is taken from the model again. recolour comes last
  // because a new row widget does not have the colours of a selected row yet.
  followSelection();
  recolour();
}

void DeviceList::changeEvent(QEvent* event) {
  QListWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) recolour();
}

// The colours that an item keeps are set from the palette shown now, and again when it
// changes between light and dark: the headers' secondary text, and the texts of the rows drawn
// by a widget, which take the selection's text colour while selected (the window's text
// colour would be white on the orange selection in dark).
void DeviceList::recolour() {
  const QPalette shown = palette();
  QColor secondaryOnSelection = shown.color(QPalette::HighlightedText);
  secondaryOnSelection.setAlphaF(0.75f);
  for (int i = 0; i < count(); ++i) {
    QListWidgetItem* it = item(i);
    if (it->data(entryIdRole).toString().startsWith(QStringLiteral("header:"))) {
      it->setForeground(shown.brush(QPalette::PlaceholderText));
    }
    QWidget* row = itemWidget(it);
    if (row == nullptr) continue;
    // An empty palette: every colour from the list's.
    QPalette colours;
    if (it->isSelected()) {
      // A row's labels stand on the list's base: they take its text colour.
      for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text}) {
        colours.setColor(role, shown.color(QPalette::HighlightedText));
      }
      colours.setColor(QPalette::PlaceholderText, secondaryOnSelection);
    }
    row->setPalette(colours);
  }
}

// Fills an item from its entry, whether it is new or was shown before: the old widget, icon, text
// and tooltip go first, so that they do not show through.
void DeviceList::place(QListWidgetItem* item, const Entry& entry) {
  if (QWidget* old = itemWidget(item)) {
    removeItemWidget(item);
    // Deleted later and not at once, in case the refresh came from a click on a button of this
    // very row.
    old->deleteLater();
  }
  item->setData(entryIdRole, listText(entry.id));
  item->setIcon(QIcon());
  item->setText(QString());
  item->setToolTip(QString());
  const Qt::ItemFlags selectable = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  switch (entry.kind) {
    case Kind::header: {
      item->setFlags(Qt::NoItemFlags);
      item->setText(listText(entry.text));
      QFont font = this->font();
      font.setPointSizeF(font.pointSizeF() - 2);
      font.setWeight(QFont::DemiBold);
      item->setFont(font);
      break;
    }
    case Kind::thisComputer:
      item->setFlags(selectable);
      item->setIcon(base::symbolIcon("laptopcomputer"));
      item->setText(base::plainText(entry.text, base::Shown::safe));
      break;
    case Kind::changed:
      // The name is isolated, so that it cannot turn ", identity changed" around.
      item->setFlags(selectable);
      item->setIcon(base::ownSymbolIcon("exclamationmark.triangle.fill"));
      item->setText(listText(entry.text));
      break;
    case Kind::trusted: {
      item->setFlags(selectable);
      QWidget* row = trustedDeviceRow(entry);
      // The row's text for screen readers and for finding it.
      item->setData(Qt::AccessibleTextRole, base::plainText(entry.text, base::Shown::safe));
      // The list sizes a row from its item and not from the widget on it, so the widget's height
      // is passed on here.
      item->setSizeHint(row->sizeHint());
      setItemWidget(item, row);
      break;
    }
    case Kind::nearbyNote: {
      item->setFlags(Qt::NoItemFlags);
      auto* note = base::plainTextLabel(listText(entry.text));
      note->setWordWrap(true);
      note->setContentsMargins(6, 2, 6, 2);
      widgets::setTextRole(*note, widgets::TextRole::caption);
      widgets::setTextRole(*note, widgets::TextRole::secondary);
      item->setData(Qt::AccessibleTextRole, listText(entry.text));
      setItemWidget(item, note);
      fitNote(item);
      break;
    }
    case Kind::nearby: {
      // Enabled without being selectable: a nearby computer is paired by its button and cannot
      // become the selected device from here.
      item->setFlags(Qt::ItemIsEnabled);
      auto* row = new QWidget;
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(6, 2, 6, 2);
      auto* symbol = new QLabel(row);
      symbol->setPixmap(base::symbolIcon("dot.radiowaves.left.and.right").pixmap(16, 16));
      line->addWidget(symbol);
      line->addWidget(new base::PlainLabel(entry.text, base::Shown::safe, row), 1);
      auto* pair = new QPushButton(listText(L10n::devicePair()), row);
      pair->setAccessibleName(listText(L10n::devicePair() + " " + kit::strings::SafeText::isolated(entry.text)));
      line->addWidget(pair);
      // A copy, since a later refresh may replace the entry before the click comes.
      const kit::protocol::NearbyDevice nearby = entry.nearby;
      connect(pair, &QPushButton::clicked, this, [this, nearby] { device_ops::pair(context_.model(), nearby); });
      item->setData(Qt::AccessibleTextRole, base::plainText(entry.text, base::Shown::safe));
      item->setSizeHint(row->sizeHint());
      setItemWidget(item, row);
      break;
    }
  }
}

// Must follow setItemWidget, since the note is found through its item. A note that wraps to two
// lines at the viewport's width gets a row of two lines plus its margins.
void DeviceList::fitNote(QListWidgetItem* item) {
  // The note wraps at the list's width, and its row is as high as its lines.
  if (QWidget* note = itemWidget(item)) item->setSizeHint(QSize(1, note->heightForWidth(viewport()->width())));
}

void DeviceList::resizeEvent(QResizeEvent* event) {
  QListWidget::resizeEvent(event);
  if (QListWidgetItem* note = itemFor("nearby-note")) fitNote(note);
}

// Compares ids only, so it finds headers and the note as well; gives null when no item has the id.
QListWidgetItem* DeviceList::itemFor(const std::string& id) const {
  const QString wanted = listText(id);
  for (int i = 0; i < count(); ++i) {
    if (item(i)->data(entryIdRole).toString() == wanted) return item(i);
  }
  return nullptr;
}

// From the model to the list. An id that has no selectable row clears the selection and leaves the
// model's value as it is. It ends with selecting_ false whatever it was before, so refresh calls
// it only after its own guarded steps.
void DeviceList::followSelection() {
  const std::optional<std::string>& selected = context_.model().selectedDevice.get();
  QListWidgetItem* wanted = selected ? itemFor(*selected) : nullptr;
  if (wanted && !(wanted->flags() & Qt::ItemIsSelectable)) wanted = nullptr;
  selecting_ = true;
  if (wanted) {
    if (!wanted->isSelected()) setCurrentItem(wanted);
  } else {
    clearSelection();
  }
  selecting_ = false;
}

// From the list to the model, for changes made by the user. An empty selection is not passed on,
// so the model keeps its device when the list loses its selection.
void DeviceList::chosen() {
  if (selecting_) return;
  const QList<QListWidgetItem*> selected = selectedItems();
  if (selected.isEmpty()) return;
  context_.model().selectedDevice.set(selected.front()->data(entryIdRole).toString().toStdString());
}

// Works on the entries last drawn. A changed device is listed under its bare id just like a
// trusted one, so the kind is tested too, and a changed row gets no menu. The actions hold a copy
// of the record, because a refresh may replace shown_ while the menu is open.
QMenu* DeviceList::menuFor(const std::string& deviceId) {
  const auto at = std::find_if(shown_.begin(), shown_.end(),
                               [&](const Entry& e) { return e.kind == Kind::trusted && e.id == deviceId; });
  if (at == shown_.end()) return nullptr;
  const kit::protocol::TrustedDevice device = at->device;
  kit::model::AppModel& model = context_.model();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(listText(L10n::sendChooseFiles()), this, [this, device] { widgets::SendPanel::choose(context_, false, kit::model::SendRequest::Origin::devices, device); });
  menu->addAction(listText(L10n::sendChooseFolder()), this, [this, device] { widgets::SendPanel::choose(context_, true, kit::model::SendRequest::Origin::devices, device); });
  menu->addSeparator();
  menu->addAction(listText(L10n::deviceVerify()), this, [&model, id = device.deviceId] {
    model.selectedDevice.set(id);
    DeviceActions::verify().set(id);
  });
  if (model.waitingCount(device) >= 1) {
    menu->addAction(listText(L10n::deviceCancelWaiting()), this, [this, &model, device] {
      DeviceActions::cancelWaiting(device, model, context_.window());
    });
  }
  menu->addAction(listText(L10n::deviceRemove()), this,
                  [this, &model, device] { DeviceActions::remove(device, model, context_.window()); });
  return menu;
}

void DeviceList::contextMenuEvent(QContextMenuEvent* event) {
  QListWidgetItem* at = itemAt(event->pos());
  QMenu* menu = at ? menuFor(at->data(entryIdRole).toString().toStdString()) : nullptr;
  if (menu == nullptr) return;
  menu->popup(event->globalPos());
}

void DeviceList::dragEnterEvent(QDragEnterEvent* event) {
  if (!widgets::droppedPaths(event->mimeData()).empty() && !context_.model().devices.get().empty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

// Qt asks again as the pointer moves, and the base class's answer would depend on the item under
// it, so the test of dragEnterEvent is repeated.
void DeviceList::dragMoveEvent(QDragMoveEvent* event) {
  if (!widgets::droppedPaths(event->mimeData()).empty() && !context_.model().devices.get().empty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

// The row under the pointer plays no part: the whole list is one target, and the model is asked to
// choose devices for the paths. Both conditions are tested again, as the last device may have gone
// during the drag.
void DeviceList::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths = widgets::droppedPaths(event->mimeData());
  if (paths.empty() || context_.model().devices.get().empty()) {
    event->ignore();
    return;
  }
  context_.model().chooseDevices(std::move(paths), kit::model::SendRequest::Origin::devices);
  event->acceptProposedAction();
}

}  // namespace marn::ui::main

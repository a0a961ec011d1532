/*
 * Builds the history page: a title line with the count and the clear button, the filter controls,
 * a note, and a column of entry rows. The model holds the filter and the entries. A control writes
 * its choice through change() into the model's filter, and draw() brings the filter, the counts
 * and the entries back into the widgets, so what is shown comes from the model. placeRows() then
 * updates the list, keeping one row widget per transfer id.
 */
#include "app/ui/main/history_view.h"

#include <map>

#include <QAction>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "app/kit/model/list_change.h"
#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/ui/base/flow_layout.h"
#include "app/ui/base/follow_controls.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/redraw.h"
#include "app/ui/main/history_actions.h"
#include "app/ui/main/history_row.h"
#include "app/ui/main/history_texts.h"
#include "app/ui/widgets/centred_column.h"
#include "app/ui/widgets/text_roles.h"

namespace marn::ui::main {

namespace {

// The magnifying glass at the start of the search field: a picture, not a control (an icon
// action of the field would be a button without a name to a screen reader).
void showSearchSymbol(QLineEdit& field) {
  constexpr int side = 16;
  constexpr int inset = 6;
  auto* glass = new QLabel(&field);
  glass->setObjectName(QStringLiteral("searchSymbol"));
  glass->setPixmap(base::symbolIcon("magnifyingglass").pixmap(side, side));
  // Clicks on the picture go through to the field, which takes the focus as if the picture were
  // not there.
  glass->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* inside = new QHBoxLayout(&field);
  inside->setContentsMargins(inset, 0, 0, 0);
  inside->addWidget(glass, 0, Qt::AlignLeft | Qt::AlignVCenter);
  inside->addStretch(1);
  // Moves the text 16 + 4 = 20 pixels further in, to leave room for the picture.
  field.setTextMargins(side + 4, 0, 0, 0);
}

using kit::strings::HistoryFilter;
using kit::strings::L10n;

constexpr int kColumnWidth = 820;
// The widest a device's name stands in the device menu.
constexpr int kHistoryDeviceNameWidth = 180;

QString text(const std::string& s) { return QString::fromStdString(s); }

// The position of value in the array, which is also its menu index: week in kPeriods gives 2. A
// value that is not in the array gives N, one past the last index, and not -1.
template <typename Enum, std::size_t N>
int indexOf(const std::array<Enum, N>& all, Enum value) {
  return static_cast<int>(std::find(all.begin(), all.end(), value) - all.begin());
}

class HistoryPage : public QWidget {
public:
  // redraw_ is the last member, so it is destroyed before the fields its callback uses.
  HistoryPage(base::Context& context, QWidget* parent)
      : QWidget(parent), context_(context), model_(context.model()), redraw_([this] { draw(); }) {
    setObjectName(QStringLiteral("HistoryView"));
    QWidget* columnWidget = widgets::makeCentredColumn(*this, kColumnWidth);

    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QVBoxLayout;
    header->setContentsMargins(24, 20, 24, 10);
    header->setSpacing(10);
    header->addLayout(titleRow());
    header->addLayout(filterRow());
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    widgets::setTextRole(*note_, widgets::TextRole::caption);
    widgets::setTextRole(*note_, widgets::TextRole::secondary);
    header->addWidget(note_);
    column->addLayout(header);

    rows_ = new QVBoxLayout;
    rows_->setContentsMargins(24, 0, 24, 24);
    rows_->setSpacing(8);
    empty_ = new QLabel(this);
    empty_->setContentsMargins(0, 4, 0, 4);
    widgets::setTextRole(*empty_, widgets::TextRole::secondary);
    rows_->addWidget(empty_);
    column->addLayout(rows_);
    column->addStretch(1);
    // The first draw has to wait until here: draw() uses the labels, the search field, the device
    // menu and the row layout without checking them for null.
    redraw_.now();
  }

private:
  QHBoxLayout* titleRow() {
    auto* row = new QHBoxLayout;
    auto* title = new QLabel(text(L10n::historyTitle()), this);
    widgets::setTextRole(*title, widgets::TextRole::title2);
    row->addWidget(title, 0, Qt::AlignBaseline);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("historyCount"));
    widgets::setTextRole(*count_, widgets::TextRole::secondary);
    row->addWidget(count_, 0, Qt::AlignBaseline);
    row->addStretch(1);
    clear_ = new QPushButton(text(L10n::historyClearConfirm()), this);
    // The click only asks; the history is cleared after the alert is confirmed. window() serves as
    // the alert's parent if the context has no window.
    connect(clear_, &QPushButton::clicked, this, [this] { askClearHistory(context_, window()); });
    row->addWidget(clear_, 0, Qt::AlignBaseline);
    return row;
  }

  // The search field and the five menus go onto further lines in a narrow window; the field
  // takes the spare width of its line.
  base::FlowLayout* filterRow() {
    auto* row = new base::FlowLayout;
    row->setSpacings(8, 8);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(text(L10n::historySearch()));
    search_->setAccessibleName(text(L10n::historySearch()));
    search_->setMinimumWidth(140);
    showSearchSymbol(*search_);
    clearSearch_ = new QToolButton(search_);
    clearSearch_->setIcon(base::symbolIcon("xmark.circle.fill"));
    clearSearch_->setAccessibleName(text(L10n::commonClose()));
    clearSearch_->setAutoRaise(true);
    clearSearch_->setCursor(Qt::ArrowCursor);
    auto* clearAction = new QWidgetAction(search_);
    clearAction->setDefaultWidget(clearSearch_);
    search_->addAction(clearAction, QLineEdit::TrailingPosition);
    // textEdited is emitted for the user's typing and not for setText(), so the text that draw()
    // puts into the field does not come back as another filter change.
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& typed) { change([&](HistoryFilter& f) { f.search = typed.toStdString(); }); });
    // Clears the filter and not the field; the field is emptied when draw() finds that its text
    // differs from the filter.
    connect(clearSearch_, &QToolButton::clicked, this, [this] { change([](HistoryFilter& f) { f.search.clear(); }); });
    search_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(search_);

    device_ = new QComboBox(this);
    device_->setAccessibleName(text(L10n::historyFilterDevice()));
    device_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated comes from a choice by the user, not from setCurrentIndex(), so drawDevices() can
    // select an entry without writing the filter. Index 0 is the entry for all devices and becomes
    // no device at all; the others carry their device id as item data.
    connect(device_, &QComboBox::activated, this, [this](int index) {
      const std::optional<std::string> id =
          index <= 0 ? std::nullopt : std::optional<std::string>(device_->itemData(index).toString().toStdString());
      change([&](HistoryFilter& f) { f.device = id; });
    });
    row->addWidget(device_);
    row->addWidget(picker(L10n::historyFilterDate(), kPeriods, periodTitle, &HistoryFilter::period));
    row->addWidget(picker(L10n::deviceStatus(), kStatuses, statusTitle, &HistoryFilter::status));
    row->addWidget(picker(L10n::historyFilterDirection(), kDirections, directionTitle, &HistoryFilter::direction));
    // The title for all types comes first, so a category stands one place further down in the menu
    // than in HistoryFilter::categories. The two callbacks below have to shift by one in opposite
    // directions.
    std::vector<std::string> types{L10n::historyFilterAllTypes()};
    for (std::string_view c : HistoryFilter::categories) types.push_back(categoryTitle(c));
    row->addWidget(new base::FollowComboBox(
        L10n::historyFilterType(), types,
        [this] {
          const std::optional<std::string>& c = model_.historyFilter.get().category;
          if (!c) return 0;
          const auto& all = HistoryFilter::categories;
          const auto at = std::find(all.begin(), all.end(), *c);
          // The category at position 2 is shown at menu index 3. One that is not in the list gives
          // -1, which selects nothing rather than claiming that all types are shown.
          return at == all.end() ? -1 : static_cast<int>(at - all.begin()) + 1;
        },
        [this](int index) {
          change([&](HistoryFilter& f) {
            // The reverse shift: index 3 gives categories[2], and index 0 removes the category
            // filter. The check also keeps index - 1 from going below zero.
            f.category = index <= 0 ? std::nullopt
                                    : std::optional<std::string>(HistoryFilter::categories[index - 1]);
          });
        },
        this));
    return row;
  }

  // Makes a menu for one enum field of the filter. The member pointer names the field to read and
  // write, so the same code serves period, status and direction. Titles are made in the order of
  // the array, which lets a menu index be used directly as an array index.
  template <typename Enum, std::size_t N>
  base::FollowComboBox* picker(const std::string& name, const std::array<Enum, N>& all, std::string (*title)(Enum),
                         Enum HistoryFilter::*member) {
    std::vector<std::string> titles;
    for (Enum value : all) titles.push_back(title(value));
    // The array and the member pointer are captured by value, as the callbacks outlive this call.
    return new base::FollowComboBox(
        name, titles, [this, all, member] { return indexOf(all, model_.historyFilter.get().*member); },
        [this, all, member](int index) { change([&](HistoryFilter& f) { f.*member = all[index]; }); }, this);
  }

  // One write of the filter; an equal one loads nothing.
  template <typename Edit>
  void change(Edit edit) {
    // The edit is made on a copy of the whole filter, so the other choices are kept and the model
    // receives the finished result in one step.
    HistoryFilter next = model_.historyFilter.get();
    edit(next);
    model_.historyFilter.set(std::move(next));
  }

  void draw() {
    const HistoryFilter& filter = model_.historyFilter.get();
    const std::vector<kit::model::HistoryRow>& entries = model_.history();
    const std::int64_t total = model_.historyCount();
    count_->setText(text(historyCountText(entries.size(), total, filter.isActive())));
    // Depends on the total and not on the rows shown: with a filter that matches nothing, the
    // history can still be cleared.
    clear_->setEnabled(total > 0);
    const QString typed = QString::fromStdString(filter.search);
    // setText() moves the cursor to the end, so it is called only on a difference. While the user
    // types in the middle of a word, the filter already equals the field and the cursor stays.
    if (search_->text() != typed) search_->setText(typed);
    clearSearch_->setVisible(!filter.search.empty());
    drawDevices(filter);
    note_->setText(text(model_.has(kit::protocol::MarnFeature::historyStore) ? L10n::macHistoryNoteKept()
                                                                   : L10n::macHistoryNoteSession()));
    empty_->setVisible(entries.empty());
    // An empty list has two meanings: the filter matches nothing, or there is no history yet.
    empty_->setText(text(filter.isActive() ? L10n::historyNoMatch() : L10n::historyEmpty()));
    placeRows(entries);
  }

  void drawDevices(const HistoryFilter& filter) {
    const std::vector<std::pair<std::string, std::string>> devices = model_.historyDevices();
    // The menu is refilled only when the ids, names or their order changed; a redraw for another
    // reason leaves its items alone.
    if (devices != shownDevices_) {
      const QSignalBlocker quiet(device_);
      device_->clear();
      device_->addItem(text(L10n::historyFilterAllDevices()));
      // A peer's name of any length is shortened to the menu's width; the whole stays its tooltip.
      const QFontMetrics metrics(device_->font());
      for (const auto& [id, name] : devices) {
        const QString shown = base::plainText(kit::strings::SafeText::isolated(name));
        // The id goes in as item data, where both the activated handler and findData() below look
        // for it. The name cannot serve for that: it is shortened, and two devices may share one.
        device_->addItem(metrics.elidedText(shown, Qt::ElideRight, kHistoryDeviceNameWidth),
                         QString::fromStdString(id));
        device_->setItemData(device_->count() - 1, shown, Qt::ToolTipRole);
      }
      shownDevices_ = devices;
    }
    int index = 0;
    if (filter.device) {
      // findData() gives -1 for a device that is no longer in the list. The menu then shows no
      // selection, while the filter keeps the device.
      index = device_->findData(QString::fromStdString(*filter.device));
    }
    const QSignalBlocker quiet(device_);
    device_->setCurrentIndex(index);
  }

  // Rows keep their identity by transfer id: a changed entry updates its row in place.
  void placeRows(const std::vector<kit::model::HistoryRow>& entries) {
    // Compares the entries drawn last time with the new ones by id. A row whose content alone
    // changed is neither added nor removed and is refreshed by setEntry() below.
    const kit::model::ListChange change = kit::model::listChange(shown_, entries, [](const kit::model::HistoryRow& r) { return r.id(); });
    for (const std::string& id : change.removed) {
      // Deleting the widget also takes it out of the layout. The map entry has to go with it, or a
      // later entry with that id would find a dangling pointer.
      delete byId_[id];
      byId_.erase(id);
    }
    for (const kit::model::HistoryRow& entry : entries) {
      // For a new id, operator[] inserts a null pointer; as row is a reference, the assignment
      // below stores the new widget in the map.
      HistoryRowView*& row = byId_[entry.id()];
      if (!row) {
        row = new HistoryRowView(context_, this);
        row->setObjectName(text("history:" + entry.id()));
      }
      row->setEntry(entry);
    }
    // The layout is touched only when the set or order of rows changed. All rows are taken out,
    // which does not delete them, and put back in the order of entries, because the map is sorted
    // by id. empty_ is not taken out and so stays at the top.
    if (!change.added.empty() || change.reordered || !change.removed.empty()) {
      for (const auto& [id, row] : byId_) rows_->removeWidget(row);
      for (const kit::model::HistoryRow& entry : entries) rows_->addWidget(byId_[entry.id()]);
    }
    // The base for the next comparison, so it is replaced only after the rows match the entries.
    shown_ = entries;
  }

  base::Context& context_;
  kit::model::AppModel& model_;
  QLabel* count_ = nullptr;
  QPushButton* clear_ = nullptr;
  QLineEdit* search_ = nullptr;
  QToolButton* clearSearch_ = nullptr;
  QComboBox* device_ = nullptr;
  QLabel* note_ = nullptr;
  QLabel* empty_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::vector<std::pair<std::string, std::string>> shownDevices_;
  std::vector<kit::model::HistoryRow> shown_;
  std::map<std::string, HistoryRowView*> byId_;
  base::Redraw redraw_;
};

}  // namespace

QWidget* makeHistoryView(base::Context& context, QWidget* parent) { return new HistoryPage(context, parent); }

}  // namespace marn::ui::main

#include "app/ui/main/transfers_view.h"

#include <map>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/kit/model/list_change.h"
#include "app/kit/strings/l10n.h"
#include "app/ui/base/alert.h"
#include "app/ui/base/redraw.h"
#include "app/ui/base/style.h"
#include "app/ui/main/send_to_popover.h"
#include "app/ui/main/transfer_card.h"
#include "app/ui/main/transfer_list_text.h"
#include "app/ui/main/transfer_operations.h"
#include "app/ui/main/transfers_section_plan.h"
#include "app/ui/widgets/centred_column.h"
#include "app/ui/widgets/file_drop.h"

namespace marn::ui::main {

namespace {

using kit::strings::L10n;
using kit::protocol::TransferList;

QString transfersText(const std::string& text) { return QString::fromStdString(text); }

QPushButton* sectionButton(const std::string& title, bool link, QWidget* parent) {
  auto* button = new QPushButton(transfersText(title), parent);
  if (link) {
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setForegroundRole(QPalette::Link);
  }
  return button;
}

// Drawn over the page while files are dragged over it; it takes no mouse events.
class DropHighlight : public QWidget {
public:
  explicit DropHighlight(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = base::app_style::accent();
    fill.setAlphaF(0.12);
    painter.setPen(QPen(base::app_style::accent(), 1.5));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(10.75, 10.75, -10.75, -10.75), 12, 12);
  }
};

// One list: its header, the queued note, and a card per row.
class TransferSection : public QWidget {
public:
  TransferSection(base::Context& context, std::optional<TransferList> page, TransferList list, QWidget* parent)
      : QWidget(parent), context_(context), page_(page), list_(list) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(transfersText(listTitle(list)), this);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.25);
    big.setWeight(QFont::DemiBold);
    title->setFont(big);
    header->addWidget(title, 0, Qt::AlignBaseline);
    count_ = new QLabel(this);
    if (list == TransferList::attention) {
      QPalette red = count_->palette();
      red.setColor(QPalette::WindowText, QColor(0xd7, 0x37, 0x2f));
      count_->setPalette(red);
    } else {
      count_->setForegroundRole(QPalette::PlaceholderText);
    }
    header->addWidget(count_, 0, Qt::AlignBaseline);
    header->addStretch(1);
    kit::model::AppModel& model = context.model();
    showAll_ = sectionButton(L10n::transfersShowAll(), true, this);
    connect(showAll_, &QPushButton::clicked, this, [&model, list] { model.section.set({list}); });
    resumeAll_ = sectionButton(L10n::trayResumeAll(), false, this);
    connect(resumeAll_, &QPushButton::clicked, this, [&model] { startResumeAll(model); });
    pauseAll_ = sectionButton(L10n::trayPauseAll(), false, this);
    connect(pauseAll_, &QPushButton::clicked, this, [&model] { startPauseAll(model); });
    history_ = sectionButton(L10n::historyTitle(), true, this);
    connect(history_, &QPushButton::clicked, this, [&model] { model.section.set({kit::model::SidebarItem::History{}}); });
    clear_ = sectionButton(L10n::transfersClearCompleted(), false, this);
    connect(clear_, &QPushButton::clicked, this, [this] { askClear(); });
    for (QPushButton* b : {showAll_, resumeAll_, pauseAll_, history_, clear_}) header->addWidget(b);
    column->addLayout(header);
    note_ = new QLabel(transfersText(L10n::queuedNote()), this);
    note_->setWordWrap(true);
    note_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note_);
    empty_ = new QLabel(transfersText(listEmpty(list)), this);
    empty_->setForegroundRole(QPalette::PlaceholderText);
    empty_->setContentsMargins(0, 4, 0, 4);
    column->addWidget(empty_);
    cards_ = new QVBoxLayout;
    cards_->setSpacing(8);
    column->addLayout(cards_);
  }

  // Places at most `budget` new cards (and counts them off); false when rows were left out.
  bool draw(int& budget) {
    kit::model::AppModel& model = context_.model();
    std::vector<kit::model::TransferGroup> rows = model.rows(list_);
    const std::vector<kit::protocol::TransferInfo> in = model.transfersIn(list_);
    const bool paused = std::any_of(in.begin(), in.end(),
                                    [](const kit::protocol::TransferInfo& t) { return t.kind() == kit::protocol::TransferState::paused; });
    const bool pausable =
        std::any_of(in.begin(), in.end(), [&model](const kit::protocol::TransferInfo& t) { return model.canPause(t); });
    const SectionPlan plan = planSection(page_, list_, rows.size(), in.size(), paused, pausable);
    count_->setVisible(plan.count.has_value());
    if (plan.count) count_->setText(QLocale().toString(static_cast<qulonglong>(*plan.count)));
    showAll_->setVisible(plan.showAll);
    resumeAll_->setVisible(plan.resumeAll);
    pauseAll_->setVisible(plan.pauseAll);
    history_->setVisible(plan.history);
    clear_->setVisible(plan.clearCompleted);
    note_->setVisible(plan.note);
    empty_->setVisible(rows.empty());
    rows.resize(plan.cards);
    // Rows whose cards are still to be built wait for the next draw past the budget.
    std::size_t placed = 0;
    for (; placed < rows.size(); ++placed) {
      if (cardsById_.contains(rows[placed].id)) continue;
      if (budget == 0) break;
      --budget;
    }
    const bool whole = placed == rows.size();
    rows.resize(placed);
    placeCards(rows);
    return whole;
  }

private:
  // Cards keep their identity by row id: a changed row updates its card in place.
  void placeCards(const std::vector<kit::model::TransferGroup>& rows) {
    const kit::model::ListChange change = kit::model::listChange(shownRows_, rows, [](const kit::model::TransferGroup& g) { return g.id; });
    for (const std::string& id : change.removed) {
      delete cardsById_[id];
      cardsById_.erase(id);
    }
    for (const kit::model::TransferGroup& row : rows) {
      TransferCard*& card = cardsById_[row.id];
      if (!card) {
        card = new TransferCard(context_, this);
        card->setObjectName(transfersText("transfer:" + row.id));
      }
      card->show(row);
    }
    if (!change.added.empty() || change.reordered || !change.removed.empty()) {
      while (QLayoutItem* item = cards_->takeAt(0)) delete item;
      for (const kit::model::TransferGroup& row : rows) cards_->addWidget(cardsById_[row.id]);
    }
    shownRows_ = rows;
  }

  void askClear() {
    kit::model::AppModel& model = context_.model();
    base::showAlert(context_.window() ? context_.window() : window(),
              base::Alert{.title = L10n::settingsPrivacyClearHistoryTitle(),
                    .text = L10n::macHistoryClearText(),
                    .buttons = {{.text = L10n::historyClearConfirm(),
                                 .role = QMessageBox::DestructiveRole,
                                 .chosen = [&model] { startClearFinished(model); }},
                                {.text = L10n::commonCancel(), .role = QMessageBox::RejectRole}}});
  }

  base::Context& context_;
  std::optional<TransferList> page_;
  TransferList list_;
  QLabel* count_;
  QPushButton* showAll_;
  QPushButton* resumeAll_;
  QPushButton* pauseAll_;
  QPushButton* history_;
  QPushButton* clear_;
  QLabel* note_;
  QLabel* empty_;
  QVBoxLayout* cards_;
  std::vector<kit::model::TransferGroup> shownRows_;
  std::map<std::string, TransferCard*> cardsById_;
};

class TransfersPage : public QWidget {
public:
  TransfersPage(base::Context& context, std::optional<TransferList> page, QWidget* parent)
      : QWidget(parent), context_(context), redraw_([this] { draw(); }) {
    setObjectName(QStringLiteral("TransfersView"));
    new widgets::FileDrop(
        this, [this](bool on) { setTargeted(on); },
        [this](std::vector<std::string> paths) {
          context_.model().chooseDevices(std::move(paths), kit::model::SendRequest::Origin::transfers);
        });
    QWidget* column = widgets::makeCentredColumn(*this, 760);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(22);
    for (const TransferList list : page ? std::vector<TransferList>{*page}
                                        : std::vector<TransferList>(allTransferLists.begin(), allTransferLists.end())) {
      sections_.push_back(new TransferSection(context, page, list, column));
      stack->addWidget(sections_.back());
    }
    stack->addStretch(1);

    // The device chooser for sends dropped here hangs at the top of the page.
    anchor_ = new QWidget(this);
    anchor_->setFixedSize(1, 1);
    highlight_ = new DropHighlight(this);
    sendTo_ = std::make_unique<SendToPopover>(
        context, anchor_, std::vector<kit::model::SendRequest::Origin>{kit::model::SendRequest::Origin::transfers});
    redraw_.now();
  }

protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    anchor_->move(width() / 2, 0);
    highlight_->setGeometry(rect());
  }

private:
  // Building a card costs several milliseconds: a page that opens on many transfers, or many
  // that start at once, builds one card per redraw, so no burst takes longer than a frame.
  static constexpr int newCardsPerDraw = 1;

  void draw() {
    int budget = newCardsPerDraw;
    bool whole = true;
    for (TransferSection* section : sections_) whole = section->draw(budget) && whole;
    if (!whole) redraw_.again();
  }

  void setTargeted(bool on) {
    highlight_->setVisible(on);
    if (on) highlight_->raise();
  }

  base::Context& context_;
  std::vector<TransferSection*> sections_;
  QWidget* anchor_ = nullptr;
  DropHighlight* highlight_ = nullptr;
  std::unique_ptr<SendToPopover> sendTo_;
  base::Redraw redraw_;
};

}  // namespace

QWidget* makeTransfersView(base::Context& context, std::optional<kit::protocol::TransferList> list, QWidget* parent) {
  return new TransfersPage(context, list, parent);
}

}  // namespace marn::ui::main

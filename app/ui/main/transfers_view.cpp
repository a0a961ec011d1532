#include "app/ui/main/transfers_view.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/alert.h"
#include "app/ui/base/height_at_width.h"
#include "app/ui/base/redraw.h"
#include "app/ui/base/style.h"
#include "app/ui/main/card_column.h"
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

// What one draw of the page may spend on cards: it builds new cards and shows changed ones
// until its time is up and leaves the rest to the next frame, so that no burst takes longer
// than a frame however many transfers start at once or show when the page opens. The first
// card of a draw is always built.
class CardBudget {
public:
  bool take() {
    if (used_ && Clock::now() - start_ > spend) return false;
    used_ = true;
    return true;
  }
  bool spent() const { return used_ && Clock::now() - start_ > spend; }

private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds spend{6};
  Clock::time_point start_ = Clock::now();
  bool used_ = false;
};

// One list: its header, the queued note, and a card per row.
class TransferSection : public base::HeightAtWidthWidget {
public:
  // `wake` asks the page for a redraw: a card read something that changed.
  TransferSection(base::Context& context, std::optional<TransferList> page, TransferList list, std::function<void()> wake,
                  QWidget* parent)
      : HeightAtWidthWidget(parent), context_(context), page_(page), list_(list), wake_(std::move(wake)) {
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
    cards_ = new CardColumn(8, this);
    column->addWidget(cards_);
  }

  // False when the budget ran out before every row had its card, shown as it stands.
  bool draw(CardBudget& budget) {
    kit::model::AppModel& model = context_.model();
    // The rows hold every transfer of the list, so the list itself is not derived as well.
    const std::vector<kit::model::TransferGroup>& rows = model.rows(list_);
    std::size_t count = 0;
    bool paused = false;
    bool pausable = false;
    for (const kit::model::TransferGroup& row : rows) {
      count += row.transfers.size();
      for (const kit::protocol::TransferInfo& t : row.transfers) {
        paused = paused || t.kind() == kit::protocol::TransferState::paused;
        pausable = pausable || model.canPause(t);
      }
    }
    const SectionPlan plan = planSection(page_, list_, rows.size(), count, paused, pausable);
    count_->setVisible(plan.count.has_value());
    if (plan.count) count_->setText(QLocale().toString(static_cast<qulonglong>(*plan.count)));
    showAll_->setVisible(plan.showAll);
    resumeAll_->setVisible(plan.resumeAll);
    pauseAll_->setVisible(plan.pauseAll);
    history_->setVisible(plan.history);
    clear_->setVisible(plan.clearCompleted);
    note_->setVisible(plan.note);
    empty_->setVisible(rows.empty());
    return placeCards(std::span(rows.data(), plan.cards), budget);
  }

private:
  // A card as it was last shown, and what showing it read besides its row.
  struct Placed {
    TransferCard* card = nullptr;
    kit::model::TransferGroup row;
    std::unique_ptr<kit::model::ReadTracker> reads;
    bool stale = false;
  };

  // Cards keep their identity by row id: a changed row updates its card in place, a new one
  // is put in at its place, and the others stay where they are.
  bool placeCards(std::span<const kit::model::TransferGroup> rows, CardBudget& budget) {
    // Each row's card, looked up once a draw; the cards of rows gone are looked for only when
    // some card has no row left.
    std::vector<Placed*> cardOf(rows.size(), nullptr);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (auto found = placed_.find(rows[i].id); found != placed_.end()) {
        cardOf[i] = &found->second;
        ++kept;
      }
    }
    if (kept < placed_.size()) {
      std::unordered_set<std::string_view> wanted;
      wanted.reserve(rows.size());
      for (const kit::model::TransferGroup& row : rows) wanted.insert(row.id);
      std::erase_if(order_, [&](const std::string& id) {
        if (wanted.contains(id)) return false;
        auto gone = placed_.find(id);
        delete gone->second.card;
        placed_.erase(gone);
        return true;
      });
    }
    bool whole = true;
    // Cards before `at` in the layout stand in the rows' order.
    std::size_t at = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const kit::model::TransferGroup& row = rows[i];
      if (cardOf[i] == nullptr) {
        if (!budget.take()) {
          whole = false;
          continue;
        }
        auto* card = new TransferCard(context_, cards_->holder());
        card->setObjectName(transfersText("transfer:" + row.id));
        Placed& fresh = placed_.emplace(row.id, Placed{.card = card}).first->second;
        show(fresh, row);
        cards_->insert(static_cast<int>(at), card);
        order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(at), row.id);
      } else {
        Placed& shown = *cardOf[i];
        if (shown.stale || !(shown.row == row)) {
          if (budget.spent()) {
            whole = false;
          } else {
            show(shown, row);
          }
        }
        if (order_[at] != row.id) {
          cards_->insert(static_cast<int>(at), shown.card);
          order_.erase(std::find(order_.begin() + static_cast<std::ptrdiff_t>(at), order_.end(), row.id));
          order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(at), row.id);
        }
      }
      ++at;
    }
    return whole;
  }

  // Shows the row on its card, tracking what the card reads from the model beyond the row:
  // when that changes, the card is shown again on the next draw.
  void show(Placed& placed, const kit::model::TransferGroup& row) {
    placed.row = row;
    placed.stale = false;
    placed.reads = std::make_unique<kit::model::ReadTracker>([this, id = row.id] {
      if (auto it = placed_.find(id); it != placed_.end()) it->second.stale = true;
      wake_();
    });
    placed.reads->read([&] { placed.card->show(row); });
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
  std::function<void()> wake_;
  QLabel* count_;
  QPushButton* showAll_;
  QPushButton* resumeAll_;
  QPushButton* pauseAll_;
  QPushButton* history_;
  QPushButton* clear_;
  QLabel* note_;
  QLabel* empty_;
  CardColumn* cards_;
  // Row ids in the order of their cards in `cards_`.
  std::vector<std::string> order_;
  std::unordered_map<std::string, Placed> placed_;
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
      sections_.push_back(new TransferSection(context, page, list, [this] { redraw_.again(); }, column));
      stack->addWidget(sections_.back());
    }
    stack->addStretch(1);

    // The device chooser for sends dropped here hangs at the top of the page.
    anchor_ = new QWidget(this);
    anchor_->setFixedSize(1, 1);
    highlight_ = new DropHighlight(this);
    sendTo_ = std::make_unique<SendToPopover>(
        context, anchor_, std::vector<kit::model::SendRequest::Origin>{kit::model::SendRequest::Origin::transfers});
    TransferCard::prepare(*this);
    redraw_.now();
  }

protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    anchor_->move(width() / 2, 0);
    highlight_->setGeometry(rect());
  }

private:
  void draw() {
    CardBudget budget;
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

#include "app/ui/main/card_column.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QLayoutItem>

namespace marn::ui::main {

CardColumn::CardColumn(int spacing, QWidget* parent) : QWidget(parent), spacing_(spacing), holder_(new QWidget(this)) {
  holder_->installEventFilter(this);
  hide();
}

// The holder goes with the column's children, after the column's own members.
CardColumn::~CardColumn() { holder_->removeEventFilter(this); }

std::vector<CardColumn::Card>::iterator CardColumn::find(const QObject* card) {
  return std::find_if(cards_.begin(), cards_.end(), [card](const Card& at) { return at.widget == card; });
}

void CardColumn::insert(int index, QWidget* card) {
  auto at = find(card);
  Card moved;
  if (at != cards_.end()) {
    moved = std::move(*at);
    cards_.erase(at);
  } else {
    // The item is where the card's changes of size are noted (as in a layout); the filter
    // tells the column which card changed.
    moved = Card{.widget = card, .item = std::make_unique<QWidgetItemV2>(card)};
    card->installEventFilter(this);
  }
  cards_.insert(cards_.begin() + std::clamp<std::ptrdiff_t>(index, 0, static_cast<std::ptrdiff_t>(cards_.size())),
                std::move(moved));
  card->show();
  changed();
}

CardColumn::Sizes CardColumn::read(const QWidgetItem& item, int width) {
  Sizes sizes{.empty = item.isEmpty(), .width = width};
  if (sizes.empty) return sizes;
  const int height = item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
  sizes.least = item.minimumSize();
  sizes.height = std::clamp(height, sizes.least.height(), std::max(sizes.least.height(), item.maximumSize().height()));
  sizes.hint = item.sizeHint();
  return sizes;
}

CardColumn::Stack CardColumn::measure(int width) const {
  Stack stack{.heights = std::vector<int>(cards_.size(), -1), .tops = std::vector<int>(cards_.size(), -1)};
  int y = 0;
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    Card& card = cards_[i];
    if (!card.sizes || card.sizes->width != width || (!changed_.empty() && changed_.contains(card.widget))) {
      card.sizes = read(*card.item, width);
    }
    const Sizes& sizes = *card.sizes;
    if (sizes.empty) continue;
    stack.heights[i] = sizes.height;
    stack.tops[i] = y;
    y += sizes.height + spacing_;
    stack.shown.push_back(i);
    stack.hint = QSize(std::max(stack.hint.width(), sizes.hint.width()), stack.hint.height() + sizes.hint.height());
    stack.least = QSize(std::max(stack.least.width(), sizes.least.width()), stack.least.height() + sizes.least.height());
  }
  changed_.clear();
  const int gaps = spacing_ * std::max(0, static_cast<int>(stack.shown.size()) - 1);
  stack.content = std::max(0, y - spacing_);
  stack.hint += QSize(0, gaps);
  stack.least += QSize(0, gaps);
  return stack;
}

const CardColumn::Stack& CardColumn::stackAt(int width) const {
  if (!stack_ || stack_->first != width) stack_.emplace(width, measure(width));
  return stack_->second;
}

int CardColumn::heightForWidth(int width) const { return stackAt(width).content; }

QSize CardColumn::sizeHint() const { return (stack_ ? stack_->second : stackAt(width())).hint; }

QSize CardColumn::minimumSizeHint() const { return (stack_ ? stack_->second : stackAt(width())).least; }

// A card's change of size comes to the holder as a layout request, as to any widget without a
// layout; Qt joins the requests of one turn of the event loop into one.
bool CardColumn::eventFilter(QObject* watched, QEvent* event) {
  if (watched != holder_) {
    // A card's sizes change through its own layout, which asks for a pass first, or as it is
    // shown or hidden (with the page as well as alone); the holder's request follows.
    switch (event->type()) {
      case QEvent::LayoutRequest:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::ShowToParent:
      case QEvent::HideToParent:
        changed_.insert(watched);
        break;
      default:
        break;
    }
    return false;
  }
  if (event->type() == QEvent::LayoutRequest) {
    forget();
    updateGeometry();
    place();
    return true;
  }
  if (event->type() == QEvent::ChildRemoved) {
    const QObject* child = static_cast<QChildEvent*>(event)->child();
    changed_.erase(child);
    if (const auto gone = find(child); gone != cards_.end()) {
      cards_.erase(gone);
      changed();
    }
  }
  return false;
}

void CardColumn::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void CardColumn::forget() { stack_.reset(); }

// The layouts above hear of the change from the holder's layout request, once the cards of
// this turn are in: told now as well, they measured the cards once for it and once again
// for the request. Telling them now as well, after posting the holder's request so that it
// comes first, was tried for the page opened on 2,000 cards: no faster beyond the noise of
// runs of the same program.
void CardColumn::changed() {
  forget();
  // Without cards the column is left out, as an empty layout would be: no spacing above it.
  setVisible(!cards_.empty());
  QCoreApplication::postEvent(holder_, new QEvent(QEvent::LayoutRequest));
}

// The cards' places in the column follow from their heights; the holder's offset is free. Of
// the offsets that keep the top cards or the bottom cards where they stand in the holder (a
// card put in at the top, or cards added below), the one that leaves the most cards in place
// is taken, and only the others move. The holder leaves as much room above and below the
// cards as they take, and is laid out again when they outgrow it.
void CardColumn::place() {
  const Stack stack = stackAt(width());
  const std::vector<std::size_t>& shown = stack.shown;
  auto at = [&](std::size_t i, int offset) { return QRect(0, stack.tops[i] - offset, width(), stack.heights[i]); };
  // The offsets that keep either end, and how many cards each leaves in place, counted in one
  // go over the cards.
  std::array<int, 4> offsets{};
  std::array<int, 4> kept{};
  std::size_t candidates = 0;
  if (holder_->width() == width()) {
    for (const std::size_t k : {std::size_t{0}, std::size_t{1}, shown.size() - 2, shown.size() - 1}) {
      if (k >= shown.size()) continue;
      const std::size_t i = shown[k];
      const int offset = stack.tops[i] - cards_[i].placed.y();
      if (offset > 0 || offset + holder_->height() < stack.content) continue;
      if (std::find(offsets.begin(), offsets.begin() + candidates, offset) != offsets.begin() + candidates) continue;
      offsets[candidates++] = offset;
    }
    for (const std::size_t i : shown) {
      const QRect& now = cards_[i].placed;
      for (std::size_t c = 0; c < candidates; ++c) kept[c] += now == at(i, offsets[c]) ? 1 : 0;
    }
  }
  std::optional<int> offset;
  int best = -1;
  for (std::size_t c = 0; c < candidates; ++c) {
    if (kept[c] > best) {
      best = kept[c];
      offset = offsets[c];
    }
  }
  if (!offset) {
    holder_->resize(width(), 3 * std::max(stack.content, 1));
    offset = -std::max(stack.content, 1);
  }
  holder_->move(0, *offset);
  for (const std::size_t i : shown) {
    const QRect wanted = at(i, *offset);
    if (cards_[i].placed == wanted) continue;
    cards_[i].item->setGeometry(wanted);
    cards_[i].placed = wanted;
  }
}

}  // namespace marn::ui::main

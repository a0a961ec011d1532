#include "app/ui/main/card_column.h"

#include <algorithm>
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

void CardColumn::insert(int index, QWidget* card) {
  auto at = std::find_if(cards_.begin(), cards_.end(), [card](const auto& item) { return item->widget() == card; });
  std::unique_ptr<QWidgetItem> item;
  if (at != cards_.end()) {
    item = std::move(*at);
    cards_.erase(at);
  } else {
    // The item is where the card's changes of size are noted (as in a layout).
    item = std::make_unique<QWidgetItemV2>(card);
  }
  cards_.insert(cards_.begin() + std::clamp<std::ptrdiff_t>(index, 0, static_cast<std::ptrdiff_t>(cards_.size())),
                std::move(item));
  card->show();
  changed();
}

int CardColumn::heightAt(const QWidgetItem& item, int width) {
  const int height = item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
  return std::clamp(height, item.minimumSize().height(), std::max(item.minimumSize().height(), item.maximumSize().height()));
}

int CardColumn::heightForWidth(int width) const {
  if (widthHeight_ && widthHeight_->first == width) return widthHeight_->second;
  int height = 0;
  int shown = 0;
  for (const auto& item : cards_) {
    if (item->isEmpty()) continue;
    height += heightAt(*item, width);
    ++shown;
  }
  widthHeight_.emplace(width, height + spacing_ * std::max(0, shown - 1));
  return widthHeight_->second;
}

QSize CardColumn::stacked(QSize (QLayoutItem::*size)() const) const {
  QSize total(0, 0);
  int shown = 0;
  for (const auto& item : cards_) {
    if (item->isEmpty()) continue;
    const QSize card = ((*item).*size)();
    total = QSize(std::max(total.width(), card.width()), total.height() + card.height());
    ++shown;
  }
  return total + QSize(0, spacing_ * std::max(0, shown - 1));
}

QSize CardColumn::sizeHint() const {
  if (!hint_) hint_ = stacked(&QLayoutItem::sizeHint);
  return *hint_;
}

QSize CardColumn::minimumSizeHint() const {
  if (!least_) least_ = stacked(&QLayoutItem::minimumSize);
  return *least_;
}

// A card's change of size comes to the holder as a layout request, as to any widget without a
// layout; Qt joins the requests of one turn of the event loop into one.
bool CardColumn::eventFilter(QObject* watched, QEvent* event) {
  if (watched != holder_) return false;
  if (event->type() == QEvent::LayoutRequest) {
    forget();
    updateGeometry();
    place();
    return true;
  }
  if (event->type() == QEvent::ChildRemoved) {
    const QObject* child = static_cast<QChildEvent*>(event)->child();
    const auto gone =
        std::find_if(cards_.begin(), cards_.end(), [child](const auto& item) { return item->widget() == child; });
    if (gone != cards_.end()) {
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

void CardColumn::forget() {
  hint_.reset();
  least_.reset();
  widthHeight_.reset();
}

void CardColumn::changed() {
  forget();
  // Without cards the column is left out, as an empty layout would be: no spacing above it.
  setVisible(!cards_.empty());
  updateGeometry();
  QCoreApplication::postEvent(holder_, new QEvent(QEvent::LayoutRequest));
}

// The cards' places in the column follow from their heights; the holder's offset is free. Of
// the offsets that keep the top cards or the bottom cards where they stand in the holder (a
// card put in at the top, or cards added below), the one that leaves the most cards in place
// is taken, and only the others move. The holder leaves as much room above and below the
// cards as they take, and is laid out again when they outgrow it.
void CardColumn::place() {
  std::vector<int> tops(cards_.size(), -1);
  std::vector<int> heights(cards_.size(), -1);
  std::vector<std::size_t> shown;
  int y = 0;
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    if (cards_[i]->isEmpty()) continue;
    heights[i] = heightAt(*cards_[i], width());
    tops[i] = y;
    y += heights[i] + spacing_;
    shown.push_back(i);
  }
  const int content = std::max(0, y - spacing_);
  auto keeps = [&](int offset) {
    if (offset > 0 || offset + holder_->height() < content) return -1;
    int kept = 0;
    for (const std::size_t i : shown) {
      if (cards_[i]->geometry() == QRect(0, tops[i] - offset, width(), heights[i])) ++kept;
    }
    return kept;
  };
  std::optional<int> offset;
  int best = -1;
  if (holder_->width() == width()) {
    for (const std::size_t k : {std::size_t{0}, std::size_t{1}, shown.size() - 2, shown.size() - 1}) {
      if (k >= shown.size()) continue;
      const std::size_t i = shown[k];
      const int candidate = tops[i] - cards_[i]->geometry().y();
      if (const int kept = keeps(candidate); kept > best) {
        best = kept;
        offset = candidate;
      }
    }
  }
  if (!offset) {
    holder_->resize(width(), 3 * std::max(content, 1));
    offset = -std::max(content, 1);
  }
  holder_->move(0, *offset);
  for (const std::size_t i : shown) {
    const QRect at(0, tops[i] - *offset, width(), heights[i]);
    if (cards_[i]->geometry() != at) cards_[i]->setGeometry(at);
  }
}

}  // namespace marn::ui::main

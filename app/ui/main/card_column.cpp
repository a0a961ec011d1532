#include "app/ui/main/card_column.h"

#include <algorithm>

#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QLayoutItem>

namespace marn::ui::main {

CardColumn::CardColumn(int spacing, QWidget* parent) : QWidget(parent), spacing_(spacing), holder_(new QWidget(this)) {
  holder_->installEventFilter(this);
  hide();
}

CardColumn::~CardColumn() = default;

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

// The holder's bottom is the column's, and a card stands as far above it as the cards below
// it take: only cards whose own place from the bottom changed are moved. The holder grows in
// steps, twice the cards' height at a time, and then every card is placed again.
void CardColumn::place() {
  std::vector<int> heights;
  heights.reserve(cards_.size());
  int total = 0;
  for (const auto& item : cards_) {
    heights.push_back(item->isEmpty() ? -1 : heightAt(*item, width()));
    if (heights.back() >= 0) total += heights.back() + spacing_;
  }
  if (total > holder_->height() || holder_->width() != width()) holder_->resize(width(), 2 * total);
  // The cards end where their heights and the spacing between them end, from the top.
  holder_->move(0, std::max(0, total - spacing_) - holder_->height());
  int bottom = holder_->height() + spacing_;
  for (std::size_t i = cards_.size(); i-- > 0;) {
    if (heights[i] < 0) continue;
    bottom -= heights[i] + spacing_;
    const QRect at(0, bottom, width(), heights[i]);
    if (cards_[i]->geometry() != at) cards_[i]->setGeometry(at);
  }
}

}  // namespace marn::ui::main

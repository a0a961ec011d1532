#include "app/ui/main/card_column.h"

#include <algorithm>

#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QLayoutItem>

namespace marn::ui::main {

CardColumn::CardColumn(int spacing, QWidget* parent) : QWidget(parent), spacing_(spacing) { hide(); }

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

// A card's change of size comes as a layout request, as to any widget without a layout; Qt
// joins the requests of one turn of the event loop into one.
bool CardColumn::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) {
    forget();
    updateGeometry();
    place();
    return true;
  }
  return QWidget::event(event);
}

void CardColumn::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void CardColumn::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  if (event->type() != QEvent::ChildRemoved) return;
  const auto gone = std::find_if(cards_.begin(), cards_.end(),
                                 [child = event->child()](const auto& item) { return item->widget() == child; });
  if (gone == cards_.end()) return;
  cards_.erase(gone);
  changed();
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
  QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void CardColumn::place() {
  int y = 0;
  for (const auto& item : cards_) {
    if (item->isEmpty()) continue;
    const int height = heightAt(*item, width());
    item->setGeometry(QRect(0, y, width(), height));
    y += height + spacing_;
  }
}

}  // namespace marn::ui::main

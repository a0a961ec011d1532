/*
 * Arranges items in lines that wrap at the available width. One routine, flow, both measures and
 * places, so the height reported for a width matches the lines later drawn at that width. It first
 * breaks the items into lines, then shares out each line's spare width, and only then asks for
 * heights, since an item's height may depend on its final width. Changes to items or spacing
 * invalidate the layout so that Qt asks again.
 */
#include "app/ui/base/flow_layout.h"

#include <algorithm>
#include <vector>

#include <QSpacerItem>
#include <QStyle>
#include <QWidget>

namespace marn::ui::base {

namespace {

bool flowExpands(const QLayoutItem& item) { return (item.expandingDirections() & Qt::Horizontal) != 0; }

// How wide an item stands when `room` is all there is: its preferred width, narrowed to the
// room, never below its least.
int flowWidthIn(const QLayoutItem& item, int room) {
  // With a preferred width of 200 and a minimum of 80, a room of 150 gives 150 and a room of 50
  // gives 80.
  return std::max(std::min(item.sizeHint().width(), room), item.minimumSize().width());
}

int flowHeightAt(const QLayoutItem& item, int width) {
  const int least = item.minimumSize().height();
  if (item.hasHeightForWidth()) return std::max(least, item.heightForWidth(width));
  return std::max(least, item.sizeHint().height());
}

// An item borrowed from the layout, with the width that line breaking counted; it may grow when
// spare width is shared.
struct FlowPlaced {
  QLayoutItem* item;
  int width;
};

}  // namespace

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::setTrailing(bool trailing) {
  trailing_ = trailing;
  invalidate();
}

void FlowLayout::setSpacings(int across, int down) {
  across_ = across;
  down_ = down;
  invalidate();
}

void FlowLayout::addStretch() { addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum)); }

void FlowLayout::addItem(QLayoutItem* item) {
  items_.append(item);
  invalidate();
}

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const { return index >= 0 && index < count() ? items_.at(index) : nullptr; }

// Ownership of the returned item passes to the caller; the destructor relies on this to delete
// each one.
QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_.takeAt(index);
  invalidate();
  return item;
}

Qt::Orientations FlowLayout::expandingDirections() const {
  const bool any = std::any_of(items_.begin(), items_.end(), [](const QLayoutItem* i) { return flowExpands(*i); });
  return any ? Qt::Horizontal : Qt::Orientations{};
}

int FlowLayout::heightForWidth(int width) const { return flow(QRect(0, 0, width, 0), false); }

// The width is that of the widest minimum, not the sum, because every item can stand on a line of
// its own.
QSize FlowLayout::minimumSize() const {
  QSize least;
  for (const QLayoutItem* item : items_) {
    if (!item->isEmpty()) least = least.expandedTo(item->minimumSize());
  }
  const QMargins m = contentsMargins();
  return least + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// The preferred size puts all items on a single line.
QSize FlowLayout::sizeHint() const {
  int width = 0;
  int height = 0;
  bool first = true;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    width += hint.width() + (first || item->spacerItem() ? 0 : across_);
    height = std::max(height, hint.height());
    first = false;
  }
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  flow(rect, true);
}

int FlowLayout::flow(const QRect& rect, bool place) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.marginsRemoved(m);
  const int room = std::max(area.width(), 0);

  // Lines first: an item goes onto the next line when the width left on this one is too
  // little for it; a stretch takes no width, and no spacing stands beside one.
  std::vector<std::vector<FlowPlaced>> lines(1);
  int used = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const bool stretch = item->spacerItem() != nullptr;
    const int width = stretch ? 0 : flowWidthIn(*item, room);
    std::vector<FlowPlaced>& line = lines.back();
    const int gap = line.empty() || stretch || line.back().item->spacerItem() ? 0 : across_;
    // With room 100 and spacing 8, three items of 40 use 40, then 88; the third would reach 136
    // and wraps. The first item on a line stays even if it is too wide, so no line is left empty
    // by wrapping.
    if (!line.empty() && !stretch && used + gap + width > room) {
      lines.emplace_back();
      used = 0;
      lines.back().push_back({item, width});
      used = width;
      continue;
    }
    line.push_back({item, width});
    used += gap + width;
  }

  const Qt::LayoutDirection direction = parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight;
  int y = area.top();
  bool firstLine = true;
  for (std::vector<FlowPlaced>& line : lines) {
    if (line.empty()) continue;
    int taken = 0;
    int expanding = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // Must follow the same spacing rule as the line breaking above and the placing below, or the
      // spare width would be wrong.
      const bool gap = i > 0 && !line[i].item->spacerItem() && !line[i - 1].item->spacerItem();
      taken += line[i].width + (gap ? across_ : 0);
      if (flowExpands(*line[i].item)) ++expanding;
    }
    // An item whose minimum exceeds the room makes `taken` the larger; spare then stays 0.
    int spare = std::max(0, room - taken);
    int x = area.left() + (expanding == 0 && trailing_ ? spare : 0);
    for (FlowPlaced& p : line) {
      if (expanding == 0 || !flowExpands(*p.item)) continue;
      // Dividing what is left by the items still waiting loses no pixel to rounding: 10 over three
      // items gives 3, 3 and 4. Width refused by an item at its maximum passes to later ones.
      const int share = spare / expanding--;
      // The inner max keeps an item from shrinking when its maximum lies below the width it
      // already has.
      const int grown = std::min(p.width + share, std::max(p.width, p.item->maximumSize().width()));
      spare -= grown - p.width;
      p.width = grown;
    }
    int height = 0;
    for (const FlowPlaced& p : line) height = std::max(height, flowHeightAt(*p.item, p.width));
    if (!firstLine) y += down_;
    firstLine = false;
    if (place) {
      for (std::size_t i = 0; i < line.size(); ++i) {
        const FlowPlaced& p = line[i];
        if (i > 0 && !p.item->spacerItem() && !line[i - 1].item->spacerItem()) x += across_;
        const int h = std::min(height, flowHeightAt(*p.item, p.width));
        // Shorter items are centred in the line: a height of 20 in a line of 30 starts 5 lower.
        const QRect logical(x, y + (height - h) / 2, p.width, h);
        // Positions are computed left to right and mirrored within the area for right-to-left
        // windows.
        p.item->setGeometry(QStyle::visualRect(direction, area, logical));
        x += p.width;
      }
    }
    y += height;
  }
  // The last line adds no spacing below it; the margins removed at the start are added back.
  return y - area.top() + m.top() + m.bottom();
}

}  // namespace marn::ui::base

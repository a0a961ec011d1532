#pragma once
// The cards of a transfer list one above the other, each as high as it asks for at the
// column's width, a fixed spacing apart: what a vertical box layout would make of them. A box
// layout, though, goes over every card's size again whenever one card is shown or changes, and
// activates every layout above it for each card shown, so a list of thousands of cards grew
// slower with each card. Here a new card or a card's change costs one pass over cached sizes,
// once per turn of the event loop, however many cards came or changed in it. The cards stand
// in a holder with room above and below them: a card put in at the top, or cards added at the
// bottom, move the holder once instead of every card below or above them. Placing them goes
// over the cards once, counting on the way how many cards each choice of the holder's offset
// leaves in place. Each card's sizes are kept, read from the card only when it changed (its own
// layout request, shown or hidden) or the width did: with 2,000 cards, reading every card's
// sizes for each change took the main thread a share of its own, mostly in reaching widgets
// scattered over memory. A card's own limits set on it directly (a fixed height) are not seen
// until it changes otherwise: the page's cards change size through their layouts alone.
#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QWidget>

class QLayoutItem;
class QWidgetItem;

namespace marn::ui::main {

class CardColumn : public QWidget {
public:
  CardColumn(int spacing, QWidget* parent);
  ~CardColumn() override;

  // The parent of the cards.
  QWidget* holder() const { return holder_; }
  // Puts `card`, a child of the holder, at `index` among the cards, or moves it there, and
  // shows it. Deleting a card takes it out.
  void insert(int index, QWidget* card);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  // A card's sizes as the column last read them, its height at `width`.
  struct Sizes {
    bool empty = false;
    int width = 0;
    int height = 0;
    QSize hint;
    QSize least;
  };
  struct Card {
    QWidget* widget;
    // Where the card's changes of size are noted, and its sizes kept until it changes.
    std::unique_ptr<QWidgetItem> item;
    std::optional<Sizes> sizes;
    // The place the column last gave it: compared with where it should go, instead of reading
    // the widget's geometry.
    QRect placed;
  };
  // The shown cards one above the other at one width: each card's height and top (-1 when
  // the card is hidden), and the column's sizes.
  struct Stack {
    std::vector<int> heights;
    std::vector<int> tops;
    std::vector<std::size_t> shown;
    int content = 0;
    QSize hint;
    QSize least;
  };

  // A card's sizes, its height at `width` as a box layout would give it.
  static Sizes read(const QWidgetItem& item, int width);
  Stack measure(int width) const;
  // The stack at `width`, measured once until a card comes, goes or changes: the layouts
  // above ask for the column's sizes several times a pass, and placing the cards reads it
  // again. The size hints do not depend on the width, so any stack kept serves them.
  const Stack& stackAt(int width) const;
  std::vector<Card>::iterator find(const QObject* card);
  void forget();
  void changed();
  void place();

  int spacing_;
  QWidget* holder_;
  // In order, top to bottom; their sizes kept as read (measuring is a read of the column).
  mutable std::vector<Card> cards_;
  // The cards whose sizes changed since they were last read.
  mutable std::unordered_set<const QObject*> changed_;
  // The last stack measured, and its width. The widgets above the column give size hints
  // whose height is asked at their own width (base::HeightAtWidthWidget), so the layouts ask
  // at the column's width alone; with Qt's own hints they asked at the hint's width too, and
  // the column was measured again at each width in turn.
  mutable std::optional<std::pair<int, Stack>> stack_;
};

}  // namespace marn::ui::main

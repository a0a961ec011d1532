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
// leaves in place.
#include <cstddef>
#include <memory>
#include <optional>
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
  struct Card {
    QWidget* widget;
    // Where the card's changes of size are noted, and its sizes kept until it changes.
    std::unique_ptr<QWidgetItem> item;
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

  // A card's height at `width`, as a box layout would give it.
  static int heightAt(const QWidgetItem& item, int width);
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
  // In order, top to bottom.
  std::vector<Card> cards_;
  // The last stack measured, and its width. The widgets above the column give size hints
  // whose height is asked at their own width (base::HeightAtWidthWidget), so the layouts ask
  // at the column's width alone; with Qt's own hints they asked at the hint's width too, and
  // the column was measured again at each width in turn.
  mutable std::optional<std::pair<int, Stack>> stack_;
};

}  // namespace marn::ui::main

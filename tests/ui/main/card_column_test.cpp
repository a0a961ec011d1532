// The transfers page's card column against a vertical box layout of the same cards: as cards
// come, change, hide, move and go, and as the width changes, every card stands where the box
// layout puts its twin, at the same size. The column keeps each card's sizes until that card
// changes, so a change it missed would leave a card at its old height.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/main/card_column.h"
#include "tests/ui/support/ui_app.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

constexpr int kSpacing = 8;
constexpr int kTall = 20000;

const QString kShort = QStringLiteral("report.pdf");
const QString kLines = QStringLiteral("two\nlines");
const QString kLong = QStringLiteral(
    "a name long enough to wrap over several lines at the widths of this test, so that its card "
    "grows and shrinks with the text and with the column's width, as a transfer's card does");

// A card as the page's are: a frame with a layout, as high as its wrapped text needs at the
// width.
QFrame* makeCard(const QString& text, QWidget* parent) {
  auto* card = new QFrame(parent);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(12, 12, 12, 12);
  auto* label = new QLabel(text, card);
  label->setWordWrap(true);
  layout->addWidget(label);
  return card;
}

// The same cards in a column and in a box layout, changed alike.
class Twins {
public:
  explicit Twins(int width) : box_(new QVBoxLayout(&boxHost_)) {
    column_ = new main::CardColumn(kSpacing, &columnHost_);
    box_->setContentsMargins(0, 0, 0, 0);
    box_->setSpacing(kSpacing);
    // The cards at their own heights, the room left below them.
    box_->addStretch(1);
    resize(width);
    columnHost_.show();
    boxHost_.show();
  }

  void add(int index, const QString& text) {
    QFrame* card = makeCard(text, column_->holder());
    column_->insert(index, card);
    column_cards_.insert(column_cards_.begin() + index, card);
    QFrame* twin = makeCard(text, &boxHost_);
    box_->insertWidget(index, twin);
    box_cards_.insert(box_cards_.begin() + index, twin);
  }
  void setText(int index, const QString& text) {
    for (QFrame* card : {column_cards_[index], box_cards_[index]}) card->findChild<QLabel*>()->setText(text);
  }
  void setShown(int index, bool shown) {
    for (QFrame* card : {column_cards_[index], box_cards_[index]}) card->setVisible(shown);
  }
  void move(int from, int to) {
    QFrame* card = column_cards_[from];
    column_cards_.erase(column_cards_.begin() + from);
    column_cards_.insert(column_cards_.begin() + to, card);
    column_->insert(to, card);
    QFrame* twin = box_cards_[from];
    box_cards_.erase(box_cards_.begin() + from);
    box_cards_.insert(box_cards_.begin() + to, twin);
    box_->removeWidget(twin);
    box_->insertWidget(to, twin);
  }
  void remove(int index) {
    delete column_cards_[index];
    column_cards_.erase(column_cards_.begin() + index);
    delete box_cards_[index];
    box_cards_.erase(box_cards_.begin() + index);
  }
  std::size_t size() const { return box_cards_.size(); }
  void resize(int width) {
    column_->resize(width, column_->height());
    boxHost_.resize(width, kTall);
  }

  // Every shown card where its twin stands, at its size, and the column as high as the box
  // layout's cards.
  void expectAlike() const {
    ASSERT_EQ(column_cards_.size(), box_cards_.size());
    for (std::size_t i = 0; i < box_cards_.size(); ++i) {
      SCOPED_TRACE("card " + std::to_string(i));
      const QFrame& twin = *box_cards_[i];
      const QFrame& card = *column_cards_[i];
      EXPECT_EQ(card.isVisible(), twin.isVisible());
      if (!twin.isVisible()) continue;
      EXPECT_EQ(QRect(card.mapTo(column_, QPoint()), card.size()), twin.geometry());
    }
    // A box layout of no shown card has no height for a width; the column is then 0 high.
    const int boxHeight = box_->hasHeightForWidth() ? box_->heightForWidth(boxHost_.width()) : 0;
    EXPECT_EQ(column_->heightForWidth(column_->width()), boxHeight);
  }

private:
  QWidget columnHost_;
  QWidget boxHost_;
  main::CardColumn* column_ = nullptr;
  QVBoxLayout* box_;
  std::vector<QFrame*> column_cards_;
  std::vector<QFrame*> box_cards_;
};

TEST(CardColumnTest, CardsStandWhereAVerticalBoxLayoutPutsThem) {
  uiApplication();
  const struct Step {
    const char* what;
    std::function<void(Twins&)> change;
  } steps[] = {
      {"cards come below", [](Twins& t) {
         t.add(0, kShort);
         t.add(1, kLong);
         t.add(2, kLines);
       }},
      {"a card comes at the top", [](Twins& t) { t.add(0, kShort); }},
      {"a card comes between", [](Twins& t) { t.add(2, kLines); }},
      {"a card's text grows", [](Twins& t) { t.setText(0, kLong + QStringLiteral(" ") + kLong); }},
      {"a card's text shrinks", [](Twins& t) { t.setText(2, kShort); }},
      {"two cards change in one turn", [](Twins& t) {
         t.setText(1, kLong);
         t.setText(4, kShort);
       }},
      {"a card is hidden", [](Twins& t) { t.setShown(1, false); }},
      {"a hidden card changes", [](Twins& t) { t.setText(1, kShort); }},
      {"the hidden card is shown", [](Twins& t) { t.setShown(1, true); }},
      {"a card moves to the bottom", [](Twins& t) { t.move(0, 4); }},
      {"a card moves to the top", [](Twins& t) { t.move(3, 0); }},
      {"a card goes", [](Twins& t) { t.remove(2); }},
      {"the column narrows", [](Twins& t) { t.resize(260); }},
      {"a card changes at the new width", [](Twins& t) { t.setText(3, kLong); }},
      {"the column widens", [](Twins& t) { t.resize(700); }},
      {"a card changes and another goes", [](Twins& t) {
         t.setText(0, kLines);
         t.remove(1);
       }},
      {"every card goes", [](Twins& t) {
         while (t.size() > 0) t.remove(0);
       }},
      {"a card comes to the empty column", [](Twins& t) { t.add(0, kLong); }},
  };
  Twins twins(420);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(twins);
    settle();
    twins.expectAlike();
  }
}

}  // namespace
}  // namespace marn::ui::test

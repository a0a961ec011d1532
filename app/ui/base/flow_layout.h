#pragma once
// A row that goes on onto further lines when the width runs out, so that a filter row, a
// row of buttons or a title with its value fits the window's narrowest width instead of
// widening the page. On each line, items whose horizontal policy expands (a search field,
// a stretch, a row's title) share the spare width; on a line without one, the items stand at
// the leading edge, or at the trailing edge when the layout is told so.
#include <QLayout>
#include <QList>

namespace marn::ui::base {

class FlowLayout : public QLayout {
public:
  explicit FlowLayout(QWidget* parent = nullptr);
  ~FlowLayout() override;

  // Lines without an expanding item stand at the trailing edge.
  void setTrailing(bool trailing);
  // Between items on a line and between lines.
  void setSpacings(int across, int down);
  // A stretch that takes the spare width of its line.
  void addStretch();

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

private:
  // Lays the items out in `rect` (placing them when `place` is set); returns the height used.
  int flow(const QRect& rect, bool place) const;

  QList<QLayoutItem*> items_;
  bool trailing_ = false;
  int across_ = 8;
  int down_ = 6;
};

}  // namespace marn::ui::base

#pragma once
// The building blocks of the detail panes and sheets: a rounded group of rows with an
// optional title, a row with its title at the leading edge and its value at the trailing
// edge, and the indented line between two rows.
#include <initializer_list>

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace marn::ui::widgets {

class DetailGroup : public QWidget {
public:
  // An empty title leaves the box alone, without a line above it.
  explicit DetailGroup(const QString& title = {}, QWidget* parent = nullptr);

  // Rows and dividers stack in the box in the order added; the group takes them.
  void add(QWidget* part);
  // Takes every row out, for a group whose rows follow the model.
  void clear();

private:
  QVBoxLayout* parts_;
};

class DetailRow : public QWidget {
public:
  // The values stand side by side at the trailing edge, in the secondary style; the row
  // takes them.
  DetailRow(const QString& title, std::initializer_list<QWidget*> values, QWidget* parent = nullptr);
};

class RowDivider : public QWidget {
public:
  explicit RowDivider(QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace marn::ui::widgets

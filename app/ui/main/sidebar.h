#pragma once
// The left column of the main window: the sections (devices, transfers with its four lists,
// history) with the count of each list, and the Settings… button. The selection is the
// model's section, so whatever changes the section moves the selection too.
#include <QWidget>

#include "app/ui/base/context.h"
#include "app/ui/base/redraw.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace marn::ui::main {

class Sidebar : public QWidget {
  Q_OBJECT

public:
  explicit Sidebar(base::Context& context, QWidget* parent = nullptr);

  // The texts the sidebar shows, for the column's width.
  static std::vector<std::string> titles();

private:
  void draw();
  void picked();

  base::Context& context_;
  QListWidget* list_;
  QPushButton* settings_;
  base::Redraw redraw_;
};

}  // namespace marn::ui::main

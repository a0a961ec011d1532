#pragma once
// Takes drops of local files and folders on a widget: `hover` follows an acceptable drag
// over it, `dropped` gets the paths in the drop's order. Anything without a local file is
// refused, so the drag shows it cannot land.
#include <functional>
#include <string>
#include <vector>

#include <QObject>

class QWidget;

namespace marn::ui::widgets {

class FileDrop : public QObject {
public:
  FileDrop(QWidget* target, std::function<void(bool)> hover, std::function<void(std::vector<std::string>)> dropped);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  std::function<void(bool)> hover_;
  std::function<void(std::vector<std::string>)> dropped_;
};

}  // namespace marn::ui::widgets

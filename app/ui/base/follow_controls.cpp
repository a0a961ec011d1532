#include "app/ui/base/follow_controls.h"

#include <QSignalBlocker>

namespace marn::ui {

FollowCheckBox::FollowCheckBox(const std::string& label, std::function<bool()> read,
                               std::function<void(bool)> request, QWidget* parent)
    : QCheckBox(QString::fromStdString(label), parent),
      read_(std::move(read)),
      request_(std::move(request)),
      redraw_([this] { setChecked(read_()); }) {
  redraw_.now();
}

void FollowCheckBox::nextCheckState() {
  // The box stays as the model has it; the model's answer moves it.
  if (request_) request_(!isChecked());
}

FollowComboBox::FollowComboBox(const std::string& accessibleName, const std::vector<std::string>& items,
                               std::function<int()> read, std::function<void(int)> request, QWidget* parent)
    : QComboBox(parent), read_(std::move(read)), request_(std::move(request)), redraw_([this] {
        const QSignalBlocker quiet(this);
        setCurrentIndex(read_());
      }) {
  setAccessibleName(QString::fromStdString(accessibleName));
  for (const std::string& item : items) addItem(QString::fromStdString(item));
  redraw_.now();
  connect(this, &QComboBox::activated, this, &FollowComboBox::chosen);
}

void FollowComboBox::chosen(int index) {
  {
    const QSignalBlocker quiet(this);
    setCurrentIndex(read_());
  }
  if (request_ && index != currentIndex()) request_(index);
}

}  // namespace marn::ui

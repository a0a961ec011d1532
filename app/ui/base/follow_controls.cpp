#include "app/ui/base/follow_controls.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QSignalBlocker>

namespace marn::ui::base {

namespace {

// Qt's own combo box answers a screen reader's question for its name with the entry it shows
// ("Every 10 minutes"), whatever name it was given. Ours answers with its name and gives the
// entry as its value; the rest is as Qt's: the list as its one child, open and close.
class FollowComboAccessible : public QAccessibleWidget {
public:
  explicit FollowComboAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return combo()->currentText();
    return QAccessibleWidget::text(kind);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = combo()->view()->isVisible();
    return state;
  }

  int childCount() const override { return 1; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && child->object() == combo()->view() ? 0 : -1;
  }

  QStringList actionNames() const override {
    return {QAccessibleActionInterface::showMenuAction(), QAccessibleActionInterface::pressAction()};
  }
  void doAction(const QString& action) override {
    if (action != QAccessibleActionInterface::showMenuAction() && action != QAccessibleActionInterface::pressAction())
      return;
    if (combo()->view()->isVisible()) {
      combo()->hidePopup();
    } else {
      combo()->showPopup();
    }
  }

private:
  QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* followComboAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String(FollowComboBox::staticMetaObject.className())) return nullptr;
  auto* combo = qobject_cast<FollowComboBox*>(object);
  return combo ? new FollowComboAccessible(combo) : nullptr;
}

}  // namespace

CheckFollower::CheckFollower(QAbstractButton& button, std::function<bool()> read, std::function<void(bool)> request)
    : button_(button), read_(std::move(read)), request_(std::move(request)), redraw_([this] { show(read_()); }) {
  button_.setCheckable(true);
  // A move nobody asked the model for: the accessibility action "Toggle" (it calls toggle(),
  // past nextCheckState), a button group, a caller's setChecked.
  QObject::connect(&button_, &QAbstractButton::toggled, &button_, [this](bool on) {
    if (!showing_) ask(on);
  });
  redraw_.now();
}

void CheckFollower::show(bool on) {
  showing_ = true;
  button_.setChecked(on);
  showing_ = false;
}

void CheckFollower::ask(bool on) {
  // The button stays as the model has it; the model's answer moves it.
  show(read_());
  if (request_) request_(on);
}

FollowCheckBox::FollowCheckBox(const std::string& label, std::function<bool()> read,
                               std::function<void(bool)> request, QWidget* parent)
    : QCheckBox(QString::fromStdString(label), parent), follower_(*this, std::move(read), std::move(request)) {}

void FollowCheckBox::nextCheckState() { follower_.ask(!isChecked()); }

FollowChoiceButton::FollowChoiceButton(const std::string& label, std::function<bool()> read, std::function<void()> pick,
                                       QWidget* parent)
    : QPushButton(QString::fromStdString(label), parent),
      follower_(*this, std::move(read), [pick = std::move(pick)](bool) { pick(); }) {
  setAccessibleName(text());
}

void FollowChoiceButton::nextCheckState() { follower_.ask(true); }

FollowComboBox::FollowComboBox(const std::string& accessibleName, std::function<PickerChoices()> read,
                               std::function<void(int)> request, QWidget* parent)
    : QComboBox(parent), read_(std::move(read)), request_(std::move(request)), redraw_([this] { draw(); }) {
  static const bool accessibleInstalled = (QAccessible::installFactory(followComboAccessible), true);
  (void)accessibleInstalled;
  setAccessibleName(QString::fromStdString(accessibleName));
  redraw_.now();
  // A pick in the list, the arrow keys, the wheel, a screen reader choosing an entry: each
  // changes the current index first. `activated` also comes for an entry picked again.
  connect(this, &QComboBox::currentIndexChanged, this, &FollowComboBox::ask);
  connect(this, &QComboBox::activated, this, &FollowComboBox::ask);
}

FollowComboBox::FollowComboBox(const std::string& accessibleName, const std::vector<std::string>& items,
                               std::function<int()> read, std::function<void(int)> request, QWidget* parent)
    : FollowComboBox(
          accessibleName, [items, read = std::move(read)] { return PickerChoices{items, read()}; }, std::move(request),
          parent) {}

void FollowComboBox::draw() {
  PickerChoices now = read_();
  const QSignalBlocker quiet(this);
  if (now.items != shown_.items || count() != static_cast<int>(now.items.size())) {
    clear();
    for (const std::string& item : now.items) addItem(QString::fromStdString(item));
  }
  shown_ = std::move(now);
  setCurrentIndex(shown_.selected);
}

void FollowComboBox::ask(int index) {
  {
    // The picker shows the model's value until the model has a new one.
    const QSignalBlocker quiet(this);
    setCurrentIndex(shown_.selected);
  }
  if (request_ && index >= 0 && index < count() && index != shown_.selected) request_(index);
}

}  // namespace marn::ui::base

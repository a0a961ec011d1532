/*
 * Builds the address group once and then keeps it in step with the device record. The constructor
 * makes the lasting widgets, and draw() sets them from the device and the model, rebuilding the
 * address rows only when they differ from the last ones. Clicks go out through device_ops with
 * deviceId_ and change no row here, so a new or removed address appears only at a later draw().
 * The two popovers copy each edit into address_ and details_, which is what their submit steps
 * read.
 */
#include "app/ui/main/addresses_box.h"

#include <algorithm>

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/unicode.h"
#include "app/ui/base/context.h"
#include "app/ui/base/flow_layout.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/popover.h"
#include "app/ui/base/wrapping_label.h"
#include "app/ui/main/device_operations.h"
#include "app/ui/widgets/busy_indicator.h"
#include "app/ui/widgets/detail_group.h"
#include "app/ui/widgets/text_roles.h"

namespace marn::ui::main {

using kit::strings::L10n;

namespace {

QString fromKit(const std::string& text) { return QString::fromStdString(text); }

QLabel* addressesSentence(QWidget* parent, const std::string& text) {
  auto* label = base::plainTextLabel(fromKit(text), parent);
  label->setWordWrap(true);
  return label;
}

// The details field of the paste popover: two lines high, growing to four, Return submits.
class DetailsField : public QPlainTextEdit {
public:
  DetailsField(std::function<void()> submit, QWidget* parent) : QPlainTextEdit(parent), submit_(std::move(submit)) {
    // Tab moves on to the buttons of the popover instead of putting a tab character into the text.
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fit(); });
    // An empty new field has sent no textChanged yet, so the first height is set by hand.
    fit();
  }

protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Key_Return is the main key and Key_Enter the one on the keypad; both submit.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // With Shift held the key falls through to the base class, which starts a new line; without it
    // the event ends here and leaves no line break in the text.
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
      submit_();
      return;
    }
    QPlainTextEdit::keyPressEvent(event);
  }

private:
  // The layout of a QPlainTextEdit gives its document's height in lines, not pixels, so the clamp
  // works on a line count: 1 line still gets the height of 2, and 6 lines get the height of 4 and
  // scroll.
  void fit() {
    const int lines = std::clamp(static_cast<int>(document()->size().height()), 2, 4);
    // The frame and the document margin each count twice, above and below the text; without them
    // the last line would be cut off.
    const int frame = 2 * frameWidth() + static_cast<int>(2 * document()->documentMargin());
    setFixedHeight(fontMetrics().lineSpacing() * lines + frame);
  }

  std::function<void()> submit_;
};

// Text of only spaces and line breaks counts as blank, as does an empty one.
bool blank(const std::string& text) {
  return kit::strings::unicode::trim(text, kit::strings::unicode::isWhitespaceOrNewline).empty();
}

}  // namespace

AddressesBox::AddressesBox(base::Context& context, std::string deviceId, QWidget* parent)
    : DevicePart(context, std::move(deviceId), parent) {
  QVBoxLayout* column = groupColumn(fromKit(L10n::deviceAddresses()));
  QWidget* inside = column->parentWidget();

  none_ = addressesSentence(inside, L10n::macDiagDeviceNoAddress());
  widgets::setTextRole(*none_, widgets::TextRole::secondary);
  column->addWidget(none_);
  rows_ = new QVBoxLayout;
  rows_->setSpacing(8);
  column->addLayout(rows_);

  // The buttons go onto a second line in a narrow pane.
  auto* actions = new base::FlowLayout;
  addButton_ = new QPushButton(fromKit(L10n::deviceAddAddress()), inside);
  pasteButton_ = new QPushButton(fromKit(L10n::macDetailsPaste()), inside);
  spinner_ = widgets::busyIndicator(inside);
  check_ = new QPushButton(fromKit(L10n::deviceCheck()), inside);
  actions->addWidget(addButton_);
  actions->addWidget(pasteButton_);
  actions->addStretch();
  actions->addWidget(spinner_);
  actions->addWidget(check_);
  column->addLayout(actions);
  // It names the device.
  checkText_ = new base::WrappingLabel(inside);
  widgets::setTextRole(*checkText_, widgets::TextRole::callout);
  column->addWidget(checkText_);
  auto* help = addressesSentence(inside, L10n::macCheckHelp());
  widgets::setTextRole(*help, widgets::TextRole::caption);
  widgets::setTextRole(*help, widgets::TextRole::secondary);
  column->addWidget(help);

  QObject::connect(addButton_, &QPushButton::clicked, this, [this] { openAdd(); });
  QObject::connect(pasteButton_, &QPushButton::clicked, this, [this] { openPaste(); });
  QObject::connect(check_, &QPushButton::clicked, this, [this] {
    device_ops::check(context_.model(), deviceId_);
  });
  // Comes last because draw() uses the widget pointers set above, which have no value before that.
  drawNow();
}

void AddressesBox::draw(const kit::protocol::TrustedDevice& device) {
  kit::model::AppModel& model = context_.model();
  none_->setVisible(device.addresses.empty());

  // Rows are made again only when the addresses or their marks change.
  std::vector<std::string> key = device.addresses;
  // A device without a list of user addresses is treated as having an empty one, so no row is
  // marked.
  const std::vector<std::string> byYou = device.userAddresses.value_or(std::vector<std::string>{});
  for (const std::string& a : device.addresses) {
    // The marks follow the addresses in the same key, one for each. With addresses a and b, of
    // which only b was added by the user, the key is a, b, 0, 1; a change of mark alone therefore
    // rebuilds the rows too.
    key.push_back(std::find(byYou.begin(), byYou.end(), a) != byYou.end() ? "1" : "0");
  }
  if (key != shownRows_) {
    shownRows_ = key;
    // takeAt() hands over the layout item, which must be deleted here, but not its widget. The
    // widget goes by deleteLater(), so a row whose button is still handling a click is not
    // destroyed under it.
    while (QLayoutItem* item = rows_->takeAt(0)) {
      if (QWidget* w = item->widget()) w->deleteLater();
      delete item;
    }
    for (const std::string& address : device.addresses) {
      auto* row = new QWidget(this);
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 0, 0, 0);
      auto* shown = base::plainTextLabel(fromKit(address), row);
      shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      widgets::setTextRole(*shown, widgets::TextRole::monospacedCallout);
      line->addWidget(shown);
      if (std::find(byYou.begin(), byYou.end(), address) != byYou.end()) {
        auto* mark = new QLabel(fromKit(L10n::macAddressByYou()), row);
        widgets::setTextRole(*mark, widgets::TextRole::caption);
        widgets::setTextRole(*mark, widgets::TextRole::secondary);
        line->addWidget(mark);
      }
      line->addStretch(1);
      auto* remove = new QPushButton(fromKit(L10n::deviceRemoveAddress()), row);
      // The visible text is the same on each row, so the accessible name adds the address to tell
      // the buttons apart.
      remove->setAccessibleName(fromKit(L10n::deviceRemoveAddress() + ": " + address));
      line->addWidget(remove);
      // The address is captured by copy: the click comes long after this loop and the device
      // record it reads from.
      QObject::connect(remove, &QPushButton::clicked, this, [this, address] {
        device_ops::removeAddress(context_.model(), deviceId_, address);
      });
      rows_->addWidget(row);
    }
  }

  // While this device's check runs, the spinner shows and the button is disabled, so a second
  // check cannot be started from here.
  const bool running = model.checking.get().contains(deviceId_);
  spinner_->setVisible(running);
  check_->setEnabled(!running);
  const std::optional<std::string> result = model.checkText(device);
  // Without a result the label is hidden as well as emptied, so it takes no room in the column.
  checkText_->setVisible(result.has_value());
  checkText_->setPlain(result.value_or(""));
}

void AddressesBox::openAdd() {
  // The pointer turns null by itself once the popover is destroyed; until then another press does
  // nothing.
  if (adding_) return;
  auto* popover = new base::Popover(addButton_, [] {});
  adding_ = popover;
  auto* row = new QHBoxLayout(popover);
  row->setContentsMargins(12, 12, 12, 12);
  // Starts with what was typed before, so an address left by dismissing the popover or refused
  // earlier can be taken up again.
  auto* field = new QLineEdit(fromKit(address_), popover);
  field->setPlaceholderText(fromKit(L10n::macAddressPlaceholder()));
  field->setAccessibleName(fromKit(L10n::macAddressTitle()));
  field->setFixedWidth(220);
  auto* done = new QPushButton(fromKit(L10n::commonDone()), popover);
  done->setDefault(true);
  row->addWidget(field);
  row->addWidget(done);
  QObject::connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { address_ = text.toStdString(); });
  QObject::connect(field, &QLineEdit::returnPressed, this, [this] { add(address_); });
  QObject::connect(done, &QPushButton::clicked, this, [this] { add(address_); });
  popover->open();
}

void AddressesBox::add(const std::string& typed) {
  // The answer may come after this box is gone; the guarded pointer is null then and the callback
  // does nothing.
  QPointer<AddressesBox> self(this);
  device_ops::addAddress(context_.model(), deviceId_, typed, [self](bool added) {
    // A refused text stays in the open popover for correction.
    if (!self || !added) return;
    // Only a successful add clears the kept text, so the next popover starts empty. The popover
    // may have been dismissed while the answer was awaited, hence the check before closing it.
    self->address_.clear();
    if (self->adding_) self->adding_->closeFromModel();
  });
}

void AddressesBox::openPaste() {
  if (pasting_) return;
  auto* popover = new base::Popover(pasteButton_, [] {});
  pasting_ = popover;
  popover->setFixedWidth(340);
  auto* column = new QVBoxLayout(popover);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(8);
  auto* help = addressesSentence(popover, L10n::macDetailsPasteHelp());
  widgets::setTextRole(*help, widgets::TextRole::callout);
  column->addWidget(help);
  // Made before the field because submit captures it and the field needs submit; it joins the
  // layout further down, after Cancel.
  auto* done = new QPushButton(fromKit(L10n::commonDone()), popover);
  auto submit = [this, done] {
    // Return in the field calls submit directly, even while Done is disabled, so the button's
    // state is checked here to keep blank text from being sent.
    if (!done->isEnabled()) return;
    // The popover closes before the daemon answers; the text goes as typed.
    std::string taken = std::exchange(details_, std::string());
    // By now the text has been moved into a local and details_ is empty, so closing the popover
    // loses nothing and the next one starts blank.
    if (pasting_) pasting_->closeFromModel();
    device_ops::applyConnectionDetails(context_.model(), std::move(taken));
  };
  auto* field = new DetailsField(submit, popover);
  field->setPlaceholderText(fromKit(L10n::macDetailsField()));
  field->setAccessibleName(fromKit(L10n::macDetailsField()));
  // The text is restored before textChanged is connected, so follow() is called once by hand
  // below; otherwise Done would stay enabled over an empty field.
  field->setPlainText(fromKit(details_));
  column->addWidget(field);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(fromKit(L10n::commonCancel()), popover);
  buttons->addWidget(cancel);
  done->setDefault(true);
  buttons->addWidget(done);
  column->addLayout(buttons);
  auto follow = [this, field, done] {
    details_ = field->toPlainText().toStdString();
    done->setEnabled(!blank(details_));
  };
  QObject::connect(field, &QPlainTextEdit::textChanged, this, follow);
  follow();
  // Cancel only closes: details_ keeps the text, and it is back in the field the next time.
  QObject::connect(cancel, &QPushButton::clicked, popover, &QWidget::close);
  QObject::connect(done, &QPushButton::clicked, this, submit);
  popover->open();
}

}  // namespace marn::ui::main

/*
 * Lays the device list beside a pane that follows the model's selected device. A redraw reduces
 * the model to one key, a device id or a fixed name, and swaps the pane only when that key differs
 * from the one shown. The list writes the selection and this view only reads it, so the two meet
 * in the model and not in each other.
 */
#include "app/ui/main/devices_view.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/pill_button.h"
#include "app/ui/main/device_detail.h"
#include "app/ui/main/device_list.h"
#include "app/ui/main/this_computer_view.h"
#include "app/ui/widgets/text_roles.h"

namespace marn::ui::main {

using kit::strings::L10n;

namespace {

QWidget* emptySelection(QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(L10n::emptySelection()), parent);
  label->setAlignment(Qt::AlignCenter);
  widgets::setTextRole(*label, widgets::TextRole::secondary);
  return label;
}

QWidget* noDevices(kit::model::AppModel& model, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(40, 40, 40, 40);
  column->setSpacing(10);
  column->addStretch(1);
  auto* title = new QLabel(QString::fromStdString(L10n::emptyDevicesTitle()), holder);
  title->setAlignment(Qt::AlignCenter);
  widgets::setTextRole(*title, widgets::TextRole::title2);
  column->addWidget(title);
  auto* text = new QLabel(QString::fromStdString(L10n::emptyDevicesText()), holder);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  widgets::setTextRole(*text, widgets::TextRole::secondary);
  column->addWidget(text);
  column->addSpacing(6);
  auto* add = new base::PillButton(L10n::toolbarAddDevice(), holder);
  // holder is the context, so the connection ends with the pane; the model is held by reference
  // and must outlive it.
  QObject::connect(add, &QPushButton::clicked, holder, [&model] { model.addDevice(); });
  column->addWidget(add, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return holder;
}

}  // namespace

DevicesView::DevicesView(base::Context& context, QWidget* parent)
    : QWidget(parent), context_(context), redraw_([this] { refresh(); }) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  list_ = new DeviceList(context_, this);
  list_->setFixedWidth(250);
  row->addWidget(list_);
  // Needs list_, so it is made after it. It is given the same origin that the list's drops and
  // menu use.
  sendTo_ = std::make_unique<SendToPopover>(context_, list_, std::vector{kit::model::SendRequest::Origin::devices});
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::VLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setForegroundRole(QPalette::Mid);
  row->addWidget(divider);
  // The panes ask for no width of their own: their rows wrap, so that the section fits the
  // window's least width beside the list.
  paneHolder_ = new QWidget(this);
  auto* holder = new QVBoxLayout(paneHolder_);
  holder->setContentsMargins(0, 0, 0, 0);
  row->addWidget(paneHolder_, 1);
  // Comes last, because refresh puts the first pane into the layout of paneHolder_.
  redraw_.now();
}

void DevicesView::refresh() {
  kit::model::AppModel& model = context_.model();
  const std::optional<std::string>& selected = model.selectedDevice.get();
  std::string next;
  // The first match decides: this computer, then a device the model still has, then one of the two
  // empty panes. A selected id whose device was removed ends at empty.selection while other
  // devices remain, and at empty.devices after the last one.
  if (selected == DeviceList::thisComputer) {
    next = DeviceList::thisComputer;
  } else if (model.device(selected)) {
    next = *selected;
  } else {
    next = model.devices.get().empty() ? "empty.devices" : "empty.selection";
  }
  // A detail is kept while its device stays selected: its own state survives newer records.
  if (next == shownPane_) return;
  shownPane_ = next;
  // Deleted later, as the change may come from a control inside the old pane.
  if (pane_) pane_->deleteLater();
  if (next == DeviceList::thisComputer) {
    pane_ = makeThisComputerView(context_, paneHolder_);
  } else if (next == "empty.devices") {
    pane_ = noDevices(model, paneHolder_);
  } else if (next == "empty.selection") {
    pane_ = emptySelection(paneHolder_);
  } else {
    pane_ = makeDeviceDetail(context_, next, paneHolder_);
  }
  paneHolder_->layout()->addWidget(pane_);
}

QWidget* makeDevicesView(base::Context& context, QWidget* parent) { return new DevicesView(context, parent); }

}  // namespace marn::ui::main

/*
 * Shows one paired device and keeps the page in step with the model. redraw_ runs refresh(), which
 * looks the device up by its id, calls build() only when the page's structure has to change, and
 * then writes the current texts through the pointers in Values. build() and makeRow() create the
 * widgets and set those pointers, so they leave most texts empty for refresh() to fill. Button
 * handlers keep the id, not the record, and ask the model again when clicked. Requests to verify
 * arrive through the slot shared with DeviceActions and are used up by takeVerifyRequest().
 */
#include "app/ui/main/device_detail.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimer>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "app/ui/base/context.h"
#include "app/ui/base/flow_layout.h"
#include "app/ui/base/follow_controls.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/popover.h"
#include "app/ui/base/status_mark.h"
#include "app/ui/base/wrapping_label.h"
#include "app/ui/main/addresses_box.h"
#include "app/ui/main/connect_box.h"
#include "app/ui/main/device_actions.h"
#include "app/ui/main/device_operations.h"
#include "app/ui/main/identity_changed_banner.h"
#include "app/ui/main/receive_folder_row.h"
#include "app/ui/main/verify_sheet.h"
#include "app/ui/sheets/text_send_box.h"
#include "app/ui/widgets/detail_group.h"
#include "app/ui/widgets/send_area.h"
#include "app/ui/widgets/short_fingerprint.h"
#include "app/ui/widgets/text_roles.h"

namespace marn::ui::main {

using kit::strings::L10n;

namespace {

QString detailText(const std::string& text) { return QString::fromStdString(text); }

// Nested layouts hold widgets too: all of them go.
void clearDetailLayout(QLayout* layout) {
  // takeAt() hands over the item, and null ends the loop. A nested layout is its own item, so it
  // must be emptied before the delete. Deleting a widget's item leaves the widget alone;
  // deleteLater() removes it once control is back in the event loop, so a button may cause a
  // rebuild from its own click.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    if (QLayout* inner = item->layout()) clearDetailLayout(inner);
    delete item;
  }
}

QLabel* detailValue(QWidget* parent) {
  auto* label = base::plainTextLabel(parent);
  return label;
}

}  // namespace

// The widgets whose content follows the model without building the page again.
struct DeviceDetail::Values {
  base::WrappingLabel* title = nullptr;
  // The four state pointers stay null on a page built for a changed identity; refresh() tests
  // stateLine for all of them.
  QWidget* stateLine = nullptr;
  base::StatusMark* stateMark = nullptr;
  QLabel* stateTitle = nullptr;
  QLabel* stateTrusted = nullptr;
  // refresh() writes to system, fingerprint, lastConnected, pairedOn and the waiting widgets
  // without a test, so detailRows() has to give those rows for every device. Only status may be
  // left out.
  QLabel* system = nullptr;
  QLabel* fingerprint = nullptr;
  QLabel* status = nullptr;
  QLabel* lastConnected = nullptr;
  QLabel* pairedOn = nullptr;
  QLabel* waiting = nullptr;
  QPushButton* showWaiting = nullptr;
  QPushButton* cancelWaiting = nullptr;
};

DeviceDetail::DeviceDetail(base::Context& context, std::string deviceId, QWidget* parent)
    : QScrollArea(parent),
      context_(context),
      deviceId_(std::move(deviceId)),
      values_(std::make_unique<Values>()),
      redraw_([this] { refresh(); }) {
  // The page takes the pane's width and there is no sideways scrolling, so its contents must wrap
  // or shrink in a narrow pane.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* holder = new QWidget;
  auto* centre = new QHBoxLayout(holder);
  centre->setContentsMargins(24, 24, 24, 24);
  page_ = new QWidget(holder);
  page_->setMaximumWidth(640);
  column_ = new QVBoxLayout(page_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(18);
  // The side stretches get only what is left once the page has reached its 640: in a pane 1000
  // wide, 952 remain inside the margins, and the other 312 are shared by the two sides.
  centre->addStretch(0);
  centre->addWidget(page_, 1);
  centre->addStretch(0);
  setWidget(holder);

  // A request from the device list reaches the detail on screen at once; one made while it is
  // not on screen waits for its next appearance.
  verifyWatch_ = DeviceActions::verify().listen([this] {
    // Waiting for the event loop keeps takeVerifyRequest() from setting the observable in the
    // middle of its own notification. With `this` as the context, the call is dropped if the
    // detail is destroyed first, and visibility is judged when it runs.
    QTimer::singleShot(0, this, [this] {
      if (isVisible()) takeVerifyRequest();
    });
  });
  redraw_.now();
}

DeviceDetail::~DeviceDetail() {
  // The sheet was not handed this detail as its parent, so it is sent away explicitly. The pointer
  // is already null if the sheet was closed before.
  if (verifying_) verifying_->deleteLater();
}

void DeviceDetail::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  takeVerifyRequest();
}

void DeviceDetail::takeVerifyRequest() {
  kit::model::Observable<std::optional<std::string>>& request = DeviceActions::verify();
  // An empty request differs from every id, so this also covers having no request at all.
  if (request.get() != deviceId_) return;
  // Cleared before the sheet opens, so one request opens it once; the notification this causes
  // finds nothing to take.
  request.set(std::nullopt);
  openVerify();
}

void DeviceDetail::openVerify() {
  // One sheet at a time. Closing it deletes it, which sets this pointer to null and lets the next
  // call open a new one.
  if (verifying_) return;
  verifying_ = new VerifySheet(context_, deviceId_, [] {});
  verifying_->setAttribute(Qt::WA_DeleteOnClose);
  verifying_->open();
}

void DeviceDetail::openRename() {
  const std::optional<kit::protocol::TrustedDevice> device = context_.model().device(deviceId_);
  if (!device || renaming_) return;
  // Starts as the current name, so Done without any typing sends that name unchanged.
  newName_ = device->name();
  // Found by the object name that build() gives the button; the two strings must match, or the
  // popover is anchored to the whole detail.
  QPushButton* anchor = page_->findChild<QPushButton*>("rename");
  auto* popover = new base::Popover(anchor ? static_cast<QWidget*>(anchor) : this, [] {});
  renaming_ = popover;
  auto* row = new QHBoxLayout(popover);
  row->setContentsMargins(12, 12, 12, 12);
  auto* field = new QLineEdit(detailText(newName_), popover);
  field->setFixedWidth(220);
  // Seen when the field is emptied: the name the peer itself goes by.
  field->setPlaceholderText(base::plainText(device->peerName, base::Shown::safe));
  field->setAccessibleName(detailText(L10n::deviceRename()));
  auto* done = new QPushButton(detailText(L10n::commonDone()), popover);
  done->setDefault(true);
  row->addWidget(field);
  row->addWidget(done);
  // newName_ follows each edit, so rename() needs nothing from the field.
  QObject::connect(field, &QLineEdit::textChanged, this, [this](const QString& t) { newName_ = t.toStdString(); });
  QObject::connect(field, &QLineEdit::returnPressed, this, [this] { rename(); });
  QObject::connect(done, &QPushButton::clicked, this, [this] { rename(); });
  popover->open();
  // With the whole name selected, typing replaces it.
  field->selectAll();
}

void DeviceDetail::rename() {
  // Return and Done both lead here. The popover may already be gone, hence the test; the name
  // lives in newName_, so closing first loses nothing.
  if (renaming_) renaming_->closeFromModel();
  device_ops::rename(context_.model(), deviceId_, newName_);
}

void DeviceDetail::refresh() {
  kit::model::AppModel& model = context_.model();
  const std::optional<kit::protocol::TrustedDevice> found = model.device(deviceId_);
  // The devices view replaces a detail whose device went; until then it keeps its last look.
  if (!found) return;
  const kit::protocol::TrustedDevice& device = *found;
  const std::optional<kit::strings::Connection> connection = model.connection(device);
  const bool policyFeature = model.has(kit::protocol::MarnFeature::receivePolicy);
  const bool changed = device.identityChanged();
  const std::vector<DetailRowKind> rows = detailRows(device, connection, policyFeature);
  // builtChanged_ is empty before the first build and an empty optional equals neither true nor
  // false, so the first refresh always builds. Later only a changed identity, another set of rows
  // or the policy feature coming or going does; other changes just update texts, which leaves the
  // widgets and their focus alone.
  if (builtChanged_ != changed || rows != builtRows_ || policyFeature != builtPolicyFeature_) {
    build(device, rows, policyFeature);
  }
  const std::int64_t waiting = model.waitingCount(device);

  Values& v = *values_;
  v.title->setPlain(deviceTitle(device));
  const bool refused = model.refusesThisComputer(device);
  // Null while the identity banner stands in its place.
  if (v.stateLine) {
    const DeviceState state = deviceState(connection, refused);
    v.stateMark->setConnection(connection);
    // Some states have no title; the label is then hidden, leaving the mark.
    v.stateTitle->setVisible(state.title.has_value());
    if (state.title) v.stateTitle->setText(detailText(*state.title));
    // This computer still trusts it, but beside the refusal the word would read as the other's.
    v.stateTrusted->setVisible(!refused);
    v.stateLine->setToolTip(state.help ? detailText(*state.help) : QString());
  }
  v.system->setText(detailText(kit::strings::Texts::system(device.os)));
  v.fingerprint->setText(detailText(widgets::shortFingerprint(device.fingerprint)));
  // Without a status row or a connection there is nothing to write.
  if (v.status && connection) v.status->setText(detailText(statusValue(*connection, device.lastConnectedAt, refused)));
  // A device with no last connection to show reads as never connected, while a missing pairing
  // date below leaves its value blank.
  v.lastConnected->setText(detailText(kit::strings::Texts::date(device.lastConnectedAt).value_or(L10n::deviceNever())));
  v.pairedOn->setText(detailText(kit::strings::Texts::day(device.pairedAt).value_or("")));
  // Written in the user's locale, so 1200 can appear as 1,200.
  v.waiting->setText(QLocale().toString(static_cast<qlonglong>(waiting)));
  // With nothing waiting the row shows 0 and neither button.
  v.showWaiting->setVisible(waiting >= 1);
  v.cancelWaiting->setVisible(waiting >= 1);
}

void DeviceDetail::build(const kit::protocol::TrustedDevice& device, const std::vector<DetailRowKind>& rows,
                         bool policyFeature) {
  // Records what this page is built for, which the next refresh() compares against.
  builtChanged_ = device.identityChanged();
  builtRows_ = rows;
  builtPolicyFeature_ = policyFeature;
  // The old widgets go first and all pointers to them are reset, so that a part the new page lacks
  // is null rather than a pointer to a widget about to be deleted.
  clearDetailLayout(column_);
  *values_ = Values{};
  Values& v = *values_;
  const bool changed = device.identityChanged();

  // The button follows the name; where both do not fit on a line it goes under the name,
  // which then has the pane's width for its two lines at most (a name of one long word
  // breaks anywhere, the rest elided).
  auto* header = new QWidget(page_);
  auto* headerRow = new base::FlowLayout(header);
  headerRow->setSpacings(10, 4);
  v.title = new base::WrappingLabel(header, 2);
  widgets::setTextRole(*v.title, widgets::TextRole::largeTitle);
  headerRow->addWidget(v.title);
  auto* renameButton = new QPushButton(detailText(L10n::deviceRename()), header);
  // openRename() looks the button up by this name to place its popover.
  renameButton->setObjectName("rename");
  headerRow->addWidget(renameButton);
  headerRow->addStretch();
  QObject::connect(renameButton, &QPushButton::clicked, this, [this] { openRename(); });
  // The state line stands 8 points below the name, closer than the page's other elements.
  auto* top = new QVBoxLayout;
  top->setSpacing(8);
  top->addWidget(header);
  column_->addLayout(top);

  // A changed identity leaves out the state line and the send area here, and further down the
  // connect box and the buttons to pair again and remove. The details and the addresses are shown
  // either way.
  if (changed) {
    column_->addWidget(new IdentityChangedBanner(context_, deviceId_, page_));
  } else {
    v.stateLine = new QWidget(page_);
    auto* state = new QHBoxLayout(v.stateLine);
    state->setContentsMargins(0, 0, 0, 0);
    state->setSpacing(6);
    v.stateMark = new base::StatusMark(v.stateLine);
    v.stateTitle = detailValue(v.stateLine);
    v.stateTrusted = detailValue(v.stateLine);
    v.stateTrusted->setText(detailText(L10n::deviceTrusted()));
    widgets::setTextRole(*v.stateTrusted, widgets::TextRole::secondary);
    for (QWidget* w : std::initializer_list<QWidget*>{v.stateTitle, v.stateTrusted}) widgets::setTextRole(*w, widgets::TextRole::callout);
    state->addWidget(v.stateMark);
    state->addWidget(v.stateTitle);
    state->addWidget(v.stateTrusted);
    state->addStretch(1);
    top->addWidget(v.stateLine);
    column_->addWidget(widgets::makeSendArea(context_, device, sheets::makeTextSendBox(context_, device, nullptr), page_));
  }

  auto* details = new widgets::DetailGroup(detailText(L10n::deviceDetails()), page_);
  bool first = true;
  for (DetailRowKind kind : rows) {
    // A divider goes before each row but the first, so three rows get two.
    if (!first) details->add(new widgets::RowDivider(details));
    first = false;
    details->add(makeRow(kind, policyFeature));
  }
  column_->addWidget(details);
  column_->addWidget(new AddressesBox(context_, deviceId_, page_));
  if (!changed) {
    column_->addWidget(new ConnectBox(context_, deviceId_, page_));
    auto* buttons = new QHBoxLayout;
    auto* pairAgain = new QPushButton(detailText(L10n::devicePairAgain()), page_);
    auto* remove = new QPushButton(detailText(L10n::deviceRemove()), page_);
    buttons->addWidget(pairAgain);
    buttons->addStretch(1);
    buttons->addWidget(remove);
    column_->addLayout(buttons);
    QObject::connect(pairAgain, &QPushButton::clicked, this, [this] {
      device_ops::pairAgain(context_.model(), deviceId_);
    });
    QObject::connect(remove, &QPushButton::clicked, this, [this] {
      // Looked up at the click, so the question carries the record as it is now; if the device has
      // gone, nothing is asked.
      if (auto d = context_.model().device(deviceId_)) DeviceActions::remove(*d, context_.model(), context_.window());
    });
  }
  // Takes up spare height at the end, keeping the page's parts together at the top.
  column_->addStretch(1);
}

// Makes one row and stores its value labels in Values, still empty: refresh() fills them right
// after build(). A new kind of row needs its case here and, if its value changes, a pointer in
// Values and a line in refresh().
QWidget* DeviceDetail::makeRow(DetailRowKind kind, bool policyFeature) {
  Values& v = *values_;
  auto titled = [this](const std::string& title, std::initializer_list<QWidget*> values) {
    return new widgets::DetailRow(detailText(title), values, page_);
  };
  switch (kind) {
    case DetailRowKind::system:
      v.system = detailValue(page_);
      return titled(L10n::deviceOs(), {v.system});
    case DetailRowKind::fingerprint: {
      v.fingerprint = detailValue(page_);
      widgets::setTextRole(*v.fingerprint, widgets::TextRole::monospaced);
      auto* verify = new QPushButton(detailText(L10n::deviceVerify()), page_);
      QObject::connect(verify, &QPushButton::clicked, this, [this] { openVerify(); });
      return titled(L10n::deviceFingerprint(), {v.fingerprint, verify});
    }
    case DetailRowKind::status:
      v.status = detailValue(page_);
      return titled(L10n::deviceStatus(), {v.status});
    case DetailRowKind::lastConnected:
      v.lastConnected = detailValue(page_);
      return titled(L10n::deviceLastConnected(), {v.lastConnected});
    case DetailRowKind::pairedOn:
      v.pairedOn = detailValue(page_);
      return titled(L10n::devicePairedOn(), {v.pairedOn});
    case DetailRowKind::waiting: {
      v.waiting = detailValue(page_);
      v.showWaiting = new QPushButton(detailText(L10n::deviceShowWaiting()), page_);
      v.cancelWaiting = new QPushButton(detailText(L10n::deviceCancelWaiting()), page_);
      QObject::connect(v.showWaiting, &QPushButton::clicked, this, [this] {
        // Leaves this page for the list of queued transfers, which is not limited to this device.
        context_.model().section.set(kit::model::SidebarItem{kit::protocol::TransferList::queued});
      });
      QObject::connect(v.cancelWaiting, &QPushButton::clicked, this, [this] {
        // The device is read again, so the count in the question is the one at the click.
        if (auto d = context_.model().device(deviceId_)) {
          DeviceActions::cancelWaiting(*d, context_.model(), context_.window());
        }
      });
      return titled(L10n::deviceWaiting(), {v.waiting, v.showWaiting, v.cancelWaiting});
    }
    case DetailRowKind::receivePolicy: {
      // The picker goes under the text where both do not fit side by side.
      auto* row = new QWidget(page_);
      auto* line = new base::FlowLayout(row);
      line->setContentsMargins(12, 6, 12, 6);
      line->setSpacings(12, 4);
      line->setTrailing(true);
      auto* label = detailValue(row);
      label->setText(detailText(L10n::deviceAskBeforeReceiving()));
      label->setWordWrap(true);
      label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      line->addWidget(label);
      // The titles and both callbacks use this one list, so a position in the picker is the same
      // position here: the third entry is index 2 and options[2]. The callbacks keep copies; when
      // the policy feature changes, the page is rebuilt with a new list.
      const std::vector<PolicyOption> options = receivePolicyOptions(policyFeature);
      std::vector<std::string> titles;
      for (const PolicyOption& o : options) titles.push_back(o.title);
      auto* picker = new base::FollowComboBox(
          L10n::deviceAskBeforeReceiving(), titles,
          [this, options] {
            // Gives the entry matching the device's policy now. A device that has gone, or a value
            // not among the options, gives -1, which a combo box takes as no selection.
            const std::optional<kit::protocol::TrustedDevice> d = context_.model().device(deviceId_);
            if (!d) return -1;
            const std::string value = kit::model::AppModel::receivePolicy(*d);
            for (std::size_t i = 0; i < options.size(); ++i) {
              if (options[i].value == value) return static_cast<int>(i);
            }
            return -1;
          },
          [this, options](int index) {
            // Negative or too large an index selects no option and sends nothing; the sign is
            // tested before the cast, which would turn -1 into a huge number.
            if (index < 0 || static_cast<std::size_t>(index) >= options.size()) return;
            device_ops::setReceivePolicy(context_.model(), deviceId_, options[static_cast<std::size_t>(index)].value);
          },
          row);
      // It asks for its options' width; a pane narrower than that shortens it rather than
      // widen the page.
      picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
      // Room for about twelve average characters: at 7 pixels each, 84 pixels.
      picker->setMinimumWidth(picker->fontMetrics().averageCharWidth() * 12);
      // Screen readers on Linux name a combo box by its value and find its label this way.
      label->setBuddy(picker);
      line->addWidget(picker);
      return row;
    }
    case DetailRowKind::receiveFolder:
      return new ReceiveFolderRow(context_, deviceId_, page_);
  }
  // Reached only by a value without a case above; the caller still gets a widget to add.
  return new QWidget(page_);
}

}  // namespace marn::ui::main

namespace marn::ui::main {

// Gives the page as a plain QWidget. With a parent, Qt deletes it along with that parent; without
// one, the caller has to see to it.
QWidget* makeDeviceDetail(base::Context& context, const std::string& deviceId, QWidget* parent) {
  return new DeviceDetail(context, deviceId, parent);
}

}  // namespace marn::ui::main

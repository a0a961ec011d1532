/*
 * Lays out a scrolling page about this computer and fills it from the model's status. The
 * constructor builds the fixed widgets and connects the buttons once; refresh(), run through
 * redraw_, then changes their contents. Name, visibility and fingerprint are set on every refresh,
 * while the address lines are rebuilt only when the list differs from the one last shown.
 */
#include "app/ui/main/this_computer_view.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/flow_layout.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/status_mark.h"
#include "app/ui/base/wrapping_label.h"
#include "app/ui/main/connection_details_button.h"
#include "app/ui/main/device_operations.h"
#include "app/ui/widgets/detail_group.h"
#include "app/ui/widgets/fingerprint_line.h"
#include "app/ui/widgets/text_roles.h"

namespace marn::ui::main {

using kit::strings::L10n;

// Everything refresh() touches must be created before the redraw_.now() at the end, since the
// widget pointers have no earlier value.
ThisComputerView::ThisComputerView(base::Context& context, QWidget* parent)
    : QScrollArea(parent), context_(context), redraw_([this] { refresh(); }) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  // The page is resized to the viewport's width, so long content has to wrap and not scroll
  // sideways.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* holder = new QWidget;
  auto* centre = new QHBoxLayout(holder);
  centre->setContentsMargins(24, 24, 24, 24);
  auto* page = new QWidget(holder);
  // Keeps lines readable in a wide window: a viewport of 1000 leaves 952 between the margins, and
  // the page takes 640 of it.
  page->setMaximumWidth(640);
  centre->addWidget(page, 1);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);

  auto* top = new QVBoxLayout;
  top->setSpacing(8);
  name_ = new base::WrappingLabel(page, 2);
  widgets::setTextRole(*name_, widgets::TextRole::largeTitle);
  top->addWidget(name_);
  auto* visibility = new QHBoxLayout;
  visibility->setSpacing(6);
  // The same filled and slashed circles as a connection: visible is the success mark.
  visibilityMark_ = new base::StatusMark(page);
  visibility_ = base::plainTextLabel(page);
  widgets::setTextRole(*visibility_, widgets::TextRole::callout);
  visibility->addWidget(visibilityMark_);
  visibility->addWidget(visibility_);
  visibility->addStretch(1);
  top->addLayout(visibility);
  column->addLayout(top);

  auto* identity = new widgets::DetailGroup(QString(), page);
  // The holder is there to give the fingerprint line its margins inside the group.
  auto* fingerprintHolder = new QWidget(identity);
  auto* fingerprintMargins = new QVBoxLayout(fingerprintHolder);
  fingerprintMargins->setContentsMargins(12, 8, 12, 8);
  fingerprint_ = new widgets::FingerprintLine(QString::fromStdString(L10n::deviceFingerprint()), "", fingerprintHolder);
  fingerprintMargins->addWidget(fingerprint_);
  identity->add(fingerprintHolder);
  identity->add(new widgets::RowDivider(identity));
  // The addresses have a widget and layout of their own, so refresh() can empty that layout
  // without touching the rest of the row.
  auto* addressList = new QWidget(identity);
  addresses_ = new QVBoxLayout(addressList);
  addresses_->setContentsMargins(0, 0, 0, 0);
  addresses_->setSpacing(2);
  identity->add(new widgets::DetailRow(QString::fromStdString(L10n::macAddresses()), {addressList}, identity));
  column->addWidget(identity);

  auto* actions = new base::FlowLayout;
  auto* invite = new QPushButton(QString::fromStdString(L10n::deviceCreateInvitation()), page);
  auto* details = new ConnectionDetailsButton(context_, page);
  auto* network = new QPushButton(QString::fromStdString(L10n::inviteOpenNetworkSettings()), page);
  actions->addWidget(invite);
  actions->addWidget(details);
  actions->addWidget(network);
  column->addLayout(actions);
  // Takes up the spare height, which keeps the content at the top of a tall window.
  column->addStretch(1);
  // Called once the holder has its layout, as QScrollArea requires. The scroll area owns the
  // holder from here on, which was made without a parent.
  setWidget(holder);

  QObject::connect(invite, &QPushButton::clicked, this, [this] { device_ops::createInvitation(context_.model()); });
  QObject::connect(network, &QPushButton::clicked, this,
                   [this] { context_.settings().show(base::SettingsSection::network); });
  redraw_.now();
}

// Without a status the page shows an empty name and fingerprint, the mark and text for not
// visible, and no addresses.
void ThisComputerView::refresh() {
  const std::optional<kit::protocol::Status>& status = context_.model().status.get();
  name_->setPlain(status ? status->deviceName : "", base::Shown::safe);
  // A missing status counts as not visible.
  const bool visible = status && status->lanVisible;
  visibilityMark_->setConnection(visible ? kit::strings::Connection::localDirect : kit::strings::Connection::notReachable);
  visibility_->setText(QString::fromStdString(visible ? L10n::statusToolbarLocal() : L10n::statusToolbarOff()));
  fingerprint_->setFingerprint(status ? status->fingerprint : "");

  const std::vector<std::string> addresses = status ? status->listenAddresses : std::vector<std::string>{};
  // An unchanged list keeps its labels, so text the user has selected in an address survives a
  // redraw. Both the remembered list and the layout start empty, so they agree from the first
  // call. Code added below this return would run only when the addresses change.
  if (addresses == shownAddresses_) return;
  shownAddresses_ = addresses;
  // takeAt() hands over the layout item, and deleting that does not delete its label. The label is
  // therefore released separately, once control is back in the event loop.
  while (QLayoutItem* item = addresses_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  // As the daemon lists them: no sorting, no filtering.
  for (const std::string& address : addresses) {
    // Made without a parent; addWidget() gives it to the widget that holds the addresses.
    auto* line = base::plainTextLabel(QString::fromStdString(address));
    line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    line->setAlignment(Qt::AlignRight);
    widgets::setTextRole(*line, widgets::TextRole::monospacedCallout);
    addresses_->addWidget(line, 0, Qt::AlignRight);
  }
}

QWidget* makeThisComputerView(base::Context& context, QWidget* parent) { return new ThisComputerView(context, parent); }

}  // namespace marn::ui::main

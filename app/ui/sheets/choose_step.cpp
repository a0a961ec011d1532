/*
 * Builds the step in which the user picks how to add a device: by code, from the devices nearby,
 * or by invitation. The constructor lays out the fixed parts and leaves the changing ones empty;
 * show() then fills them from the model and goes on to showWindowLine and showNearby. A one-second
 * timer repeats showWindowLine alone. The buttons hand over to the model or to sheet_actions, and
 * the nearby block is swapped as a whole when its state or list changes.
 */
#include "app/ui/sheets/choose_step.h"

#include <QFrame>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/style.h"
#include "app/ui/sheets/sheet_actions.h"
#include "app/ui/sheets/sheet_look.h"

namespace marn::ui::sheets {

using kit::strings::L10n;

namespace {

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  return line;
}

// The layout has no parent yet; it belongs to the caller until it is set on a widget or added to
// another layout.
QHBoxLayout* row() {
  auto* layout = new QHBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  return layout;
}

// Without a local-network privacy page on this system, the way out of a silent network is
// this application's own network settings, which lead to the diagnostics.
void openNetworkSettings(base::Context& context) {
  sheet_actions::cancelPairing(context.model());
  context.settings().show(base::SettingsSection::network);
}

}  // namespace

// The heading flag decides three things together: the title, the callout look instead of body for
// the four paragraphs, and the extra closing line.
QWidget* serviceInfoView(QWidget* parent, bool withHeading) {
  auto* view = new QWidget(parent);
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  if (withHeading) column->addWidget(wrappedLabel(L10n::serviceTitle(), Look::headline, view));
  for (const std::string& text :
       {L10n::serviceWhat(), L10n::serviceSees(), L10n::serviceNever(), L10n::serviceWithout()}) {
    column->addWidget(wrappedLabel(text, withHeading ? Look::callout : Look::body, view));
  }
  if (withHeading) column->addWidget(wrappedLabel(L10n::limitsNoRelay(), Look::callout, view));
  return view;
}

ChooseStep::ChooseStep(base::Context& context, QWidget* parent) : Step(context, L10n::addTitle(), parent) {
  lead_ = wrappedLabel(L10n::addLead(), Look::secondary, this);
  content()->addWidget(lead_);

  auto* group = new QFrame(this);
  group->setObjectName("detailGroup");
  group->setFrameShape(QFrame::StyledPanel);
  auto* ways = new QVBoxLayout(group);
  ways->setContentsMargins(0, 0, 0, 0);
  ways->setSpacing(0);
  ways->addWidget(way("number", L10n::addCodeTitle(), L10n::addCodeText(), codeControls()));
  ways->addWidget(divider(group));

  auto* nearbyControls = new QVBoxLayout;
  nearbyControls_ = nearbyControls;
  nearbyControls->setSpacing(6);
  windowLine_ = new QWidget(this);
  auto* windowRow = row();
  windowLine_->setLayout(windowRow);
  windowText_ = wrappedLabel({}, Look::callout, windowLine_);
  waitAgain_ = sheetButton(L10n::macAddWaitAgain(), windowLine_);
  QObject::connect(waitAgain_, &QPushButton::clicked, this, [this] { model().waitToBePaired(); });
  windowRow->addWidget(windowText_, 1);
  windowRow->addWidget(waitAgain_);
  nearbyControls->addWidget(windowLine_);
  // An empty placeholder: it holds the place in the layout that showNearby fills by replacing it.
  nearby_ = new QWidget(this);
  nearbyControls->addWidget(nearby_);
  ways->addWidget(way("wifi", L10n::addNearbyTitle(), L10n::addNearbyText(), nearbyControls));
  ways->addWidget(divider(group));
  ways->addWidget(way("text.quote", L10n::addInvitationTitle(), L10n::addInvitationText(), invitationControls()));
  content()->addWidget(group);

  addCancelButton();

  // The window line depends on the current time, so it has to be refreshed even when nothing in
  // the model changes.
  everySecond_.setInterval(1000);
  QObject::connect(&everySecond_, &QTimer::timeout, this, [this] { showWindowLine(); });
  everySecond_.start();
}

// Takes over the controls layout: adding it to the column moves its widgets under this box, which
// is why callers can create them with the step as parent.
QWidget* ChooseStep::way(const char* symbol, const std::string& title, const std::string& text, QLayout* controls) {
  auto* box = new QWidget(this);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(12);
  auto* icon = new QLabel(box);
  icon->setPixmap(base::symbolIcon(symbol).pixmap(22, 22));
  icon->setFixedWidth(30);
  icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  layout->addWidget(icon, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(6);
  column->addWidget(wrappedLabel(title, Look::headline, box));
  column->addWidget(wrappedLabel(text, Look::calloutSecondary, box));
  column->addLayout(controls);
  layout->addLayout(column, 1);
  return box;
}

QLayout* ChooseStep::codeControls() {
  auto* column = new QVBoxLayout;
  column->setSpacing(6);
  auto* buttons = row();
  QPushButton* generate = sheetButton(L10n::addCodeGenerate(), this);
  QPushButton* enter = sheetButton(L10n::addCodeEnter(), this);
  QObject::connect(generate, &QPushButton::clicked, this, [this] { sheet_actions::generateCode(model()); });
  QObject::connect(enter, &QPushButton::clicked, this, [this] { model().enterCode(); });
  buttons->addWidget(generate);
  buttons->addWidget(enter);
  buttons->addStretch(1);
  column->addLayout(buttons);
  // Left empty here; show() picks the text by whether there is a pairing service.
  codeNote_ = wrappedLabel({}, Look::caption, this);
  column->addWidget(codeNote_);
  learnMore_ = sheetButton(L10n::serviceLearnMore(), this);
  learnMore_->setFlat(true);
  setLook(*learnMore_, Look::caption);
  learnMore_->setForegroundRole(QPalette::Link);
  learnMore_->setCursor(Qt::PointingHandCursor);
  QObject::connect(learnMore_, &QPushButton::clicked, this, [this] { openServiceInfo(); });
  column->addWidget(learnMore_, 0, Qt::AlignLeft);
  return column;
}

QLayout* ChooseStep::invitationControls() {
  auto* buttons = row();
  QPushButton* create = sheetButton(L10n::deviceCreateInvitation(), this);
  QPushButton* paste = sheetButton(L10n::addInvitationPaste(), this);
  QObject::connect(create, &QPushButton::clicked, this, [this] { sheet_actions::createInvitation(model(), {}); });
  QObject::connect(paste, &QPushButton::clicked, this, [this] { model().pasteInvitation(); });
  buttons->addWidget(create);
  buttons->addWidget(paste);
  buttons->addStretch(1);
  return buttons;
}

void ChooseStep::show(const kit::model::PairingFlow&) {
  // With a device to repair, the same step serves for pairing it again; the title and the lead
  // change, the ways offered stay.
  const std::optional<kit::protocol::TrustedDevice> again = model().repairDevice();
  setTitle(again ? L10n::macRepairTitle(kit::strings::SafeText::isolated(again->name())) : L10n::addTitle());
  lead_->setText(qText(again ? L10n::macRepairLead() : L10n::addLead()));
  codeNote_->setText(qText(model().hasPairingService() ? L10n::addCodeNote() : L10n::macServiceUnavailable()));
  (void)model().pairingOpenUntil.get();
  showWindowLine();
  // Fetched once, so the state chosen by nearbyWay and the rows built by showNearby come from the
  // same list.
  const std::vector<kit::protocol::NearbyDevice> unpaired = model().unpairedNearby();
  showNearby(nearbyWay(model().status.get(), !unpaired.empty()), unpaired);
}

void ChooseStep::showWindowLine() {
  // Runs from show() and from the timer. The line is hidden for none, in the normal look for
  // waiting, and in the secondary look with the wait-again button for notWaiting.
  const OpenWindowLine line = openWindowLine(model().pairingOpenUntil.get(), model().now());
  windowLine_->setVisible(line.kind != OpenWindowLine::Kind::none);
  windowText_->setText(qText(line.text));
  setLook(*windowText_, line.kind == OpenWindowLine::Kind::waiting ? Look::callout : Look::calloutSecondary);
  waitAgain_->setVisible(line.kind == OpenWindowLine::Kind::notWaiting);
}

void ChooseStep::showNearby(NearbyWay way, const std::vector<kit::protocol::NearbyDevice>& unpaired) {
  // Devices count only in the list state; the other states compare with an empty list, so changes
  // among devices that are not shown cause no rebuild.
  const std::vector<kit::protocol::NearbyDevice> listed = way == NearbyWay::list ? unpaired : std::vector<kit::protocol::NearbyDevice>{};
  // A rebuild destroys the buttons, and with them a press or the keyboard focus, so an unchanged
  // state keeps them.
  if (nearbyShown_ == way && nearbyListed_ == listed) return;
  nearbyShown_ = way;
  nearbyListed_ = listed;
  // A new state builds the controls afresh; the rows are few, and the sheet grows with them.
  auto* next = new QWidget(this);
  auto* column = new QVBoxLayout(next);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto addRow = [&](QWidget* text, QPushButton* button) {
    auto* line = row();
    line->addWidget(text, 1);
    line->addWidget(button);
    column->addLayout(line);
  };
  switch (way) {
    case NearbyWay::off: {
      QPushButton* turnOn = sheetButton(L10n::addNearbyTurnOn(), next);
      QObject::connect(turnOn, &QPushButton::clicked, this, [this] { sheet_actions::turnOnNearby(model()); });
      addRow(wrappedLabel(L10n::addNearbyOff(), Look::callout, next), turnOn);
      break;
    }
    case NearbyWay::localNetworkDenied:
    // Both states end in the same button but differ in text: empty first says so and then gives
    // the hint as a caption, denied shows the error alone.
    case NearbyWay::empty: {
      const bool denied = way == NearbyWay::localNetworkDenied;
      if (!denied) column->addWidget(wrappedLabel(L10n::emptyNearby(), Look::calloutSecondary, next));
      QPushButton* open = sheetButton(L10n::macOpenSystemSettings(), next);
      QObject::connect(open, &QPushButton::clicked, this, [this] { openNetworkSettings(context()); });
      addRow(wrappedLabel(denied ? L10n::errorLocalNetworkMac() : L10n::macNearbyHint(),
                          denied ? Look::callout : Look::caption, next),
             open);
      break;
    }
    case NearbyWay::list:
      for (const kit::protocol::NearbyDevice& computer : listed) {
        QPushButton* pair = sheetButton(L10n::devicePair(), next);
        // The visible text is the same on each row, so the accessible name adds the device's name
        // to tell the buttons apart.
        pair->setAccessibleName(qText(L10n::devicePair() + ' ' + kit::strings::SafeText::isolated(computer.name)));
        // Captures computer by value, because the local list it refers to is gone by the time of
        // the click.
        QObject::connect(pair, &QPushButton::clicked, this,
                         [this, computer] { sheet_actions::pair(model(), computer); });
        addRow(new base::PlainLabel(computer.name, base::Shown::safe, next), pair);
      }
      break;
  }
  // replaceWidget hands back the layout item of the old widget, which the caller must delete; the
  // widget itself stays alive.
  delete nearbyControls_->replaceWidget(nearby_, next);
  // Hidden at once because it would otherwise stay visible until the event loop deletes it. The
  // deletion is deferred since this may run during a click on a button inside the old widget,
  // which must live until its handler returns.
  nearby_->hide();
  nearby_->deleteLater();
  nearby_ = next;
}

void ChooseStep::openServiceInfo() {
  // One popover at a time: another click while service_ is set does nothing.
  if (service_) return;
  service_ = new base::Popover(learnMore_, [] {});
  auto* layout = new QVBoxLayout(service_);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addWidget(serviceInfoView(service_, true));
  service_->setFixedWidth(380);
  service_->open();
}

}  // namespace marn::ui::sheets

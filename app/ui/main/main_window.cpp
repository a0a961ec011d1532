/*
 * Builds the main window and keeps it in step with the model. The Redraw members wrap the draw and
 * follow methods, which read the model and compare it with what is on screen: detailKind_ and
 * detail_ for the right side, guarded pointers for the alerts and the settings panel. The
 * constructor makes the widgets first and runs the redraws afterwards, since they use the buttons
 * and the stack. The sheets and the welcome check wait for the first show. User actions go the
 * other way, into the model, a file chooser, a popover or the diagnostics sheet.
 */
#include "app/ui/main/main_window.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QSplitter>
#include <QStackedLayout>
#include <QToolBar>
#include <QToolButton>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/alert.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/sidebar_width.h"
#include "app/ui/base/app_variant.h"
#include "app/ui/base/status_mark.h"
#include "app/ui/main/core_state_view.h"
#include "app/ui/main/devices_view.h"
#include "app/ui/main/history_view.h"
#include "app/ui/main/send_to_popover.h"
#include "app/ui/main/sidebar.h"
#include "app/ui/main/text_composer.h"
#include "app/ui/main/transfers_view.h"
#include "app/ui/settings/settings_panel.h"
#include "app/ui/sheets/clipboard_preview.h"
#include "app/ui/sheets/diagnostics_sheet.h"
#include "app/ui/sheets/sheet_host.h"
#include "app/ui/widgets/send_panel.h"

namespace marn::ui::main {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Names the view that drawDetail() shows, so model states with the same name share one view. The
// phase is tested first: while the core is not ready, the section does not count. The branches
// must match those in drawDetail(), and a section tested in neither ends as history.
QString detailKindOf(const kit::model::CorePhase& phase, const kit::model::SidebarItem& section) {
  if (!phase.isReady()) return QStringLiteral("core");
  if (std::holds_alternative<kit::model::SidebarItem::Devices>(section.value)) return QStringLiteral("devices");
  if (std::holds_alternative<kit::model::SidebarItem::Transfers>(section.value)) return QStringLiteral("transfers");
  if (const auto* list = std::get_if<kit::protocol::TransferList>(&section.value)) {
    // The enum's number tells the lists apart: value 2 gives "list:2", so moving from one list to
    // another replaces the view.
    return QStringLiteral("list:") + QString::number(static_cast<int>(*list));
  }
  return QStringLiteral("history");
}

}  // namespace

MainWindow::MainWindow(base::Context& context, Hooks hooks)
    : context_(context),
      hooks_(std::move(hooks)),
      sidebar_(new Sidebar(context)),
      detailArea_(new QWidget),
      detailStack_(new QStackedLayout(detailArea_)),
      detailRedraw_([this] { drawDetail(); }),
      toolbarRedraw_([this] { drawToolbar(); }),
      alertRedraw_([this] { followAlerts(); }),
      settingsRedraw_([this] { followSettings(); }),
      welcomeRedraw_([this] { followWelcome(); }),
      pairingRedraw_([this] { followPairing(); }) {
  context_.setWindow(this);
  setWindowTitle(qs(base::AppVariant::name()));
  setUnifiedTitleAndToolBarOnMac(true);

  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  // The sidebar is sized from its titles in the current font. For a width of 200 it can be dragged
  // between 200 and 260, and the window opens 920 wide.
  const int width = base::sidebarWidth(Sidebar::titles(), 34, font());
  sidebar_->setMinimumWidth(width);
  sidebar_->setMaximumWidth(width + 60);
  split->addWidget(sidebar_);
  split->addWidget(detailArea_);
  // Only the detail has a stretch factor, so it takes the extra space when the window grows.
  split->setStretchFactor(1, 1);
  split->setSizes({width, 640});
  setCentralWidget(split);
  resize(width + 720, 560);

  // Must come before the popover and the first redraws: SendToPopover is anchored to sendButton_,
  // and drawToolbar() uses the actions and buttons without testing them for null.
  buildToolbar();
  sheets_ = std::make_unique<sheets::SheetHost>(context_);
  sendTo_ = std::make_unique<SendToPopover>(context_, sendButton_,
                                            std::vector{kit::model::SendRequest::Origin::toolbar, kit::model::SendRequest::Origin::menuBar});
  detailRedraw_.now();
  toolbarRedraw_.now();
  alertRedraw_.now();
  settingsRedraw_.now();
  pairingRedraw_.now();
}

MainWindow::~MainWindow() {
  // Both are released while the window's widgets still exist, because SendToPopover closes its
  // popover on destruction and that popover hangs on sendButton_.
  sendTo_.reset();
  sheets_.reset();
  // Another window may have registered itself since; its entry is left alone.
  if (context_.window() == this) context_.setWindow(nullptr);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A window that is hidden and shown again passes here with true and does not start the sheets a
  // second time.
  if (std::exchange(shownOnce_, true)) return;
  // What waits for a shown window: the sheets, and the welcome flag set before it.
  sheets_->start();
  welcomeRedraw_.now();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
}

void MainWindow::buildToolbar() {
  using kit::strings::L10n;
  QToolBar* bar = addToolBar(QString());
  bar->setObjectName(QStringLiteral("toolbar"));
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // The main window's context menu offers this action to hide the bar; disabled, it cannot take
  // the only toolbar away.
  bar->toggleViewAction()->setEnabled(false);
  // The expanding spacer pushes the buttons after it to the far end of the bar.
  auto* spacer = new QWidget(bar);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  bar->addWidget(spacer);

  addDevice_ = bar->addAction(base::symbolIcon("plus"), qs(L10n::toolbarAddDevice()));
  addDevice_->setToolTip(qs(L10n::toolbarAddDevice()));
  connect(addDevice_, &QAction::triggered, this, [this] { context_.model().addDevice(); });
  // A toolbar's own buttons take no focus; this one is reached by Tab like Send and the status.
  bar->widgetForAction(addDevice_)->setFocusPolicy(Qt::TabFocus);

  sendButton_ = new QToolButton(bar);
  sendButton_->setIcon(base::symbolIcon("paperplane"));
  sendButton_->setText(qs(L10n::toolbarSend()));
  sendButton_->setToolTip(qs(L10n::toolbarSend()));
  sendButton_->setAccessibleName(qs(L10n::toolbarSend()));
  sendButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  sendButton_->setPopupMode(QToolButton::InstantPopup);
  sendMenu_ = new QMenu(sendButton_);
  sendButton_->setMenu(sendMenu_);
  // Refilled before each opening, so the text entry follows the features the model has at that
  // moment. The direct call below gives the menu its entries before it is first opened.
  connect(sendMenu_, &QMenu::aboutToShow, this, &MainWindow::fillSendMenu);
  fillSendMenu();
  bar->addWidget(sendButton_);

  statusButton_ = new QToolButton(bar);
  statusButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  statusButton_->setToolTip(qs(L10n::diagnosticsOpen()));
  connect(statusButton_, &QToolButton::clicked, this, &MainWindow::openDiagnostics);
  bar->addWidget(statusButton_);
}

void MainWindow::fillSendMenu() {
  using kit::strings::L10n;
  sendMenu_->clear();
  kit::model::AppModel& model = context_.model();
  // The menu actions outlive this call. Capturing this reference binds them to the context object
  // itself, not to a local variable.
  base::Context& context = context_;
  sendMenu_->addAction(qs(L10n::sendChooseFiles()), this, [&context] {
    widgets::SendPanel::choose(context, false, kit::model::SendRequest::Origin::toolbar, std::nullopt);
  });
  sendMenu_->addAction(qs(L10n::sendChooseFolder()), this, [&context] {
    widgets::SendPanel::choose(context, true, kit::model::SendRequest::Origin::toolbar, std::nullopt);
  });
  sendMenu_->addSeparator();
  if (model.has(kit::protocol::MarnFeature::text)) {
    sendMenu_->addAction(qs(L10n::textSend()), this, &MainWindow::openTextComposer);
  }
  sendMenu_->addAction(qs(L10n::macClipboardSendMenu()), this, &MainWindow::openClipboardPreview);
  sendMenu_->addSeparator();
  sendMenu_->addAction(qs(L10n::guestMenu()), this, [&model] { model.guestTransfer(); });
}

void MainWindow::drawDetail() {
  const kit::model::AppModel& model = context_.model();
  const kit::model::CorePhase phase = model.phase.get();
  const kit::model::SidebarItem section = model.section.get();
  const QString kind = detailKindOf(phase, section);
  // The same name keeps the existing view with its scroll position and other state. A section
  // change while the core is not ready also stops here, as the name stays "core".
  if (kind == detailKind_ && detail_) return;
  detailKind_ = kind;
  QWidget* next = nullptr;
  if (!phase.isReady()) {
    next = new CoreStateView(context_, hooks_.quit, detailArea_);
  } else if (std::holds_alternative<kit::model::SidebarItem::Devices>(section.value)) {
    next = makeDevicesView(context_, detailArea_);
  } else if (std::holds_alternative<kit::model::SidebarItem::Transfers>(section.value)) {
    next = makeTransfersView(context_, std::nullopt, detailArea_);
  } else if (const auto* list = std::get_if<kit::protocol::TransferList>(&section.value)) {
    next = makeTransfersView(context_, *list, detailArea_);
  } else {
    next = makeHistoryView(context_, detailArea_);
  }
  if (detail_) {
    detailStack_->removeWidget(detail_);
    // Deletion is deferred to the event loop, so a view whose own handler caused the change can
    // finish that handler first.
    detail_->deleteLater();
  }
  detail_ = next;
  detailStack_->addWidget(detail_);
  detailStack_->setCurrentWidget(detail_);
}

void MainWindow::drawToolbar() {
  using kit::strings::L10n;
  const kit::model::AppModel& model = context_.model();
  const bool ready = model.phase.get().isReady();
  addDevice_->setEnabled(ready);
  sendButton_->setEnabled(ready);
  statusButton_->setEnabled(ready);
  const std::optional<kit::protocol::Status>& status = model.status.get();
  // A status that has not arrived yet is shown the same way as one that is not visible on the
  // local network.
  const bool visible = status && status->lanVisible;
  // The dot is 9 points across, whatever icon size the tool bar gives its buttons.
  const int dot = qRound(9.0 * statusButton_->logicalDpiY() / 72.0);
  // The dot is 9 pixels at 72 dpi and 12 at 96. It is drawn on a canvas of the bar's icon size, or
  // of its own size when the button has no toolbar as parent.
  const auto* bar = qobject_cast<QToolBar*>(statusButton_->parentWidget());
  const QSize canvas = bar ? bar->iconSize() : QSize(dot, dot);
  statusButton_->setIcon(base::StatusMark::markIcon(visible ? "circle.fill" : "circle.slash", dot, canvas));
  statusButton_->setText(qs(visible ? L10n::statusToolbarLocal() : L10n::statusToolbarOff()));
  statusButton_->setAccessibleName(statusButton_->text());
}

void MainWindow::followAlerts() {
  using kit::strings::L10n;
  kit::model::AppModel& model = context_.model();
  // The pointer test stops a repeated run from stacking a second alert for the same notice. The
  // same callback serves the Close button and other ways of dismissal.
  if (model.identityNotice.get() && !identityAlert_) {
    auto clear = [this, &model] {
      model.identityNotice.set(false);
      identityAlert_ = nullptr;
    };
    identityAlert_ = base::showAlert(this, {L10n::macResetDoneTitle(), L10n::macResetDoneText(),
                                      {{L10n::commonClose(), QMessageBox::AcceptRole, clear}}, clear});
  }
  const std::optional<std::string>& problem = model.problem.get();
  if (problem && !problemAlert_) {
    // A copy, because the callback compares it later with a model value that may have changed by
    // then.
    const std::string shown = *problem;
    // Any dismissal clears the problem shown, not a newer one; a newer one set meanwhile is
    // shown once this alert is gone.
    auto clear = [this, &model, shown] {
      // Cleared before the model is touched or the redraw repeated, since followAlerts() shows no
      // problem while this is set. If "B" arrives while "A" is on screen, closing "A" leaves "B"
      // in the model and the repeated run shows it.
      problemAlert_ = nullptr;
      if (model.problem.get() == shown) {
        model.problem.set(std::nullopt);
      } else {
        alertRedraw_.again();
      }
    };
    problemAlert_ = base::showAlert(this, {shown, "", {{L10n::commonClose(), QMessageBox::AcceptRole, clear}}, clear});
  }
}

void MainWindow::followSettings() {
  base::SettingsRouter& router = context_.settings();
  const bool open = router.isOpen.get();
  // The router and the panel already agree. The guarded pointer turns null when the panel is
  // deleted, so a panel that is gone counts as closed.
  if (open == static_cast<bool>(settingsPanel_)) return;
  if (!open) {
    settings::closeSettingsPanel(settingsPanel_);
    settingsPanel_ = nullptr;
    return;
  }
  // The panel covers the window and follows its size; it closes the router itself.
  settingsPanel_ = settings::makeSettingsPanel(context_, this);
  settingsPanel_->show();
  settingsPanel_->raise();
}

void MainWindow::followWelcome() {
  kit::model::AppModel& model = context_.model();
  if (!model.showWelcome.get()) return;
  // The flag is used up before the hook runs, so another run of this method does not open the
  // welcome window again.
  model.showWelcome.set(false);
  if (hooks_.showWelcome) hooks_.showWelcome();
}

void MainWindow::followPairing() {
  const std::optional<kit::model::PairingFlow>& pairing = context_.model().pairing.get();
  const bool open = pairing.has_value();
  // The old state is kept to find the step from closed to open. Later changes within the same open
  // flow do not bring the application forward again.
  const bool wasOpen = std::exchange(pairingOpen_, open);
  // An incoming request brings the application forward; flows the user opened do not.
  if (open && !wasOpen && pairing->get<kit::model::PairingFlow::Request>() && hooks_.activate) hooks_.activate();
}

void MainWindow::openTextComposer() {
  // An open composer is kept with the text typed so far, unlike the clipboard preview, which is
  // replaced on each press.
  if (composer_) return;
  composer_ = base::openPopover(sendButton_, [this](std::function<void()> close, QWidget* parent) {
    return makeTextComposer(context_, std::move(close), parent);
  });
}

void MainWindow::openClipboardPreview() {
  // Each press is a new preview of what the clipboard holds now.
  if (clipboard_) clipboard_->closeFromModel();
  clipboard_ = base::openPopover(sendButton_, [this](std::function<void()> close, QWidget* parent) {
    return sheets::makeClipboardPreview(context_, std::nullopt, kit::model::SendRequest::Origin::toolbar, std::move(close), parent);
  });
}

void MainWindow::openDiagnostics() { sheets::openDiagnosticsSheet(context_, diagnostics_); }

}  // namespace marn::ui::main

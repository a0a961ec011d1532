/*
 * Builds and drives the progress dialog of an update. The constructor lays out both buttons and
 * the bar once, and draw() then shows, hides or refills them from the phase read through the
 * observable, so the widgets hold no state of their own. Presses leave through the two callbacks
 * given at construction. Nothing here closes the window on Esc or a close request, so whoever owns
 * it must hide or destroy it.
 */
#include "app/ui/shell/self_update_window.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/kit/strings/l10n.h"
#include "app/ui/shell/update_ui_text.h"

// Resources of a static library are registered by name, outside any namespace.
static void registerAppIcon() { Q_INIT_RESOURCE(app_icon); }

namespace marn::ui::shell {

// The phase is kept by reference, so the observable must outlive the window. Both callbacks are
// called without an empty check and must be set.
SelfUpdateWindow::SelfUpdateWindow(const kit::model::Observable<SelfUpdatePhase>& phase, std::function<void()> cancel,
                                   std::function<void()> quit)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      phase_(phase),
      status_(new QLabel(this)),
      bar_(new QProgressBar(this)),
      cancel_(new QPushButton(QString::fromStdString(kit::strings::L10n::commonCancel()), this)),
      restart_(new QPushButton(QString::fromStdString(updateUiText("Restart Ondrix Marn")), this)),
      redraw_([this] { draw(); }) {
  // Has to run before the pixmap below is loaded, or the resource path would find nothing.
  registerAppIcon();
  const QString title = QString::fromStdString(updateUiText("Updating Ondrix Marn"));
  setWindowTitle(title);
  setObjectName(QStringLiteral("selfUpdateWindow"));
  setFixedWidth(380);

  auto* icon = new QLabel(this);
  icon->setPixmap(QIcon(QStringLiteral(":/marn/app/ondrix-marn.svg")).pixmap(52, 52));
  auto* heading = new QLabel(title, this);
  QFont headline = heading->font();
  headline.setBold(true);
  heading->setFont(headline);
  status_->setWordWrap(true);
  status_->setForegroundRole(QPalette::PlaceholderText);
  bar_->setTextVisible(false);
  bar_->setAccessibleName(title);
  restart_->setDefault(true);
  connect(cancel_, &QPushButton::clicked, this, [cancel = std::move(cancel)] { cancel(); });
  connect(restart_, &QPushButton::clicked, this, [quit = std::move(quit)] { quit(); });

  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  texts->addWidget(heading);
  texts->addWidget(status_);
  auto* header = new QHBoxLayout;
  header->setSpacing(14);
  header->addWidget(icon, 0, Qt::AlignVCenter);
  header->addLayout(texts, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(restart_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);
  column->addLayout(header);
  column->addWidget(bar_);
  column->addLayout(buttons);
  // Comes last, since draw() touches widgets that must exist and be laid out by then.
  redraw_.now();
}

std::string SelfUpdateWindow::statusLine(SelfUpdatePhase::Kind kind) {
  switch (kind) {
    case SelfUpdatePhase::Kind::downloading: return updateUiText("Downloading…");
    case SelfUpdatePhase::Kind::preparing: return updateUiText("Getting ready…");
    case SelfUpdatePhase::Kind::installing: return updateUiText("Installing. Ondrix Marn opens again in a moment.");
    case SelfUpdatePhase::Kind::waitingToQuit:
      return updateUiText("Ondrix Marn needs to quit to finish. Then click Restart Ondrix Marn.");
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new kind lacks its text.
  return {};
}

void SelfUpdateWindow::draw() {
  using Kind = SelfUpdatePhase::Kind;
  const SelfUpdatePhase& phase = phase_.get();
  status_->setText(QString::fromStdString(statusLine(phase.kind)));
  bar_->setVisible(phase.kind != Kind::waitingToQuit);
  // The bar runs in thousandths for smooth movement: a fraction of 0.256 becomes 256 of 1000.
  // Without a fraction, minimum and maximum are both 0, which Qt shows as a busy bar.
  if (phase.fraction) {
    bar_->setRange(0, 1000);
    bar_->setValue(static_cast<int>(*phase.fraction * 1000));
  } else {
    // Indeterminate.
    bar_->setRange(0, 0);
  }
  cancel_->setVisible(phase.kind == Kind::downloading || phase.kind == Kind::preparing);
  restart_->setVisible(phase.kind == Kind::waitingToQuit);
}

// Clicking the button sends Esc down the same path as the mouse. The test is isHidden(), which
// reflects what draw() set on the button itself. QDialog::reject() is not called, so the dialog
// stays open.
void SelfUpdateWindow::reject() {
  // Esc is Cancel while there is one; the window never closes on its own.
  if (!cancel_->isHidden()) cancel_->click();
}

// Ignoring the event makes close() fail too, not just the window manager's request.
void SelfUpdateWindow::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace marn::ui::shell

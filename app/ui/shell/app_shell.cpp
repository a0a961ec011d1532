#include "app/ui/shell/app_shell.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QUrl>
#include <QWindow>

#include "app/ui/base/style.h"

namespace marn::ui {

AppShell::AppShell(Parts parts)
    : thread_(std::make_unique<MainThreadContext>()),
      preferences_(std::make_shared<kit::Preferences>(parts.store)),
      service_(parts.makeService(thread_->executor(), parts.clock)) {
  model_ = kit::AppModel::make({service_, preferences_, parts.clock, thread_->executor()});
  model_->pairingServiceURL = parts.pairingServiceURL;
  if (!parts.clipboardFolder.empty()) model_->clipboardFolder = parts.clipboardFolder;
  context_ = std::make_unique<Context>(*model_, router_);
  context_->setClipboardFolder(parts.clipboardFolder);
  sleepGuard_ = std::make_unique<SleepGuard>(parts.systemBus);
  openFolder_ = parts.openFolder ? parts.openFolder : [](const std::string& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
  };
  std::function<void()> exit = parts.exit ? parts.exit : [] { QCoreApplication::exit(0); };
  quit_ = std::make_unique<QuitCoordinator>(QuitCoordinator::Parts{
      *model_, service_, sleepGuard_.get(), thread_->executor(), [this] { return window_.get(); }, std::move(exit)});

  QApplication::setQuitOnLastWindowClosed(false);
  window_ = std::make_unique<MainWindow>(
      *context_, MainWindow::Hooks{[this] { quit_->request(); }, {}, [this] { showMainWindow(); }});
  window_->setMinimumSize(820, 420);
  window_->resize(980, 600);
  window_->installEventFilter(this);
  auto* quitKey = new QAction(window_.get());
  quitKey->setShortcut(QKeySequence::Quit);
  quitKey->setShortcutContext(Qt::ApplicationShortcut);
  connect(quitKey, &QAction::triggered, this, [this] { quit_->request(); });
  window_->addAction(quitKey);
  router_.bringWindowForward = [this] { showMainWindow(); };

  tick_.setInterval(1000);
  tick_.setTimerType(Qt::CoarseTimer);
  connect(&tick_, &QTimer::timeout, this, &AppShell::tick);
}

AppShell::~AppShell() {
  tick_.stop();
  window_.reset();
  quit_.reset();
  sleepGuard_.reset();
  context_.reset();
  // The model's tasks end with it; work they left on the main thread is dropped with the
  // executor's context, after them.
  model_.reset();
  service_.reset();
  thread_.reset();
}

void AppShell::launch(bool showWindow) {
  model_->start();
  tick_.start();
  if (showWindow) showMainWindow();
}

void AppShell::showMainWindow(const QString& activationToken) {
  if (!appearanceApplied_) {
    appearanceApplied_ = true;
    applyAppearance(appearanceFrom(preferences_->appearance().get()).value_or(Appearance::system));
  }
  // Wayland raises a window only with the token of the launch that asked for it.
  if (!activationToken.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
  window_->show();
  window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window_->raise();
  window_->activateWindow();
}

void AppShell::tick() {
  model_->tick();
  sleepGuard_->set(model_->bytesMoving.get() && preferences_->preventSleep().get());
  std::vector<std::string> folders = model_->foldersToOpen.get();
  if (!folders.empty()) {
    model_->foldersToOpen.set({});
    for (const std::string& folder : folders) openFolder_(folder);
  }
}

bool AppShell::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get() && event->type() == QEvent::Close && quit_->state() != QuitCoordinator::State::stopped) {
    // The last window: it only hides while the application keeps running in the background;
    // otherwise closing it is quitting, and the window stays until the quit is decided.
    if (preferences_->showMenuBarIcon().get() && preferences_->keepRunning().get()) return false;
    event->ignore();
    quit_->request();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace marn::ui

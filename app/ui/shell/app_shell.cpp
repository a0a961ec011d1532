/*
 * Builds the application's parts in order of dependency, runs them and takes them down again. The
 * constructor only wires things up; launch starts the model, the timer and the scheduled web work,
 * and from then on tick does the polling once a second. Callbacks between the parts capture the
 * shell and look up its members when called, so a part may refer to one that is made later.
 * Closing the main window passes through eventFilter, which either lets it hide or turns it into a
 * request to quit.
 */
#include "app/ui/shell/app_shell.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWindow>

#include "app/ui/base/app_variant.h"
#include "app/ui/base/style.h"
#include "app/ui/shell/install_count.h"
#include "app/ui/shell/install_ping.h"
#include "app/ui/shell/self_update.h"
#include "app/ui/shell/updates.h"

namespace marn::ui::shell {

// Members are initialised in the order the class declares them. The service is made with thread_'s
// executor, so thread_ has to stay declared before service_.
AppShell::AppShell(Parts parts)
    : thread_(std::make_unique<base::MainThreadContext>()),
      preferences_(std::make_shared<kit::model::Preferences>(parts.store)),
      service_(parts.makeService(thread_->executor(), parts.clock)) {
  model_ = kit::model::AppModel::make({service_, preferences_, parts.clock, thread_->executor()});
  model_->pairingServiceURL = parts.pairingServiceURL;
  if (!parts.clipboardFolder.empty()) model_->clipboardFolder = parts.clipboardFolder;
  context_ = std::make_unique<base::Context>(*model_, router_);
  context_->setClipboardFolder(parts.clipboardFolder);
  sleepGuard_ = std::make_unique<SleepGuard>(parts.systemBus);
  openFolder_ = parts.openFolder ? parts.openFolder : [](const std::string& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
  };
  std::function<void()> exit = parts.exit ? parts.exit : [] { QCoreApplication::exit(0); };
  // Set before the quit coordinator and the desktop are made, because both are given
  // windowsMayHide, which calls this function.
  trayHostAvailable_ = parts.trayHostAvailable ? parts.trayHostAvailable : [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  // The window doesn't exist yet, so the coordinator gets a function that looks it up, not a
  // pointer that would still be null.
  quit_ = std::make_unique<QuitCoordinator>(QuitCoordinator::Parts{*model_, service_, sleepGuard_.get(),
                                                                   thread_->executor(), [this] { return window_.get(); },
                                                                   std::move(exit), [this] { return windowsMayHide(); }});

  // Without this Qt would end the event loop when the last window closes, although the application
  // may go on in the background. Ending is left to the quit coordinator.
  QApplication::setQuitOnLastWindowClosed(false);
  window_ = std::make_unique<main::MainWindow>(
      *context_, main::MainWindow::Hooks{[this] { quit_->request(); }, [this] { context_->desktop().showWelcome(); },
                                   [this] { showMainWindow(); }});
  window_->setMinimumSize(820, 420);
  window_->resize(980, 600);
  window_->installEventFilter(this);
  router_.bringWindowForward = [this] { showMainWindow(); };
  const auto open = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  // The check on the application state needs both halves: with the about window active and the
  // main window hidden it answers false.
  desktop_ = std::make_unique<Desktop>(Desktop::Parts{
      *context_, parts.sessionBus, parts.systemBus, [this] { showMainWindow(); }, [this] { quit_->request(); }, open,
      [this] { return QGuiApplication::applicationState() == Qt::ApplicationActive && window_->isVisible(); }, {},
      [this] { return windowsMayHide(); }});
  context_->setDesktop(*desktop_);
  menus_ = std::make_unique<AppMenus>(*window_->menuBar(), *context_,
                                      AppMenus::Actions{[this] { showMainWindow(); }, [this] { desktop_->showAbout(); },
                                                        [this] { quit_->request(); }, open});

  // When either condition fails, the updates, installation count and self-update pointers stay
  // null, and launch and tick pass over them.
  if (parts.webSite && Updates::applies(*parts.store))
    makeWebServices(*parts.store, *parts.webSite, parts.webClock.value_or(ShellClock::system()));

  // Only set up here; launch starts it, so no tick reaches a model that hasn't been started. A
  // coarse timer may be off by about 5%, some 50 ms here.
  tick_.setInterval(1000);
  tick_.setTimerType(Qt::CoarseTimer);
  connect(&tick_, &QTimer::timeout, this, &AppShell::tick);
}

// The timer stops first so that no tick meets a half-destroyed shell. After that, users go before
// what they use: the updates before the self-update they install through, the quit coordinator
// before the sleep guard whose raw pointer it holds, and the window before the context.
AppShell::~AppShell() {
  tick_.stop();
  menus_.reset();
  desktop_.reset();
  installCount_.reset();
  updates_.reset();
  selfUpdate_.reset();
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

void AppShell::launch(bool launchedAtLogin) {
  model_->start();
  tick_.start();
  if (updates_) updates_->scheduleChecks();
  if (installCount_) installCount_->schedule();
  desktop_->launch();
  // The window stays closed only if all three hold: started at login, icon switched on, and
  // windowsMayHide true. A login start with the icon switched off therefore shows it.
  if (!launchedAtLogin || !preferences_->showMenuBarIcon().get() || !windowsMayHide()) showMainWindow();
}

void AppShell::showMainWindow(const QString& activationToken) {
  // The stored appearance is applied once, before the window first shows; a value that can't be
  // read as an appearance falls back to the system's.
  if (!appearanceApplied_) {
    appearanceApplied_ = true;
    base::applyAppearance(base::appearanceFrom(preferences_->appearance().get()).value_or(base::Appearance::system));
  }
  // Wayland raises a window only with the token of the launch that asked for it.
  if (!activationToken.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
  window_->show();
  // Clears only the minimised bit and keeps the others, so a window minimised from its maximised
  // state comes back maximised.
  window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window_->raise();
  window_->activateWindow();
}

void AppShell::tick() {
  model_->tick();
  if (updates_) updates_->tick();
  if (installCount_) installCount_->tick();
  // Worked out afresh on each tick, so the guard follows the end of a transfer or a changed
  // preference within about a second.
  sleepGuard_->set(model_->bytesMoving.get() && preferences_->preventSleep().get());
  std::vector<std::string> folders = model_->foldersToOpen.get();
  if (!folders.empty()) {
    // The list is emptied before the folders are opened: none opens again on the next tick, and
    // one added during the loop waits for that tick instead of being wiped.
    model_->foldersToOpen.set({});
    for (const std::string& folder : folders) openFolder_(folder);
  }
}

// Makes the self-update first, because the updates pass a found version to it. The context gets
// its references last, when both services exist.
void AppShell::makeWebServices(kit::model::PreferencesStore& store, const WebSite& site, const ShellClock& times) {
  const auto open = [](const std::string& link) { QDesktopServices::openUrl(QUrl(QString::fromStdString(link))); };
  selfUpdate_ = std::make_unique<SelfUpdate>(SelfUpdate::Parts{[] { return std::make_unique<DownloadOfferUpdater>(); },
                                                               [this] { return window_.get(); }, open});
  const std::string os = InstallPing::systemVersion();
  updates_ = std::make_unique<Updates>(
      Updates::Parts{store, WebClient(site).sender(), site.base.host().toStdString(), times,
                     runningBuild(base::AppVariant::build()), OsVersion::parse(os), [this] { return window_.get(); },
                     [this](const UpdateManifest& entry) { selfUpdate_->install(entry); }, open});
  installCount_ = std::make_unique<InstallCount>(InstallCount::Parts{
      store, true, base::AppVariant::shortVersion(), [] { return InstallPing::machineID(); }, os,
      [send = WebClient(site).sender()](std::string body, std::function<void(bool)> done) {
        InstallPing::post(send, std::move(body), std::move(done));
      },
      times, site.base.host().toStdString()});
  context_->setUpdates(*updates_);
  context_->setInstallCount(*installCount_);
}

bool AppShell::eventFilter(QObject* watched, QEvent* event) {
  // Once the coordinator has stopped, a close is no longer held back, so the window can go at the
  // end of a quit. Before that, returning false lets Qt carry on with the close, and returning
  // true swallows it.
  if (watched == window_.get() && event->type() == QEvent::Close && quit_->state() != QuitCoordinator::State::stopped) {
    // The last window: it only hides while the application keeps running in the background;
    // otherwise closing it is quitting, and the window stays until the quit is decided.
    if (preferences_->showMenuBarIcon().get() && preferences_->keepRunning().get() && windowsMayHide()) return false;
    event->ignore();
    quit_->request();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

bool AppShell::windowsMayHide() const { return trayHostAvailable_(); }

}  // namespace marn::ui::shell

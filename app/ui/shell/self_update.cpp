/*
 * Drives one update from the start of the updater to its end and mirrors each step in a small
 * window. The updater calls in with its progress and with callbacks to answer; the cancel and
 * retry callbacks are stored until the window's buttons need them. A step sets the phase through
 * show(), which also opens the window if there is none. Failures pass through failed(), which
 * closes the window before the alert with the fallback link appears.
 */
#include "app/ui/shell/self_update.h"

#include <algorithm>

#include <QApplication>

#include "app/ui/shell/self_update_window.h"
#include "app/ui/shell/update_alerts.h"

namespace marn::ui::shell {

SelfUpdate::SelfUpdate(Parts parts) : phase(SelfUpdatePhase::preparing()), parts_(std::move(parts)) {}

// The window has no parent to delete it, and its callbacks point into this object. If it is
// already gone, the pointer is null and the delete does nothing.
SelfUpdate::~SelfUpdate() { delete panel_.data(); }

SelfUpdateWindow* SelfUpdate::panel() const { return panel_; }

void SelfUpdate::install(const UpdateManifest& entry) {
  // "file" is preferred, but only a link that can be offered counts: an http "file" leaves
  // the https "download".
  fallback_ = httpsLink(entry.file);
  if (!fallback_) fallback_ = httpsLink(entry.download);
  // An open window means an update is under way, so a second call only brings it forward.
  if (panel_) {
    panel_->raise();
    panel_->activateWindow();
    return;
  }
  if (!updater_) {
    std::unique_ptr<Updater> updater = parts_.makeUpdater();
    // The updater is kept only after it has started. One that fails is destroyed here, and the
    // next install() makes a new one.
    if (!updater->start(*this)) {
      failed();
      return;
    }
    updater_ = std::move(updater);
  }
  show(SelfUpdatePhase::preparing());
  updater_->checkForUpdates();
}

void SelfUpdate::show(SelfUpdatePhase next) {
  // Set before the window is made, so a new window opens on the right phase.
  phase.set(next);
  if (panel_) return;
  panel_ = new SelfUpdateWindow(
      phase, [this] { cancel(); }, [this] { quit(); });
  panel_->show();
  panel_->raise();
  panel_->activateWindow();
}

void SelfUpdate::close() {
  if (panel_) {
    // Its own button may be what closes it: it goes once that click is over.
    panel_->hide();
    panel_->deleteLater();
    // Cleared at once, because the old window lives on until the event loop deletes it and show()
    // must be able to open a new one meanwhile.
    panel_ = nullptr;
  }
  cancellation_ = nullptr;
  retryQuitting_ = nullptr;
}

void SelfUpdate::failed() {
  close();
  base::showAlert(parts_.window(), UpdateAlerts::installFailed(fallback_, parts_.open));
}

void SelfUpdate::cancel() {
  // Moved out first, since close() clears the stored callback.
  std::function<void()> handler = std::move(cancellation_);
  close();
  // The updater learns of it once the window is gone.
  if (handler) handler();
}

void SelfUpdate::quit() {
  // The callback is kept after use, so the button can be pressed again.
  if (retryQuitting_) retryQuitting_();
}

void SelfUpdate::permissionRequested(std::function<void(bool, bool)> reply) { reply(false, false); }

void SelfUpdate::checkStarted(std::function<void()> cancel) {
  cancellation_ = std::move(cancel);
  show(SelfUpdatePhase::preparing());
}

void SelfUpdate::updateFound(std::function<void(bool)> reply) { reply(true); }

void SelfUpdate::updateNotFound(std::function<void()> acknowledge) {
  // The updater gets its acknowledgement before the alert. Finding nothing counts as a failure,
  // because install() was called for a particular entry.
  acknowledge();
  failed();
}

void SelfUpdate::updaterFailed(std::function<void()> acknowledge) {
  acknowledge();
  failed();
}

void SelfUpdate::downloadStarted(std::function<void()> cancel) {
  cancellation_ = std::move(cancel);
  // Both counts start over, or a second download would begin with the bytes of the first.
  expectedLength_ = 0;
  receivedLength_ = 0;
  show(SelfUpdatePhase::downloading(std::nullopt));
}

void SelfUpdate::expectedLengthKnown(std::uint64_t length) {
  expectedLength_ = length;
  show(SelfUpdatePhase::downloading(0.0));
}

void SelfUpdate::dataReceived(std::uint64_t length) {
  receivedLength_ += length;
  // Zero stands for an unknown length and must not be divided by. Otherwise 50 of 200 bytes gives
  // 0.25, and 250 of 200 is held at 1.0.
  if (expectedLength_ == 0) return show(SelfUpdatePhase::downloading(std::nullopt));
  show(SelfUpdatePhase::downloading(
      std::min(static_cast<double>(receivedLength_) / static_cast<double>(expectedLength_), 1.0)));
}

void SelfUpdate::extractionStarted() {
  // From here on, cancelling only closes the window, as there is no handler left to call.
  cancellation_ = nullptr;
  show(SelfUpdatePhase::installing());
}

void SelfUpdate::extractionProgressed(double) { show(SelfUpdatePhase::installing()); }

void SelfUpdate::readyToInstall(std::function<void(bool)> reply) { reply(true); }

void SelfUpdate::installing(bool terminated, std::function<void()> retryQuitting) {
  retryQuitting_ = std::move(retryQuitting);
  // While the application has not terminated, the window shows that it is waiting for the quit,
  // which its button can ask for again.
  show(terminated ? SelfUpdatePhase::installing() : SelfUpdatePhase::waitingToQuit());
}

void SelfUpdate::installed(bool, std::function<void()> acknowledge) {
  acknowledge();
  close();
}

void SelfUpdate::focusRequested() {
  if (panel_) panel_->raise();
}

}  // namespace marn::ui::shell

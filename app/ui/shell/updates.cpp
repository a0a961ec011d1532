/*
 * Runs the update checks, both from the shell's tick and on request. A tick past the deadline
 * starts a look, which sends a request, repeats the announcement of an update already held, or
 * does nothing. The answer to a request goes to finish, which sets the available update and
 * decides on an alert. A look hands on a callback that sets the next deadline, so each way out of
 * it has to run that callback.
 */
#include "app/ui/shell/updates.h"

#include "app/kit/model/preferences.h"
#include "app/ui/shell/update_alerts.h"

namespace marn::ui::shell {

namespace {

constexpr const char* checksKey = "checkForUpdates";

}  // namespace

Updates::Updates(Parts parts) : parts_(std::move(parts)) {
  checksAutomatically.set(parts_.store.flag(checksKey).value_or(true));
}

bool Updates::applies(const kit::model::PreferencesStore& store) { return !store.flag("ondrixOffline").value_or(false); }

void Updates::setChecksAutomatically(bool on) {
  parts_.store.write(checksKey, on);
  checksAutomatically.set(on);
}

void Updates::checkNow() { check(true); }

void Updates::showAvailable() {
  if (available_) announce(*available_);
}

void Updates::scheduleChecks() { deadline_.start(parts_.clock.sinceBoot(), firstCheck); }

void Updates::tick() {
  if (deadline_.take(parts_.clock.sinceBoot())) look();
}

void Updates::look() {
  const auto next = [this] { deadline_.finished(parts_.clock.sinceBoot(), lookEvery); };
  if (!checksAutomatically.get()) return next();
  const WallTime now = parts_.clock.wall();
  // Twenty-four hourly looks after a check make 86'400 s, just over checkAfter's 86'340, so the
  // daily check falls on the 24th look and not the 25th. A failed check leaves lastChecked_ alone,
  // so the next look tries again.
  if (!lastChecked_ || now - *lastChecked_ >= checkAfter) return check(false, next);
  const UpdateAnnouncement announcement = UpdateAnnouncement::read(parts_.store);
  if (available_ && announcement.announcesOnTick(*available_, now)) {
    const UpdateAnnouncement shown = UpdateAnnouncement::shown(*available_, announcement, now);
    shown.write(parts_.store);
    announce(*available_);
  }
  next();
}

void Updates::check(bool userInitiated, std::function<void()> done) {
  // One request runs at a time. done is still called, or a look that meets a running check would
  // never set the next deadline.
  if (isChecking.get()) {
    if (done) done();
    return;
  }
  isChecking.set(true);
  parts_.send({feedPath, std::chrono::seconds(20), {{"User-Agent", "Ondrix Marn"}}},
              [this, alive = std::weak_ptr(life_), userInitiated, done = std::move(done)](WebAnswer answer) {
                if (alive.expired()) return;
                finish(userInitiated, answer.status, answer.body);
                isChecking.set(false);
                if (done) done();
              });
}

void Updates::finish(bool userInitiated, std::optional<int> status, const std::string& body) {
  std::optional<UpdateManifest> entry;
  const bool found = status == 200 && (entry = UpdateManifest::decode(body));
  // A 404 passes as a successful check with no entry: it counts for lastChecked_ and clears the
  // available update. Other failures leave both as they were.
  if (!found && status != 404) {
    if (userInitiated) alert(UpdateAlerts::checkFailed(parts_.siteName));
    return;
  }
  // An automatic check whose switch went off meanwhile changes nothing.
  if (!userInitiated && !checksAutomatically.get()) return;
  const WallTime now = parts_.clock.wall();
  lastChecked_ = now;
  const bool firstOfRun = !std::exchange(checkedSinceLaunch_, true);
  if (!entry || !entry->isNewer(parts_.runningBuild, parts_.system)) {
    setAvailable(std::nullopt);
    if (userInitiated) alert(UpdateAlerts::upToDate());
    return;
  }
  setAvailable(entry);
  const UpdateAnnouncement announcement = UpdateAnnouncement::read(parts_.store);
  if (!userInitiated && !announcement.announcesOnCheck(*entry, firstOfRun, now)) return;
  const UpdateAnnouncement shown = UpdateAnnouncement::shown(*entry, announcement, now);
  shown.write(parts_.store);
  announce(*entry);
}

void Updates::announce(const UpdateManifest& entry) {
  // The entry is captured by copy, so the button installs the build the alert names even if a
  // later check has replaced available_.
  alert(UpdateAlerts::available(
      entry, [install = parts_.install, entry] { install(entry); }, parts_.open));
}

void Updates::alert(base::Alert next) {
  // A critical update comes back every four hours: nobody away for a day finds six alerts.
  if (alert_) alert_->close();
  alert_ = base::showAlert(parts_.window(), std::move(next));
}

void Updates::setAvailable(std::optional<UpdateManifest> entry) {
  available_ = std::move(entry);
  availableVersion.set(available_ ? std::optional(available_->version) : std::nullopt);
}

}  // namespace marn::ui::shell

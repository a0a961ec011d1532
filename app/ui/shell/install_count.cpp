/*
 * Decides when a count is due and has at most one under way. When tick() finds the deadline passed
 * it runs sendIfDue(), whose done callback sets the next deadline. The store keeps the switch, a
 * fallback identifier and the last accepted day, so a restart does not count that day again.
 */
#include "app/ui/shell/install_count.h"

#include <QUuid>

#include "app/kit/model/preferences.h"
#include "app/ui/shell/install_ping.h"

namespace marn::ui::shell {

namespace {

constexpr const char* onKey = "countInstallation";
constexpr const char* numberKey = "installationNumber";
constexpr const char* dayKey = "installationCountedDay";

}  // namespace

InstallCount::InstallCount(Parts parts) : parts_(std::move(parts)) {
  isOn.set(parts_.store.flag(onKey).value_or(true));
  install.set(identifier());
}

std::string InstallCount::identifier() {
  if (const auto machine = parts_.machineID())
    if (auto derived = InstallPing::installationID(*machine)) return *derived;
  // The 36 characters rule out the longer form with braces, which QUuid also parses.
  if (const auto kept = parts_.store.text(numberKey);
      kept && !QUuid::fromString(QString::fromStdString(*kept)).isNull() && kept->size() == 36)
    return *kept;
  std::string fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
  parts_.store.write(numberKey, fresh);
  return fresh;
}

void InstallCount::setOn(bool on) {
  if (on == isOn.get()) return;
  parts_.store.write(onKey, on);
  isOn.set(on);
  schedule();
}

void InstallCount::schedule() {
  deadline_.stop();
  if (parts_.eligible && isOn.get()) deadline_.start(parts_.clock.sinceBoot(), firstCount);
}

void InstallCount::tick() {
  if (!deadline_.take(parts_.clock.sinceBoot())) return;
  sendIfDue(parts_.clock.wall(), [this] { deadline_.finished(parts_.clock.sinceBoot(), countEvery); });
}

void InstallCount::sendIfDue(std::chrono::system_clock::time_point now, std::function<void()> done) {
  // The ways out without a send call done too, so that tick() still gets its next deadline.
  const auto over = [&done] {
    if (done) done();
  };
  const std::string day = InstallPing::day(now);
  if (!parts_.eligible || !isOn.get() || sending_) return over();
  // Any other stored day, earlier or later, makes the count due.
  if (parts_.store.text(dayKey) == day) return over();
  if (!parts_.version) return over();
  install.set(identifier());
  // Set before the transport runs: the callback clears it, and an immediate answer would otherwise
  // leave it stuck at true.
  sending_ = true;
  parts_.transport(InstallPing::body(install.get(), *parts_.version, parts_.os),
                   [this, alive = std::weak_ptr(life_), day, done = std::move(done)](bool accepted) {
                     // Tested before any member is touched; done is skipped as well, since the one
                     // from tick() uses this object.
                     if (alive.expired()) return;
                     // The day is the one the send began on, so an answer after midnight still
                     // marks that day.
                     if (accepted) parts_.store.write(dayKey, day);
                     sending_ = false;
                     if (done) done();
                   });
}

}  // namespace marn::ui::shell

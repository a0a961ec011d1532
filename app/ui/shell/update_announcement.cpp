/*
 * Keeps the record of shown update alerts and decides from it whether an entry is announced again.
 * The record is read from the preferences, asked by a check or a tick, replaced by the result of
 * shown() and written back. The time comes in as an argument, so the rules depend on nothing but
 * their input and the record.
 */
#include "app/ui/shell/update_announcement.h"

#include <string>

#include "app/kit/model/preferences.h"

namespace marn::ui::shell {

namespace {

constexpr const char* announcedKey = "announcedUpdateBuild";
constexpr const char* criticalBuildKey = "criticalUpdateAlertBuild";
// Holds the Unix seconds of the alert; empty when none is recorded.
constexpr const char* criticalDateKey = "criticalUpdateAlertDate";

// runningBuild gives 0 for text it cannot read, so a real zero is told apart by its text: "0"
// gives 0, "abc" and an empty text give nothing.
std::optional<std::int64_t> number(const kit::model::PreferencesStore& store, const char* key) {
  const std::optional<std::string> text = store.text(key);
  if (!text || text->empty()) return std::nullopt;
  const std::int64_t value = runningBuild(*text);
  return value == 0 && *text != "0" ? std::nullopt : std::optional(value);
}

// Quiet holds for the same build only. An alert shown at 12:00 is quiet until 15:59:59 and due
// again at 16:00:00, 14,400 seconds later.
bool quietSince(const std::optional<CriticalAlert>& alert, const UpdateManifest& entry, WallTime now) {
  return alert && alert->build == entry.build && now - alert->date < criticalRepeat;
}

}  // namespace

UpdateAnnouncement UpdateAnnouncement::read(const kit::model::PreferencesStore& store) {
  UpdateAnnouncement announcement;
  announcement.announcedBuild = number(store, announcedKey).value_or(0);
  // The date decides whether there was an alert at all; a build missing beside it is read as 0.
  if (const auto seconds = number(store, criticalDateKey))
    announcement.criticalAlert =
        CriticalAlert{number(store, criticalBuildKey).value_or(0), WallTime(std::chrono::seconds(*seconds))};
  return announcement;
}

void UpdateAnnouncement::write(kit::model::PreferencesStore& store) const {
  store.write(announcedKey, std::to_string(announcedBuild));
  const auto seconds = [](WallTime t) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  };
  // Empty texts overwrite an older alert, and number() reads them back as none. Fractions of a
  // second are dropped, so a record read back may differ from the one written.
  store.write(criticalBuildKey, criticalAlert ? std::to_string(criticalAlert->build) : std::string());
  store.write(criticalDateKey, criticalAlert ? seconds(criticalAlert->date) : std::string());
}

bool UpdateAnnouncement::announcesOnCheck(const UpdateManifest& entry, bool firstCheck, WallTime now) const {
  // The first successful check of a run announces a critical entry even within its quiet time.
  if (entry.critical) return firstCheck || !quietSince(criticalAlert, entry, now);
  return announcedBuild != entry.build;
}

bool UpdateAnnouncement::announcesOnTick(const UpdateManifest& entry, WallTime now) const {
  return entry.critical && !quietSince(criticalAlert, entry, now);
}

// `before` is a copy, so the caller's record stays as it was. An ordinary entry leaves the last
// critical alert in place.
UpdateAnnouncement UpdateAnnouncement::shown(const UpdateManifest& entry, UpdateAnnouncement before, WallTime now) {
  before.announcedBuild = entry.build;
  if (entry.critical) before.criticalAlert = CriticalAlert{entry.build, now};
  return before;
}

}  // namespace marn::ui::shell

#pragma once
// What was announced to the user about updates, kept in the preferences across launches, and
// the rules that decide whether a check or a tick announces an entry again.
#include <chrono>
#include <cstdint>
#include <optional>

#include "app/ui/shell/update_manifest.h"

namespace marn::kit::model {
class PreferencesStore;
}  // namespace marn::kit::model

namespace marn::ui::shell {

using WallTime = std::chrono::system_clock::time_point;

struct CriticalAlert {
  std::int64_t build = 0;
  WallTime date;
  bool operator==(const CriticalAlert&) const = default;
};

struct UpdateAnnouncement {
  // 0 when nothing was announced.
  std::int64_t announcedBuild = 0;
  std::optional<CriticalAlert> criticalAlert;
  bool operator==(const UpdateAnnouncement&) const = default;

  static UpdateAnnouncement read(const kit::model::PreferencesStore& store);
  void write(kit::model::PreferencesStore& store) const;

  // After a successful automatic check found `entry` newer: whether its alert is shown.
  // `firstCheck` is whether no check of this run succeeded before.
  bool announcesOnCheck(const UpdateManifest& entry, bool firstCheck, WallTime now) const;
  // On a tick between checks, with `entry` still available: only a critical entry comes
  // back, four hours after it was last shown.
  bool announcesOnTick(const UpdateManifest& entry, WallTime now) const;
  // The record once `entry` has been shown at `now`.
  static UpdateAnnouncement shown(const UpdateManifest& entry, UpdateAnnouncement before, WallTime now);
};

// How long a critical update stays quiet after it was shown.
inline constexpr std::chrono::seconds criticalRepeat{14'400};

}  // namespace marn::ui::shell

// The device chooser's preselection and the devices a send really goes to.
#include <gtest/gtest.h>

#include "app/kit/strings/l10n.h"
#include "app/ui/main/send_to_choice.h"
#include "tests/ui/support/find.h"

namespace marn::ui::send_to_choice_test {

using test::inSentence;

// Checks the two rules behind the device chooser: preselectedDevices picks the boxes that start
// ticked, and sendTargets narrows the ticked ids to the devices that can receive, with the names
// of those left out. Both work on plain device lists built here, where the last status
// identity_mismatch marks a changed identity.
kit::protocol::TrustedDevice device(std::string id, std::string name, bool changed = false) {
  kit::protocol::TrustedDevice d;
  d.deviceId = std::move(id);
  d.peerName = std::move(name);
  if (changed) d.lastStatus = "identity_mismatch";
  return d;
}

TEST(SendToChoice, Preselection) {
  const kit::protocol::TrustedDevice a = device("a", "Anna"), b = device("b", "Ben"), c = device("c", "Cleo", true);
  struct Case {
    const char* what;
    std::vector<kit::protocol::TrustedDevice> devices;
    std::optional<std::string> selected;
    bool devicesShown;
    std::set<std::string> chosen;
  };
  // The shown device wins if its identity is unchanged; otherwise a single usable device is taken.
  // In {a, c} only a is usable, so it is chosen, while {a, b, c} with c selected leaves two
  // candidates and nothing is ticked.
  const Case cases[] = {
      {"the shown device, among others", {a, b}, "b", true, {"b"}},
      {"a selection in another section is not the shown device", {a, b}, "b", false, {}},
      {"the only trusted device", {a}, std::nullopt, true, {"a"}},
      {"the only trusted device, another section", {a, c}, "c", false, {"a"}},
      {"a changed identity is never preselected", {a, b, c}, "c", true, {}},
      {"a changed identity falls back to the only trusted device", {a, c}, "c", true, {"a"}},
      {"the only device has a changed identity", {c}, "c", true, {}},
      {"a selected id that is gone", {a, b}, "x", true, {}},
      {"no devices", {}, std::nullopt, true, {}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(main::preselectedDevices(k.devices, k.selected, k.devicesShown), k.chosen) << k.what;
  }
}

TEST(SendToChoice, TargetsFollowTheModelsOrderAndLeaveOutWhatCannotReceive) {
  const std::vector<kit::protocol::TrustedDevice> devices = {device("a", "Anna"), device("b", "Ben", true), device("c", "Cleo")};
  // Ticked C, then A, then B (whose identity changed since), and one that vanished.
  const main::SendTargets targets = main::sendTargets(devices, {"c", "a", "b", "gone"});
  // The device list puts a before c, although c was given first. Ben is reported by name; the
  // vanished id has no device left to name, so it is dropped silently.
  EXPECT_EQ(targets.ids, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(targets.leftOut, (std::vector<std::string>{"Ben"}));
  EXPECT_EQ(main::leftOutText(targets.leftOut), kit::strings::L10n::trustChangedTitle(inSentence("Ben")));
  EXPECT_EQ(main::leftOutText({}), std::nullopt);
  EXPECT_EQ(main::sendTargets(devices, {"gone"}), main::SendTargets{});
}

}  // namespace marn::ui::send_to_choice_test

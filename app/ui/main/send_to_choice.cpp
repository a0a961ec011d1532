/*
 * Decides which devices start ticked, and splits the ticked ones into those a send goes to and
 * those named as left out because their identity changed.
 */
#include "app/ui/main/send_to_choice.h"

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"

namespace marn::ui::main {

std::set<std::string> preselectedDevices(const std::vector<kit::protocol::TrustedDevice>& devices,
                                         const std::optional<std::string>& selected, bool devicesSectionShown) {
  // A selected device that is gone or has a changed identity falls through to the search for a
  // single usable one.
  if (selected && devicesSectionShown) {
    for (const kit::protocol::TrustedDevice& d : devices) {
      if (d.deviceId == *selected && !d.identityChanged()) return {d.deviceId};
    }
  }
  const kit::protocol::TrustedDevice* only = nullptr;
  for (const kit::protocol::TrustedDevice& d : devices) {
    if (d.identityChanged()) continue;
    // A second usable device ends the search with nothing ticked, so the user has to choose.
    if (only) return {};
    only = &d;
  }
  if (only) return {only->deviceId};
  return {};
}

SendTargets sendTargets(const std::vector<kit::protocol::TrustedDevice>& devices, const std::set<std::string>& chosen) {
  SendTargets out;
  for (const kit::protocol::TrustedDevice& d : devices) {
    if (!chosen.contains(d.deviceId)) continue;
    if (d.identityChanged()) {
      out.leftOut.push_back(d.name());
    } else {
      out.ids.push_back(d.deviceId);
    }
  }
  return out;
}

std::optional<std::string> leftOutText(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += "\n";
    text += kit::strings::L10n::trustChangedTitle(kit::strings::SafeText::isolated(name));
  }
  return text;
}

}  // namespace marn::ui::main

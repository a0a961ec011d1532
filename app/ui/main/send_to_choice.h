#pragma once
// The device chooser's rules: which devices start ticked, and which ticked devices a send
// really goes to.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/kit/protocol/devices.h"

namespace marn::ui::main {

// The device shown in the devices section when it can receive, else the only device that
// can, else none.
std::set<std::string> preselectedDevices(const std::vector<kit::protocol::TrustedDevice>& devices,
                                         const std::optional<std::string>& selected, bool devicesSectionShown);

struct SendTargets {
  // In the model's order, not the order of ticking.
  std::vector<std::string> ids{};
  // Names of ticked devices whose identity changed since: a send to them would be refused.
  std::vector<std::string> leftOut{};
  bool operator==(const SendTargets&) const = default;
};

// Ticked devices that are gone are dropped without a word; they are no longer listed.
SendTargets sendTargets(const std::vector<kit::protocol::TrustedDevice>& devices, const std::set<std::string>& chosen);

// The sentence that says why ticked devices were left out, or none when none was.
std::optional<std::string> leftOutText(const std::vector<std::string>& names);

}  // namespace marn::ui::main

#pragma once
// The rules of the pairing steps that do not depend on a widget: which of the nearby way's
// states shows, the open-for-requests line, when a typed code or a pasted invitation may be
// sent, when Return confirms a verification code, and the invitation's address choices.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/model/flows.h"
#include "app/kit/protocol/status.h"

namespace marn::ui::sheets {

// Visibility first, then discovery, then the list.
enum class NearbyWay { off, localNetworkDenied, empty, list };
NearbyWay nearbyWay(const std::optional<kit::protocol::Status>& status, bool anyUnpaired);

struct OpenWindowLine {
  enum class Kind { none, waiting, notWaiting };
  Kind kind = Kind::none;
  std::string text{};
  bool operator==(const OpenWindowLine&) const = default;
};
// At the very moment the window closes it counts as closed.
OpenWindowLine openWindowLine(std::optional<kit::model::Date> openUntil, kit::model::Date now);

// White space and line breaks removed at both ends.
std::string trimmedText(std::string_view text);
bool canSubmitInvitation(std::string_view typed, bool busy);
bool canSubmitCode(std::string_view typed, bool busy, bool locked);

// Return confirms a verification code only this long after the code appeared.
inline constexpr double verifyArmingSeconds = 2.0;
bool verifyArmed(kit::model::Date shown, kit::model::Date now);

struct AddressChoice {
  std::string label{};
  // Empty for all addresses.
  std::string value{};
  bool operator==(const AddressChoice&) const = default;
};
std::vector<AddressChoice> invitationAddresses(const std::optional<kit::protocol::Status>& status);
// The address list an invitation is made for: none for all addresses.
std::optional<std::vector<std::string>> invitationAddressList(const std::string& address);

}  // namespace marn::ui::sheets

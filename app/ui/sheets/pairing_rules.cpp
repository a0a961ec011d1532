/*
 * Decides, from plain values passed in, what the pairing steps show and allow. The functions keep
 * no state and take the current time as an argument, so the caller picks the clock.
 * invitationAddresses and invitationAddressList belong together: an empty value in the first means
 * no address list in the second.
 */
#include "app/ui/sheets/pairing_rules.h"

#include "app/kit/model/app_model.h"
#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "app/kit/strings/unicode.h"

namespace marn::ui::sheets {

using kit::strings::L10n;

NearbyWay nearbyWay(const std::optional<kit::protocol::Status>& status, bool anyUnpaired) {
  if (!status || !status->lanVisible) return NearbyWay::off;
  if (!status->discoveryActive) return NearbyWay::localNetworkDenied;
  return anyUnpaired ? NearbyWay::list : NearbyWay::empty;
}

// With openUntil at 100, a now of 90 gives a waiting line for the remaining 10 seconds, and a now
// of 100 gives notWaiting.
OpenWindowLine openWindowLine(std::optional<kit::model::Date> openUntil, kit::model::Date now) {
  if (!openUntil) return {};
  if (*openUntil > now) {
    return {OpenWindowLine::Kind::waiting, L10n::macAddWaiting(kit::model::model_text::clock(*openUntil - now))};
  }
  return {OpenWindowLine::Kind::notWaiting, L10n::macAddNotWaiting()};
}

std::string trimmedText(std::string_view text) {
  return std::string(kit::strings::unicode::trim(text, kit::strings::unicode::isWhitespaceOrNewline));
}

bool canSubmitInvitation(std::string_view typed, bool busy) { return !busy && !trimmedText(typed).empty(); }

bool canSubmitCode(std::string_view typed, bool busy, bool locked) {
  return !busy && !locked && kit::model::AppModel::isCompleteCode(typed);
}

// For a code shown at 10.0, Return is refused at 11.9 and accepted from 12.0 on.
bool verifyArmed(kit::model::Date shown, kit::model::Date now) { return now - shown >= verifyArmingSeconds; }

// The entry for all addresses comes first and is there even without a status, so the list is not
// empty.
std::vector<AddressChoice> invitationAddresses(const std::optional<kit::protocol::Status>& status) {
  std::vector<AddressChoice> choices{{L10n::settingsNetworkInterfacesAll(), {}}};
  if (!status) return choices;
  for (const std::string& address : status->listenAddresses) {
    const std::string where = kit::strings::Texts::isLocal(address) ? L10n::inviteAddressLocal() : L10n::inviteAddressIpv6();
    choices.push_back({address + " (" + where + ")", address});
  }
  return choices;
}

std::optional<std::vector<std::string>> invitationAddressList(const std::string& address) {
  if (address.empty()) return std::nullopt;
  return std::vector<std::string>{address};
}

}  // namespace marn::ui::sheets

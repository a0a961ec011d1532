/*
 * Turns an incoming offer into the texts and decisions its sheet needs, and the user's choices
 * into the answer. The functions keep no state: the clock, the settings and the free space come in
 * as arguments. The split between text and files runs through them, since a text offer gets its
 * own wording, ignores the space check and is answered without folder or rule.
 */
#include "app/ui/sheets/receive_rules.h"

#include <algorithm>

#include "app/kit/model/app_model.h"
#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/texts.h"

namespace marn::ui::sheets {

using kit::strings::L10n;

bool isTextOffer(const kit::protocol::TransferInfo& transfer) { return transfer.payload == "text"; }

std::string offerTitle(const kit::protocol::TransferInfo& transfer) {
  const std::string device = kit::strings::SafeText::isolated(transfer.deviceName);
  return isTextOffer(transfer) ? L10n::macTextOfferTitle(device) : L10n::receiveTitle(device);
}

std::string offerDescription(const kit::protocol::TransferInfo& transfer) {
  const std::string size = kit::strings::Texts::bytes(transfer.totalBytes);
  if (isTextOffer(transfer)) return L10n::macTextOfferText(size);
  // The count is raised to at least 1, so an entryCount of 0 is still worded as one item.
  return L10n::receiveText(std::max<std::int64_t>(transfer.entryCount, 1), size);
}

OfferNames offerNames(const std::vector<std::string>& topLevel) {
  OfferNames names;
  // With 7 names and a limit of 5, the first 5 are kept and more becomes 2.
  for (std::size_t i = 0; i < topLevel.size() && i < offerNamesShown; ++i) {
    names.shown.push_back(kit::strings::SafeText::preview(topLevel[i]));
  }
  // Five names are shown whole; a single further name gets the line "and 1 more".
  if (topLevel.size() > offerNamesShown) names.more = static_cast<std::int64_t>(topLevel.size() - offerNamesShown);
  return names;
}

std::int64_t spaceShortfall(std::int64_t totalBytes, std::optional<std::int64_t> free) {
  if (!free) return 0;
  // Needing 500 bytes with 300 free gives 200; an exact fit gives 0.
  return totalBytes > *free ? totalBytes - *free : 0;
}

bool canAccept(const kit::protocol::TransferInfo& transfer, std::int64_t shortfall) {
  return isTextOffer(transfer) || shortfall == 0;
}

std::optional<std::string> answerTimeText(const kit::protocol::TransferInfo& transfer, double now) {
  if (!transfer.answerBy) return std::nullopt;
  // Both times must come from the same clock, because only their difference is shown.
  return L10n::macAnswerTime(kit::model::model_text::clock(*transfer.answerBy - now));
}

std::string initialCollisionRule(const std::optional<kit::protocol::Settings>& settings) {
  if (!settings || settings->collisionRule.empty()) return "rename";
  return settings->collisionRule;
}

OfferAnswer acceptance(const kit::protocol::TransferInfo& transfer, const std::string& folder, const std::string& rule,
                       bool askCollision) {
  // Both fields stay empty for text, even when the caller passes a folder and a rule.
  if (isTextOffer(transfer)) return {};
  return {folder, askCollision ? std::optional<std::string>(rule) : std::nullopt};
}

bool takesDownloadFolder(const std::optional<kit::protocol::Settings>& settings) {
  return settings && (!settings->downloadDir || settings->downloadDir->empty());
}

}  // namespace marn::ui::sheets

#pragma once
// What the receive sheet shows of an offer and what its answer sends. Names chosen by the
// sending computer (its device name, the file names) are shown as safe text; the answer
// sends back nothing of them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/protocol/settings.h"
#include "app/kit/protocol/transfers.h"

namespace marn::ui::sheets {

inline constexpr std::size_t offerNamesShown = 5;

bool isTextOffer(const kit::protocol::TransferInfo& transfer);
std::string offerTitle(const kit::protocol::TransferInfo& transfer);
std::string offerDescription(const kit::protocol::TransferInfo& transfer);

struct OfferNames {
  std::vector<std::string> shown{};
  // How many are not shown; 0 needs no further line.
  std::int64_t more = 0;
  bool operator==(const OfferNames&) const = default;
};
OfferNames offerNames(const std::vector<std::string>& topLevel);

// The bytes missing at the destination, 0 when the offer fits or the space is unknown.
std::int64_t spaceShortfall(std::int64_t totalBytes, std::optional<std::int64_t> free);
// A text offer is never held back by the space at a folder it does not use.
bool canAccept(const kit::protocol::TransferInfo& transfer, std::int64_t shortfall);

// The deadline line, or none without a deadline.
std::optional<std::string> answerTimeText(const kit::protocol::TransferInfo& transfer, double now);

std::string initialCollisionRule(const std::optional<kit::protocol::Settings>& settings);

struct OfferAnswer {
  std::optional<std::string> destination{};
  std::optional<std::string> collisionRule{};
  bool operator==(const OfferAnswer&) const = default;
};
// An acceptance: the folder for files, and the rule only when the user is asked for one.
OfferAnswer acceptance(const kit::protocol::TransferInfo& transfer, const std::string& folder, const std::string& rule,
                       bool askCollision);
// Whether the folder accepted into becomes the daemon's download folder: only when the
// settings are known and name none, so settings that have not loaded yet are never
// overwritten.
bool takesDownloadFolder(const std::optional<kit::protocol::Settings>& settings);

}  // namespace marn::ui::sheets

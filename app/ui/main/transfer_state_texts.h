#pragma once
// The small lines under a transfer's title that say where it stands, as texts: the card
// draws them; which show and what they say is decided here.
#include <optional>
#include <string>
#include <vector>

#include "app/kit/protocol/transfers.h"

namespace marn::ui::main {

struct StateLine {
  enum class Kind { state, waitingReason, answerCountdown, skippedExisting, replaced, noDirect, progress, skipped };
  Kind kind = Kind::state;
  std::string text{};
  // Drawn in the primary style rather than the secondary one.
  bool primary = false;
  // Wraps onto as many lines as it needs rather than one.
  bool wraps = false;
  // The bar above the progress sentence.
  std::optional<double> fraction{};
  bool operator==(const StateLine&) const = default;
};

// `stateText` is the model's state sentence; `now` (Unix seconds) sets the answer countdown.
std::vector<StateLine> transferStateLines(const kit::protocol::TransferInfo& transfer, const std::string& stateText, double now);

// Whether the lines change with the clock alone, so the card redraws them every second.
bool countsDown(const kit::protocol::TransferInfo& transfer);

}  // namespace marn::ui::main

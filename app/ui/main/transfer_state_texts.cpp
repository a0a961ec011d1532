/*
 * Decides which lines a transfer shows under its title and in what order. The state sentence
 * always comes first; the others are appended only when the transfer's kind or counts call for
 * them, and the order of appending is the order on the card. The time is passed in, so nothing
 * here reads a clock.
 */
#include "app/ui/main/transfer_state_texts.h"

#include "app/kit/model/app_model.h"
#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"

namespace marn::ui::main {

using kit::strings::L10n;
using kit::protocol::TransferState;
namespace {

// An absent count and a zero both mean no line.
bool positiveCount(const std::optional<std::int64_t>& count) { return count && *count > 0; }

bool showsProgressLine(const kit::protocol::TransferInfo& t) {
  switch (t.kind()) {
    case TransferState::transferring:
    case TransferState::resuming:
    case TransferState::verifyingIntegrity: return true;
    // A paused transfer shows progress only once at least one byte is done.
    case TransferState::paused: return t.bytesDone >= 1;
    default: return false;
  }
}

}  // namespace

// Also guards the countdown line below, which reads answerBy without checking it again.
bool countsDown(const kit::protocol::TransferInfo& t) {
  return t.kind() == TransferState::awaitingAcceptance && t.answerBy.has_value();
}

std::vector<StateLine> transferStateLines(const kit::protocol::TransferInfo& t, const std::string& stateText, double now) {
  std::vector<StateLine> lines;
  lines.push_back({.kind = StateLine::Kind::state,
                   .text = stateText,
                   .primary = t.list() == kit::protocol::TransferList::attention,
                   .wraps = true});
  if (t.kind() == TransferState::waitingForDevice) {
    const std::optional<std::string> reason = kit::strings::Texts::waitingReason(t);
    const std::optional<std::string> next = kit::strings::Texts::nextCheck(t);
    if (reason || next) {
      // With only one of the two present, it stands alone without the dot; the check above ensures
      // that the last branch has a value to read.
      const std::string joined = reason && next ? *reason + " \u00b7 " + *next : reason ? *reason : *next;
      lines.push_back({.kind = StateLine::Kind::waitingReason, .text = joined, .wraps = true});
    }
  }
  if (countsDown(t)) {
    // The remaining time is the deadline minus now: an answerBy of 1000 at 940 leaves 60 seconds
    // to format.
    lines.push_back({.kind = StateLine::Kind::answerCountdown,
                     .text = L10n::macAnswerTime(kit::model::model_text::clock(*t.answerBy - now))});
  }
  if (positiveCount(t.skippedExisting)) {
    lines.push_back({.kind = StateLine::Kind::skippedExisting, .text = L10n::macSkippedExisting(*t.skippedExisting)});
  }
  if (positiveCount(t.replaced))
    lines.push_back({.kind = StateLine::Kind::replaced, .text = L10n::macReplaced(*t.replaced)});
  if (t.kind() == TransferState::directUnavailable) {
    lines.push_back({.kind = StateLine::Kind::noDirect, .text = L10n::limitsRouter(), .wraps = true});
  }
  if (showsProgressLine(t)) {
    // Only this line sets a fraction, which is what makes the card draw a bar above its text.
    lines.push_back({.kind = StateLine::Kind::progress, .text = kit::strings::Texts::progress(t), .fraction = t.fraction()});
  }
  if (positiveCount(t.skipped))
    lines.push_back({.kind = StateLine::Kind::skipped, .text = L10n::transferSkipped(*t.skipped)});
  return lines;
}

}  // namespace marn::ui::main

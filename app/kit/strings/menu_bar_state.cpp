/*
 * Derives the status item's picture, attention mark and tooltip from the daemon's activity and the
 * model's own counts. Picture and attention are judged separately, so the picture can show sending
 * while the tooltip asks for attention.
 */
#include "app/kit/strings/menu_bar_state.h"

#include <algorithm>
#include <limits>

#include "app/kit/strings/l10n.h"

namespace marn::kit::strings {
namespace {

// The counts come from the daemon; a sum past the 64-bit range stays at its top.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // A sum only overflows when both numbers have the same sign, so the sign of `a` tells which
    // end was passed.
    return a > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

}  // namespace

MenuBarState::MenuBarState(const protocol::Activity& activity, std::int64_t queued, std::int64_t offers) {
  auto moving = saturatingSum(activity.sending, activity.receiving);
  auto waiting = std::max(activity.queued, queued);
  attention = activity.offersWaiting > 0 || activity.pairingsWaiting > 0 || activity.needsAttention > 0 || offers > 0;
  if (moving > 0) {
    // Sending wins when both directions run: 1 sending and 4 receiving show the sending picture,
    // with 5 in the tooltip.
    picture = activity.sending > 0 ? Picture::sending : Picture::receiving;
  } else if (waiting > 0) {
    picture = Picture::waiting;
  }
  if (attention) {
    tooltip = L10n::trayTipAttention();
  } else if (moving > 0) {
    tooltip = L10n::trayTipTransferring(moving);
  } else if (waiting > 0) {
    tooltip = L10n::trayTipWaiting(waiting);
  } else {
    tooltip = L10n::trayTipIdle();
  }
}

}  // namespace marn::kit::strings

/*
 * Checks how MenuBarState turns an activity report and two separate counts, of queued transfers
 * and offers, into a picture, an attention mark and a tooltip. Sending outranks receiving, which
 * outranks waiting, and idle is what remains. Attention is decided apart from the picture: it
 * takes over the tooltip but leaves the picture alone.
 */
#include "app/kit/strings/menu_bar_state.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/kit/strings/l10n.h"

namespace marn::kit::strings {
namespace {

using Picture = MenuBarState::Picture;

protocol::Activity activity(std::int64_t sending, std::int64_t receiving, std::int64_t queued = 0,
                            std::int64_t offers = 0, std::int64_t pairings = 0, std::int64_t attention = 0) {
  protocol::Activity a;
  a.state = "idle";
  a.sending = sending;
  a.receiving = receiving;
  a.queued = queued;
  a.offersWaiting = offers;
  a.pairingsWaiting = pairings;
  a.needsAttention = attention;
  return a;
}

TEST(MenuBarState, PictureMarkAndTooltip) {
  struct Case {
    protocol::Activity activity;
    std::int64_t queued;
    std::int64_t offers;
    Picture picture;
    bool attention;
    std::string tooltip;
  };
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The queued count is given both in the activity and beside it, and the two are not added: 1 and
  // 3 show 3, 4 and 0 show 4. An offer or a pairing waiting sets attention without making the
  // picture waiting. In the last row the sum of sending and receiving would overflow std::int64_t,
  // so the tooltip stops at the maximum.
  const Case cases[] = {
      {activity(0, 0), 0, 0, Picture::idle, false, L10n::trayTipIdle()},
      {activity(0, 2), 0, 0, Picture::receiving, false, L10n::trayTipTransferring(2)},
      {activity(1, 1), 0, 0, Picture::sending, false, L10n::trayTipTransferring(2)},
      {activity(0, 0, 1), 3, 0, Picture::waiting, false, L10n::trayTipWaiting(3)},
      {activity(0, 0, 4), 0, 0, Picture::waiting, false, L10n::trayTipWaiting(4)},
      {activity(0, 0, 0, 0, 1), 0, 0, Picture::idle, true, L10n::trayTipAttention()},
      {activity(2, 0), 0, 1, Picture::sending, true, L10n::trayTipAttention()},
      {activity(0, 2, 5), 0, 0, Picture::receiving, false, L10n::trayTipTransferring(2)},
      {activity(0, 0, 0, 1), 0, 0, Picture::idle, true, L10n::trayTipAttention()},
      {activity(0, 0, 2, 0, 0, 1), 0, 0, Picture::waiting, true, L10n::trayTipAttention()},
      {activity(kMax, kMax), 0, 0, Picture::sending, false, L10n::trayTipTransferring(kMax)},
  };
  for (const auto& c : cases) {
    MenuBarState state(c.activity, c.queued, c.offers);
    EXPECT_EQ(state.picture, c.picture) << c.tooltip;
    EXPECT_EQ(state.attention, c.attention) << c.tooltip;
    EXPECT_EQ(state.tooltip, c.tooltip);
    // Waiting and idle do not count as moving, even with attention set.
    EXPECT_EQ(state.isMoving(), c.picture == Picture::sending || c.picture == Picture::receiving);
  }
  // The table compares tooltips with the accessors, so it would pass whatever they say; these two
  // lines fix the English wording.
  EXPECT_EQ(L10n::trayTipTransferring(1), "Ondrix Marn: transferring 1 item");
  EXPECT_EQ(L10n::trayTipWaiting(3), "Ondrix Marn: 3 transfers waiting for a device");
}

TEST(MenuBarState, EqualOnlyWhenAllThreeAgree) {
  // Two and three items received give the same picture and mark, so the number in the tooltip is
  // what makes the states differ.
  MenuBarState two(activity(0, 2), 0, 0);
  MenuBarState three(activity(0, 3), 0, 0);
  EXPECT_EQ(two.picture, three.picture);
  EXPECT_EQ(two.attention, three.attention);
  EXPECT_NE(two, three);
  EXPECT_EQ(two, MenuBarState(activity(0, 2), 0, 0));
}

}  // namespace
}  // namespace marn::kit::strings

// The status item's summary read from the model, and the redraw it asks for.
#include <gtest/gtest.h>

#include "app/kit/model/menu_bar.h"
#include "tests/kit/model/model_fixture.h"

namespace marn::kit::model {
namespace {

TEST_F(ModelTest, MenuBarStateFollowsTheModel) {
  ready();
  EXPECT_EQ(menuBarState(*model_), strings::MenuBarState(protocol::Activity::idle(), 0, 0));
  int redraws = 0;
  ReadTracker tracker([&] { ++redraws; });
  // Reading through the tracker is what makes it watch the model. Each change below is followed by
  // a new read, without which the next change would not be counted.
  strings::MenuBarState shown = tracker.read([&] { return menuBarState(*model_); });
  EXPECT_EQ(shown.picture, strings::MenuBarState::Picture::idle);

  protocol::Activity busy = protocol::Activity::idle();
  busy.receiving = 2;
  emit({client::MarnEvent::ActivityChanged{busy}});
  settle();
  EXPECT_EQ(redraws, 1);
  shown = tracker.read([&] { return menuBarState(*model_); });
  EXPECT_EQ(shown, strings::MenuBarState(busy, 0, 0));

  protocol::Offer offer{};
  offer.transfer = transfer("t1", "receive", "awaiting_acceptance");
  model_->offerReceived(offer);
  EXPECT_EQ(redraws, 2);
  shown = tracker.read([&] { return menuBarState(*model_); });
  EXPECT_TRUE(shown.attention);
  EXPECT_EQ(shown.picture, strings::MenuBarState::Picture::receiving);

  // Called on the model directly, not through the stream, so the redraw is due without settling.
  model_->transferUpdated(transfer("t2", "send", "queued"));
  EXPECT_EQ(redraws, 3);
  shown = tracker.read([&] { return menuBarState(*model_); });
  // The queued count comes from the model itself, while the final 1 stands for t1, the offer still
  // waiting for an answer.
  EXPECT_EQ(shown,
            strings::MenuBarState(busy, static_cast<std::int64_t>(model_->count(protocol::TransferList::queued)), 1));
}

}  // namespace
}  // namespace marn::kit::model

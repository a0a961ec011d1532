// Progress of a transfer on a manual clock: publications at most every 100 ms, the smoothed
// speed and the time left; the activity summary; holds and close codes of a block.
#include "daemon/core/transfer/transfer_list.h"

#include <gtest/gtest.h>

#include "tests/core/transfer/list_fixture.h"

namespace marn::transfer {
namespace {

using namespace std::chrono_literals;
using namespace test_support;
using records::TransferState;

class Progress : public ListFixture {
protected:
  std::vector<records::Activity> activities() {
    std::vector<records::Activity> out;
    for (auto& event : fx_.take_events()) {
      if (auto* a = std::get_if<records::Activity>(&event.payload)) out.push_back(*a);
    }
    return out;
  }

  CtlPtr ctl_ = offer(1);
};

TEST_F(Progress, PublishesAtMostEveryTenthOfASecondButAlwaysTheLastPiece) {
  ctl_->reset_meter(0, clock_->now());
  (void)published();
  list().progress(*ctl_, 100);
  clock_->advance(99ms);
  list().progress(*ctl_, 100);
  EXPECT_TRUE(published().empty());
  clock_->advance(1ms);
  list().progress(*ctl_, 100);
  auto due = published();
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].bytes_done, 300u);
  EXPECT_EQ(due[0].speed_bps, 3000u);
  // Completion is published at once.
  clock_->advance(1ms);
  list().progress(*ctl_, 9'700);
  auto last = published();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].bytes_done, 10'000u);
  EXPECT_EQ(last[0].eta_secs, 0u);
}

TEST_F(Progress, SpeedIsSmoothedAndGivesTheTimeLeft) {
  ctl_->reset_meter(0, clock_->now());
  clock_->advance(1s);
  list().progress(*ctl_, 1'000);  // first estimate: the raw rate
  clock_->advance(1s);
  list().progress(*ctl_, 2'000);  // 0.7 * 1000 + 0.3 * 2000
  auto records = published();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].speed_bps, 1'000u);
  EXPECT_EQ(records[0].eta_secs, 9u);
  EXPECT_EQ(records[1].speed_bps, 1'300u);
  EXPECT_EQ(records[1].eta_secs, 6u);  // ceil(7000 / 1300)

  // One byte a second or less gives no time left.
  ctl_->reset_meter(3'000, clock_->now());
  clock_->advance(2s);
  list().progress(*ctl_, 1);
  auto slow = published();
  ASSERT_EQ(slow.size(), 1u);
  EXPECT_EQ(slow[0].speed_bps, 0u);
  EXPECT_FALSE(slow[0].eta_secs);
}

TEST_F(Progress, CountsThatRunPastTheirMarksDoNotWrap) {
  // The record was reset without the meter: fewer bytes than at the last publication.
  ctl_->reset_meter(5'000, clock_->now());
  list().update_transfer(*ctl_, [](records::TransferInfo& info) { info.bytes_done = 0; });
  clock_->advance(1s);
  list().progress(*ctl_, 10);
  // A grown source: more bytes than announced.
  clock_->advance(1s);
  list().progress(*ctl_, 20'000);
  auto records = published();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].speed_bps, 0u);
  EXPECT_FALSE(records[1].eta_secs);
  EXPECT_EQ(records[2].eta_secs, 0u);
}

TEST_F(Progress, ActivityIsAnnouncedOnlyWhenItChanges) {
  // Registering the offer announced the first summary.
  (void)fx_.take_events();
  list().refresh_activity();
  EXPECT_TRUE(activities().empty());
  EXPECT_EQ(list().activity().offers_waiting, 1u);
  EXPECT_EQ(list().activity().state, records::ActivityState::needs_attention);

  // A paused incoming transfer counts nowhere; a paused outgoing one is queued.
  list().update_transfer(*ctl_, [](records::TransferInfo& info) { info.state = TransferState::paused; });
  auto idle = activities();
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0], records::Activity{});
  outgoing(2, TransferState::paused);
  list().refresh_activity();
  auto queued = activities();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].queued, 1u);
  EXPECT_EQ(queued[0].state, records::ActivityState::waiting_for_device);
}

TEST_F(Progress, AHoldEndsAtItsDeadline) {
  ctl_->set_hold(Hold{clock_->now() + 5s, 1'700'000'005});
  EXPECT_TRUE(ctl_->held(clock_->now()));
  clock_->advance(5s);
  EXPECT_FALSE(ctl_->held(clock_->now()));
  EXPECT_FALSE(ctl_->held(clock_->now() - 1min));  // cleared, not only expired
}

TEST_F(Progress, AWithdrawingPeerLearnsOfAChangedSource) {
  EXPECT_EQ(ctl_->close_code_for(ErrorCode::source_missing), 5u);
  ctl_->peer_withdraws = true;
  EXPECT_EQ(ctl_->close_code_for(ErrorCode::source_missing), 17u);
  EXPECT_EQ(ctl_->close_code_for(ErrorCode::not_found), 14u);
}

}  // namespace
}  // namespace marn::transfer

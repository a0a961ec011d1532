// The scripted course of a simulated transfer on virtual time.
#include <limits>

#include <gtest/gtest.h>

#include "tests/kit/simulated/fake_fixture.h"

namespace marn::kit::simulated {
namespace {

using Strings = std::vector<std::string>;

// Sets up a service with autoplay and two linux devices that differ in whether they ask first:
// asking_ waits for approval before a transfer runs, open_ does not. The tests pick one to choose
// how a send begins.
class PlaybackTest : public FakeServiceTest {
protected:
  void SetUp() override {
    asking_ = FakeMarnService::device(1, "Asking", "linux", "connected", "192.168.1.9:47470", std::nullopt, true);
    open_ = FakeMarnService::device(2, "Open", "linux", "connected", "192.168.1.8:47470", std::nullopt, false);
    open_.receiveDir = "/in";
    empty(true, true, {asking_, open_});
  }

  // The state and bytes of every update of one transfer since the last read.
  Strings course(const std::string& id) {
    // Reading takes all waiting events, also those of other transfers, so asking for two ids in a
    // row would lose the second one's updates.
    Strings out;
    for (const client::MarnEvent& e : events()) {
      if (const auto* u = e.get<client::MarnEvent::TransferUpdated>(); u && u->transfer.transferId == id)
        out.push_back(u->transfer.state + " " + std::to_string(u->transfer.bytesDone));
    }
    return out;
  }

  protocol::TrustedDevice asking_;
  protocol::TrustedDevice open_;
};

TEST_F(PlaybackTest, TwentyStepsThenVerifyThenComplete) {
  const std::string id = value(service_->sendText({open_.deviceId}, "0123456789")).transferId;
  // The first step follows the send's own events at once.
  EXPECT_EQ(course(id), (Strings{"connecting 0", "transferring 0"}));
  Strings steps;
  // Step 1 ran with the send and gave 10 * 1 / 20 = 0 bytes. Steps 2 to 20 follow every 0.25
  // seconds with the fraction dropped, so step 3 still shows 1 byte and step 20 reaches all 10.
  for (int k = 2; k <= 20; ++k) {
    advance(0.25);
    for (auto& s : course(id)) steps.push_back(s);
  }
  EXPECT_EQ(steps, (Strings{"transferring 1", "transferring 1", "transferring 2", "transferring 2", "transferring 3",
                            "transferring 3", "transferring 4", "transferring 4", "transferring 5", "transferring 5",
                            "transferring 6", "transferring 6", "transferring 7", "transferring 7", "transferring 8",
                            "transferring 8", "transferring 9", "transferring 9", "transferring 10"}));
  EXPECT_EQ(transfer(id).speedBps, 20971520);
  advance(0.25);
  EXPECT_EQ(course(id), Strings{"verifying_integrity 10"});
  // Checking starts at 5.0 seconds and lasts half a second. At 5.45 nothing has changed, and at
  // 5.55 the transfer is done, with 5.5 as its finishing time.
  advance(0.45);
  EXPECT_TRUE(course(id).empty());
  advance(0.1);
  EXPECT_EQ(course(id), Strings{"completed 10"});
  const protocol::TransferInfo done = transfer(id);
  EXPECT_FALSE(done.speedBps);
  EXPECT_EQ(done.finishedAt, kStart + 5.5);
  EXPECT_EQ(done.savedAs, Strings{});
  advance(2);
  EXPECT_TRUE(course(id).empty());
}

TEST_F(PlaybackTest, ApprovalFirstForADeviceThatAsks) {
  const std::string id = value(service_->send({asking_.deviceId}, {"/nonexistent"})).transferId;
  EXPECT_EQ(course(id), (Strings{"connecting 0", "awaiting_acceptance 0"}));
  // The approval comes 1.5 seconds after the send. The first step follows it at once, so the first
  // transferring update already has bytes, without one at zero.
  advance(1.45);
  EXPECT_TRUE(course(id).empty());
  advance(0.1);
  EXPECT_EQ(course(id), Strings{"transferring 209715"});
}

TEST_F(PlaybackTest, EndedOrRemovedTransfersStopTheirPlayback) {
  const std::string cancelled = value(service_->send({open_.deviceId}, {"/a"})).transferId;
  advance(1);
  value(service_->cancelTransfer(cancelled));
  events();
  // Six seconds would carry an untouched transfer past its end at 5.5, so the silence shows that
  // the playback has stopped.
  advance(6);
  EXPECT_TRUE(course(cancelled).empty());

  // Cancelled during the last pause: the finishing change does not look again.
  const std::string late = value(service_->send({open_.deviceId}, {"/b"})).transferId;
  advance(5.1);
  EXPECT_EQ(transfer(late).state, "verifying_integrity");
  value(service_->cancelTransfer(late));
  advance(0.5);
  EXPECT_EQ(transfer(late).state, "completed");

  const std::string removed = value(service_->send({open_.deviceId}, {"/c"})).transferId;
  // At 5.1 seconds the finishing change is still to come. It falls due within the second advanced
  // below, finds the transfer gone and yields nothing.
  advance(5.1);
  service_->simulateTransfer(removed, "failed", std::nullopt, std::nullopt, std::nullopt);
  value(service_->removeTransfer(removed));
  events();
  advance(1);
  EXPECT_TRUE(course(removed).empty());
}

TEST_F(PlaybackTest, PausedOrFailingTransfersAreTakenUpAgain) {
  const std::string id = value(service_->send({open_.deviceId}, {"/a"})).transferId;
  advance(1);
  value(service_->pauseTransfer(id));
  // Neither the pause nor this error stops the playback: the next step, a quarter of a second
  // later, puts the transfer back to transferring and clears the error.
  service_->simulateTransfer(id, "needs_attention", std::nullopt, protocol::MarnError{"io", "disk", std::nullopt},
                             std::nullopt);
  events();
  advance(0.25);
  const protocol::TransferInfo back = transfer(id);
  EXPECT_EQ(back.state, "transferring");
  EXPECT_FALSE(back.error);
}

TEST_F(PlaybackTest, AcceptedOffersCompleteWithTheirNames) {
  protocol::SettingsChange openFolder{.openFolderAfterReceive = true};
  value(service_->updateSettings(openFolder));
  const std::string named = service_->simulateOffer(asking_.deviceId, {"a.txt", "b"}, 40);
  value(service_->respondOffer(named, true, "/x"));
  // Six seconds cover the whole course of an accepted offer, which takes 5.5.
  advance(6);
  protocol::TransferInfo t = transfer(named);
  EXPECT_EQ(t.state, "completed");
  EXPECT_EQ(t.savedAs, (Strings{"a.txt", "b"}));
  EXPECT_EQ(t.verified, true);
  // The flag comes from the setting changed at the start of the test. A text leaves it unset under
  // the same setting.
  EXPECT_EQ(t.openFolder, true);

  // An accepted text completes by arriving, its text last.
  const std::string text = service_->simulateTextOffer(asking_.deviceId, "note");
  value(service_->respondOffer(text, true, std::nullopt));
  events();
  advance(6);
  std::vector<client::MarnEvent> got = events();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(line(got.back()), "text_received " + text + " text");
  EXPECT_EQ(transfer(text).openFolder, std::nullopt);
}

TEST_F(PlaybackTest, HugeTransfersStepWithoutOverflow) {
  // Multiplying this total by the step number before dividing would overflow from step 2 on, so
  // the steps must be worked out another way and still end on the exact total.
  const std::int64_t top = std::numeric_limits<std::int64_t>::max();
  const std::string id = service_->simulateOffer(asking_.deviceId, {}, top);
  value(service_->respondOffer(id, true, "/x"));
  EXPECT_EQ(transfer(id).bytesDone, top / 20);
  // Nineteen steps of 0.25 seconds follow the one taken on acceptance, so this is step 20 and all
  // bytes are there.
  advance(4.75);
  EXPECT_EQ(transfer(id).bytesDone, top);
  advance(1);
  EXPECT_EQ(transfer(id).state, "completed");
  EXPECT_EQ(transfer(id).savedAs, Strings{"Received"});
}

}  // namespace
}  // namespace marn::kit::simulated

// The sleep guard against logind as python3-dbusmock plays it on a private bus: an idle
// inhibitor exists exactly while bytes move and the preference is on.
#include <gtest/gtest.h>

#include "app/ui/shell/sleep_guard.h"
#include "tests/ui/support/mock_logind.h"
#include "tests/ui/support/shell_world.h"
#include "tests/ui/support/ui_app.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

const QStringList idleBlock{QStringLiteral("idle/block")};

// Processes the event loop until the guard holds or not, for at most five seconds.
bool heldBecomes(const shell::SleepGuard& guard, bool held) {
  for (int i = 0; i < 250 && guard.held() != held; ++i) runEventLoop(20);
  return guard.held() == held;
}

class SleepGuardTest : public ::testing::Test {
protected:
  void SetUp() override {
    uiApplication();
    logind = std::make_unique<MockLogind>();
    ASSERT_TRUE(logind->ready()) << logind->problem().toStdString();
  }

  std::unique_ptr<MockLogind> logind;
};

TEST_F(SleepGuardTest, HoldsOneIdleInhibitorUntilReleased) {
  shell::SleepGuard guard(logind->bus());
  guard.set(true);
  guard.set(true);
  EXPECT_TRUE(heldBecomes(guard, true));
  EXPECT_TRUE(logind->waitForInhibitors(idleBlock));
  guard.set(true);
  EXPECT_EQ(logind->inhibitors(), idleBlock) << "asking again while held takes a second one";

  guard.set(false);
  EXPECT_FALSE(guard.held());
  EXPECT_TRUE(logind->waitForInhibitors({}));
  guard.set(false);
}

TEST_F(SleepGuardTest, ReleasedBeforeLogindAnsweredKeepsNothing) {
  shell::SleepGuard guard(logind->bus());
  guard.set(true);
  guard.set(false);
  // The answer arrives after the release: its descriptor is closed at once.
  runEventLoop(300);
  EXPECT_TRUE(logind->waitForInhibitors({}));
  EXPECT_FALSE(guard.held());
}

TEST_F(SleepGuardTest, WithoutABusNothingHappens) {
  shell::SleepGuard guard(QDBusConnection(QStringLiteral("marn-no-such-bus")));
  guard.set(true);
  settle();
  EXPECT_FALSE(guard.held());
}

TEST_F(SleepGuardTest, TheTickHoldsItExactlyWhileBytesMoveAndThePreferenceIsOn) {
  ShellWorld world(logind->bus(), false);
  world.shell().launch();
  settle();
  kit::model::AppModel& model = world.model();
  // Bytes move as the daemon's progress reports them: a transfer's bytes grow, or it ends.
  kit::protocol::TransferInfo transfer;
  transfer.transferId = "t-sleep";
  transfer.direction = "send";
  transfer.state = "transferring";
  // A daemon that does not report keeping awake itself: the model judges by progress.
  kit::protocol::Activity quiet = model.activity.get();
  quiet.keepAwake.reset();
  model.activity.set(quiet);
  auto bytesMove = [&](bool moving) {
    const kit::protocol::TransferInfo before = transfer;
    transfer.state = moving ? "transferring" : "completed";
    transfer.bytesDone += 1000;
    model.transfers.set({transfer});
    model.noteProgress(transfer, before);
  };
  struct Step {
    bool moving;
    bool preference;
    bool held;
  };
  for (const Step& step : {Step{true, false, false}, Step{true, true, true}, Step{false, true, false},
                           Step{true, true, true}, Step{true, false, false}}) {
    bytesMove(step.moving);
    model.preferences().setPreventSleep(step.preference);
    world.shell().tick();
    EXPECT_TRUE(heldBecomes(world.shell().sleepGuard(), step.held));
    EXPECT_TRUE(logind->waitForInhibitors(step.held ? idleBlock : QStringList{}))
        << "moving " << step.moving << ", preference " << step.preference << ", model " << model.bytesMoving.get();
  }
  bytesMove(true);
  model.preferences().setPreventSleep(true);
  world.shell().tick();
  ASSERT_TRUE(heldBecomes(world.shell().sleepGuard(), true));
  // Quitting releases it at once, before the daemon is asked anything.
  world.shell().quit().requestNow();
  EXPECT_FALSE(world.shell().sleepGuard().held());
  EXPECT_TRUE(logind->waitForInhibitors({}));
}

}  // namespace
}  // namespace marn::ui::test

// The buttons of a transfer card by list, state, direction and error, and which cancel asks.
#include <gtest/gtest.h>

#include "app/ui/main/transfer_button_table.h"

namespace marn::ui::transfer_button_table_test {

using A = main::TransferAction;

// Checks which actions a transfer card offers and when cancelling asks first. transferActions
// combines the transfer's own state, direction, error and resumable flag with facts passed in
// beside it, and the expected lists fix the order of the actions too.
kit::protocol::TransferInfo transfer(const char* direction, const char* state) {
  kit::protocol::TransferInfo t;
  t.transferId = "t";
  t.direction = direction;
  t.state = state;
  return t;
}

TEST(TransferButtonTable, ActionsByListAndState) {
  struct Case {
    const char* what;
    kit::protocol::TransferInfo t;
    main::TransferFacts facts;
    std::vector<A> actions;
  };
  // The error code, not the state, brings sendCurrentVersion: the same state without the code
  // offers cancelAtOnce alone.
  kit::protocol::TransferInfo sourceChanged = transfer("send", "needs_attention");
  sourceChanged.error = kit::protocol::MarnError{"source_changed", "", std::nullopt};
  // Of two failed sends with canRetry set, the resumable one offers cancelAtOnce beside retry and
  // the other offers remove.
  kit::protocol::TransferInfo resumable = transfer("send", "failed");
  resumable.resumable = true;
  kit::protocol::TransferInfo cancelled = transfer("send", "cancelled");
  // Facts allow an action but do not force it: a paused send with canPause set still gets resume.
  // A changed identity puts showDevice first, before cancelAtOnce or remove depending on the
  // state.
  const Case cases[] = {
      {"a moving send", transfer("send", "transferring"), {.canPause = true}, {A::pause, A::cancel}},
      {"a waiting send",
       transfer("send", "waiting_for_device"),
       {.canTryNow = true, .canPause = true},
       {A::tryNow, A::pause, A::cancel}},
      {"a paused send resumes, never pauses", transfer("send", "paused"), {.canPause = true}, {A::resume, A::cancel}},
      {"a paused receive only cancels", transfer("receive", "paused"), {}, {A::cancel}},
      {"an unknown state is active", transfer("send", "from_a_newer_core"), {}, {A::cancel}},
      {"completed", transfer("receive", "completed"), {}, {A::remove}},
      {"source changed", sourceChanged, {}, {A::sendCurrentVersion, A::cancelAtOnce}},
      {"needs attention without the code", transfer("send", "needs_attention"), {}, {A::cancelAtOnce}},
      {"needs attention, identity changed",
       transfer("send", "needs_attention"),
       {.deviceIdentityChanged = true},
       {A::showDevice, A::cancelAtOnce}},
      {"a resumable failure", resumable, {.canRetry = true}, {A::retry, A::cancelAtOnce}},
      {"a failure that is not resumable", transfer("send", "failed"), {.canRetry = true}, {A::retry, A::remove}},
      {"cancelled, identity changed", cancelled, {.deviceIdentityChanged = true}, {A::showDevice, A::remove}},
  };
  for (const Case& c : cases) EXPECT_EQ(main::transferActions(c.t, c.facts), c.actions) << c.what;
}

TEST(TransferButtonTable, OnlyASendThatMovedBytesAsksBeforeCancelling) {
  kit::protocol::TransferInfo send = transfer("send", "transferring");
  EXPECT_FALSE(main::cancelNeedsConfirmation(send));
  // One byte is enough to make a send ask, while a receive does not ask even after 1 << 20, or
  // 1,048,576, bytes.
  send.bytesDone = 1;
  EXPECT_TRUE(main::cancelNeedsConfirmation(send));
  kit::protocol::TransferInfo receive = transfer("receive", "transferring");
  receive.bytesDone = 1 << 20;
  EXPECT_FALSE(main::cancelNeedsConfirmation(receive));
}

}  // namespace marn::ui::transfer_button_table_test

// The local user's answers to a running pairing, the count of devices being paired and the
// cancel of a pairing that has not reached its final steps.
#include "daemon/core/pairing/pairing.h"
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/pairing/sessions.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/async/run_on.h"
#include "daemon/async/task.h"
#include "daemon/core/node/core.h"
#include "daemon/core/pairing/repair.h"
#include "tests/async/io_threads.h"
#include "tests/core/node/node_fixture.h"
#include "tests/core/trust/samples.h"

namespace marn::test {
namespace {

using pairing::PairingSlot;

const std::string kSessionId = "0123456789abcdef";

struct Call {
  enum Op { approve, confirm, cancel } op;
  bool value = false;
  const char* error = "";  // empty: the call succeeds
};

TEST(PairingAnswers, EachAnswerIsGivenOnceAndOnlyWhenItMayBe) {
  struct Case {
    const char* name;
    bool shown;
    std::vector<Call> calls;
    std::optional<bool> approve;  // what the pairing task receives
    std::optional<bool> confirm;
    bool cancelled;
  };
  const Case cases[] = {
      {"approving twice",
       false,
       {{Call::approve, true}, {Call::approve, false, "this pairing was already answered"}},
       true,
       {},
       false},
      {"matching codes before they are shown leave the answer open",
       false,
       {{Call::confirm, true, "the verification code has not been shown yet"}, {Call::confirm, false}},
       false,
       false,
       false},
      {"differing codes before the decision also refuse it",
       false,
       {{Call::confirm, false}, {Call::approve, true, "this pairing was already answered"}},
       false,
       false,
       false},
      // The one failed call that changes something: it has refused the pending approval.
      {"confirming twice",
       true,
       {{Call::confirm, true}, {Call::confirm, false, "this pairing was already answered"}},
       false,
       true,
       false},
      {"cancelling twice",
       false,
       {{Call::cancel}, {Call::cancel, false, "this pairing was already cancelled"}},
       {},
       {},
       true},
  };
  for (const auto& c : cases) {
    NodeFixture fixture;
    const node::Node& node = fixture.node();
    async::OneShot<bool> approve, confirm;
    async::OneShot<std::monostate> cancel;
    pairing::pairings(node).add_slot(kSessionId, PairingSlot{approve, confirm, cancel, c.shown});
    for (const Call& call : c.calls) {
      Result<void> r = call.op == Call::approve   ? pairing::pairing(node).approve_pairing(kSessionId, call.value)
                       : call.op == Call::confirm ? pairing::pairing(node).confirm_pairing(kSessionId, call.value)
                                                  : pairing::pairing(node).cancel_pairing(kSessionId);
      if (*call.error) {
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, ErrorCode::invalid_request) << c.name;
        EXPECT_EQ(r.error().message, call.error) << c.name;
      } else {
        EXPECT_TRUE(r) << c.name;
      }
    }
    EXPECT_EQ(approve.peek(), c.approve) << c.name;
    EXPECT_EQ(confirm.peek(), c.confirm) << c.name;
    EXPECT_EQ(cancel.is_set(), c.cancelled) << c.name;
    EXPECT_TRUE(fixture.take_events().empty()) << c.name;
  }
}

TEST(PairingAnswers, UnknownPairingsAreNotFound) {
  NodeFixture fixture;
  const std::function<Result<void>()> calls[] = {
      [&] { return pairing::pairing(fixture.node()).approve_pairing(kSessionId, true); },
      [&] { return pairing::pairing(fixture.node()).confirm_pairing(kSessionId, false); },
      [&] { return pairing::pairing(fixture.node()).cancel_pairing(kSessionId); },
  };
  for (const auto& call : calls) {
    auto r = call();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), MarnError::make(ErrorCode::not_found, "no such pairing"));
  }
}

// A dial that has not reached its final steps is aborted and reported by the cancel itself.
TEST(PairingAnswers, CancellingARunningAttemptAbortsAndReportsIt) {
  async::test::IoThreads io(1);
  NodeFixture fixture;
  const node::Node& node = fixture.node();
  async::Notify never;
  // On the node's loop, as the daemon starts and cancels a dial.
  const async::TaskHandle task = async::run_on(io.executor(), [&] {
    pairing::pairings(node).start_task(kSessionId, pairing::PairingRole::joiner, pairing::EntryPath::invitation,
                                       io.executor(),
                                       [](async::Notify n) -> boost::asio::awaitable<void> { co_await n.wait(); }(never));
    pairing::pairing(node).mark_repair(kSessionId, id_of(7));
    return pairing::pairings(node).task(kSessionId);
  });

  ASSERT_TRUE(async::run_on(io.executor(), [&] { return pairing::pairing(node).cancel_pairing(kSessionId); }));
  EXPECT_EQ(io.run(task.join()), async::TaskEnd::aborted);
  EXPECT_EQ(pairing::pairings(node).glance().repairs, 0u);
  EXPECT_EQ(pairing::pairings(node).glance().tasks, 0u);

  records::PairingFinished finished;
  finished.pairing_id = kSessionId;
  finished.error = MarnError::make(ErrorCode::cancelled, "the pairing was cancelled on this device");
  const std::vector<records::Event> expected = {
      records::PairingUpdate{kSessionId, records::PairingState::failed, pairing::PairingRole::joiner,
                             pairing::EntryPath::invitation},
      finished};
  EXPECT_EQ(fixture.take_events(), expected);
  EXPECT_EQ(pairing::pairing(node).cancel_pairing(kSessionId).error().code, ErrorCode::not_found);
}

// A spawn from the loop may run the body up to its first wait at once: a dial that ends
// there still finds itself entered, and leaves no entry behind.
TEST(PairingAnswers, ADialThatEndsBeforeItsFirstWaitLeavesNoEntry) {
  async::test::IoThreads io(1);
  NodeFixture fixture;
  const node::Node& node = fixture.node();
  std::optional<bool> forgot;
  async::run_on(io.executor(), [&] {
    pairing::pairings(node).start_task(
        kSessionId, pairing::PairingRole::joiner, pairing::EntryPath::lan, io.executor(),
        [](const node::Node& n, std::optional<bool>& out) -> boost::asio::awaitable<void> {
          out = pairing::pairings(n).forget_task(kSessionId);
          co_return;
        }(node, forgot));
  });
  EXPECT_EQ(async::run_on(io.executor(), [&] { return pairing::pairings(node).glance().tasks; }), 0u);
  EXPECT_EQ(forgot, std::optional(true));
}

TEST(Forming, ADeviceStaysFormingUntilItsLastGuardGoes) {
  NodeFixture fixture;
  const node::Node& node = fixture.node();
  std::optional<pairing::Forming> first(pairing::pairing(node).pairing_forming(id_of(1)));
  std::optional<pairing::Forming> second(pairing::pairing(node).pairing_forming(id_of(1)));
  pairing::Forming other = pairing::pairing(node).pairing_forming(id_of(2));
  EXPECT_EQ(pairing::pairings(node).glance().forming, 2u);

  // A waiter whose condition came true is woken by any guard that goes, even one that leaves
  // the device still forming.
  boost::asio::io_context waits;
  bool holds = false;
  std::optional<bool> woken;
  boost::asio::co_spawn(waits, pairing::pairing(node).after_pairing(id_of(1), [&] { return holds; }),
                        [&](const std::exception_ptr&, bool got) { woken = got; });
  waits.poll();
  EXPECT_FALSE(woken) << "waits while the device forms";
  holds = true;
  first.reset();
  EXPECT_TRUE(pairing::pairing(node).is_forming(id_of(1)));
  waits.restart();
  waits.poll();
  EXPECT_EQ(woken, std::optional(true));

  pairing::Forming moved(std::move(*second));
  second.reset();  // a moved-from guard gives nothing back
  EXPECT_TRUE(pairing::pairing(node).is_forming(id_of(1)));
  { pairing::Forming gone(std::move(moved)); }
  EXPECT_FALSE(pairing::pairing(node).is_forming(id_of(1)));
  EXPECT_TRUE(pairing::pairing(node).is_forming(id_of(2)));
  EXPECT_EQ(pairing::pairings(node).glance().forming, 1u);
}

// Two devices that pair each other at once finish in either order on either side: while a
// device forms, only a secret of a lower order key than the one kept is saved; once it no
// longer forms, every secret is.
TEST(Forming, OnlyTheLowestPairSecretIsSavedWhileTheDeviceForms) {
  pairing::Pairings pairings;
  const auto key = [](std::uint8_t first) {
    std::array<std::uint8_t, 32> k{};
    k[0] = first;
    return k;
  };
  enum class Step { save, begin, end };
  const struct {
    Step step;
    std::uint8_t key;
    bool saved;
  } steps[] = {
      {Step::save, 5, true},  // not forming: kept as it comes
      {Step::save, 9, true},
      {Step::begin, 0, false},
      {Step::save, 5, true},
      {Step::save, 9, false},
      {Step::save, 3, true},
      {Step::save, 4, false},
      {Step::end, 0, false},
      {Step::begin, 0, false},
      {Step::save, 9, true},  // the pairings that crossed are over
  };
  int i = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(++i);
    if (s.step == Step::begin) pairings.begin_forming(id_of(1));
    if (s.step == Step::end) pairings.end_forming(id_of(1));
    if (s.step != Step::save) continue;
    EXPECT_EQ(pairings.keeps_secret(id_of(1), key(s.key)), s.saved);
  }
}

}  // namespace
}  // namespace marn::test

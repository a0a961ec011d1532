// The pairing window on a node whose clock the test moves: its length, which request takes
// it, what it was opened for, closing it, and the re-pairing way that opens it. Also the
// pairing starts that fail before anything is started.
#include "daemon/core/guest/guest_table.h"
#include "daemon/core/pairing/pairing.h"
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/pairing/window.h"

#include <gtest/gtest.h>

#include "daemon/core/node/core.h"
#include "daemon/core/pairing/repair.h"
#include "daemon/core/reach/reach.h"
#include "tests/core/node/node_fixture.h"
#include "tests/core/trust/samples.h"

namespace marn::test {
namespace {

using namespace std::chrono_literals;

// Drives one node's pairing window through opening, taking, closing and running out, with time
// that moves only when a test advances the clock. The node and the test share one ManualClock, so
// an advance is what brings the deadline nearer. Tests act through pairing() and look at the
// result from several sides: node_status() for the seconds left, stored() for the entry itself,
// announced() for the events sent. The last test starts pairings that cannot succeed and checks
// that they leave neither events nor tasks behind.
struct WindowNode {
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  // Members are initialised in declaration order, so clock has to stay above fixture; below it,
  // the fixture would be handed a pointer that is not constructed yet.
  NodeFixture fixture{std::nullopt, clock};
  const node::Node& node() const { return fixture.node(); }
  // Looks at the stored entry and not at its deadline, so it can still be true when node_status()
  // already reports no window.
  bool stored() const {
    return pairing::pairings(node()).glance().window;
  }
  // "pairing_open_secs" of every status_changed so far, in order.
  std::vector<std::optional<std::uint64_t>> announced() {
    std::vector<std::optional<std::uint64_t>> out;
    for (const auto& e : fixture.take_events()) {
      // Events with another payload give a null pointer here and are skipped. An empty entry in
      // the result is a status that announced no open window.
      if (const auto* s = std::get_if<records::Status>(&e.payload)) out.push_back(s->pairing_open_secs);
    }
    return out;
  }
};

TEST(PairingWindow, OpensForTenToSixHundredSecondsAndAnnouncesIt) {
  const struct {
    // asked is 64 bits wide and given only 32. Cut to 32 bits, 1ull << 40 would be 0 and come out
    // as 10, so the expected 600 shows that the limit applies to the full value.
    std::optional<std::uint64_t> asked;
    std::uint32_t given;
  } cases[] = {{std::nullopt, 60}, {0, 10}, {5, 10}, {10, 10}, {300, 300}, {600, 600}, {601, 600}, {1ull << 40, 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked ? std::to_string(*c.asked) : "none");
    WindowNode w;
    EXPECT_EQ(pairing::pairing(w.node()).open_pairing_window(c.asked, false, std::nullopt), c.given);
    EXPECT_EQ(w.announced(), (std::vector<std::optional<std::uint64_t>>{c.given}));
    // Stops 1.2 seconds before the end; for 10 given seconds that is 8.8 seconds in. The remainder
    // is rounded up, hence 2 and not 1.
    w.clock->advance(std::chrono::seconds(c.given) - 1200ms);
    EXPECT_EQ(pairing::pairing(w.node()).node_status().pairing_open_secs, 2u);
    w.clock->advance(1200ms + 1ms);
    EXPECT_EQ(pairing::pairing(w.node()).node_status().pairing_open_secs, std::nullopt) << "run out";
  }
}

TEST(PairingWindow, TheFirstRequestTakesItWithWhatItWasOpenedFor) {
  WindowNode w;
  pairing::pairing(w.node()).open_pairing_window(30, true, id_of(7));
  // Has to follow the opening, because opening a window drops an earlier guest mark, as the second
  // half shows.
  guest::guest_table(w.node()).mark_window(true);  // as a guest invitation marks it
  auto first = pairing::pairing(w.node()).take_pairing_window();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->by_invitation);
  EXPECT_EQ(first->repair, id_of(7));
  EXPECT_TRUE(first->guest);
  EXPECT_FALSE(pairing::pairing(w.node()).take_pairing_window()) << "a second request finds it closed";
  EXPECT_FALSE(pairing::pairing(w.node()).node_status().pairing_open_secs);

  // Opened again as a plain window: the guest mark is gone, the invitation flag follows.
  guest::guest_table(w.node()).mark_window(true);
  pairing::pairing(w.node()).open_pairing_window(std::nullopt, false, std::nullopt);
  auto plain = pairing::pairing(w.node()).take_pairing_window();
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->by_invitation);
  EXPECT_FALSE(plain->repair);
  EXPECT_FALSE(plain->guest);
}

TEST(PairingWindow, ARequestAfterTheDeadlineFindsItClosedAndClearsIt) {
  WindowNode w;
  pairing::pairing(w.node()).open_pairing_window(10, false, std::nullopt);
  // Lands exactly on the deadline, which already counts as closed: a window of 10 seconds can be
  // taken only before the tenth has passed.
  w.clock->advance(10s);
  EXPECT_TRUE(w.stored()) << "a window that ran out stays stored until taken";
  EXPECT_FALSE(pairing::pairing(w.node()).take_pairing_window());
  EXPECT_FALSE(w.stored());
}

TEST(PairingWindow, ClosingForgetsTheRepairDeviceAndAnnounces) {
  WindowNode w;
  pairing::pairing(w.node()).open_pairing_window(60, false, id_of(3));
  pairing::pairing(w.node()).close_pairing();
  EXPECT_EQ(w.announced(), (std::vector<std::optional<std::uint64_t>>{60, std::nullopt}));
  EXPECT_FALSE(pairing::pairing(w.node()).take_pairing_window());
  // Reopened without a device, so id_of(3) would surface here if the closed window had left it
  // behind.
  pairing::pairing(w.node()).open_pairing_window(60, false, std::nullopt);
  EXPECT_FALSE(pairing::pairing(w.node()).take_pairing_window()->repair);
}

TEST(PairingWindow, RepairingAKnownDeviceOnlyByOpeningTheWindowExpectsIt) {
  WindowNode w;
  EXPECT_EQ(pairing::pairing(w.node()).repair_device(id_of(5), {pairing::RepairVia::OpenWindow{}}).error().message,
            "this device is not in the trusted list");
  EXPECT_TRUE(w.announced().empty()) << "nothing opened for an unknown device";
  w.node().core().trust().add(id_of(5), "Desk", "linux", {}, 10);
  auto no_address = pairing::pairing(w.node()).repair_device(id_of(5), {pairing::RepairVia::Addresses{}});
  ASSERT_FALSE(no_address);
  EXPECT_EQ(no_address.error().message, "no address given");
  {
    // The missing address is noticed before the device is marked for repair, so the failure leaves
    // no mark to undo.
    EXPECT_EQ(pairing::pairings(w.node()).glance().repairs, 0u) << "nothing marked";
  }
  auto started = pairing::pairing(w.node()).repair_device(id_of(5), {pairing::RepairVia::OpenWindow{5}});
  ASSERT_TRUE(started);
  // The 5 seconds asked for are raised to the minimum of 10, as for a window opened directly.
  EXPECT_EQ(*started, (records::RepairStarted{std::nullopt, std::nullopt, 10u}));
  EXPECT_EQ(pairing::pairing(w.node()).take_pairing_window()->repair, id_of(5));
}

TEST(PairingStarts, FailBeforeAnythingIsEmitted) {
  WindowNode w;
  reach::reach(w.node()).replace_nearby({{"abcd2345", "Kitchen", {}, 1, std::nullopt}});
  // Building this array runs all four starts, so each has already failed when the loop looks at
  // the first result.
  const struct {
    const char* what;
    Result<std::string> started;
    ErrorCode code;
    const char* message;
  } cases[] = {
      {"no address", pairing::pairing(w.node()).pair_with_address({}), ErrorCode::invalid_request, "no address given"},
      {"unknown short id", pairing::pairing(w.node()).pair_with_nearby("zzzz2345"), ErrorCode::not_found,
       "this device is no longer nearby"},
      {"other letter case", pairing::pairing(w.node()).pair_with_nearby("ABCD2345"), ErrorCode::not_found,
       "this device is no longer nearby"},
      {"nearby without address", pairing::pairing(w.node()).pair_with_nearby("abcd2345"), ErrorCode::invalid_request,
       "no address given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.started);
    EXPECT_EQ(c.started.error().code, c.code);
    EXPECT_EQ(c.started.error().message, c.message);
  }
  EXPECT_TRUE(w.fixture.take_events().empty());
  EXPECT_EQ(pairing::pairings(w.node()).glance().tasks, 0u);
}

}  // namespace
}  // namespace marn::test

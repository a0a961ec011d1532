// The pairing window on a node whose clock the test moves: its length, which request takes
// it, what it was opened for, closing it, and the re-pairing way that opens it. Also the
// pairing starts that fail before anything is started.
#include "daemon/core/guest/guest_table.h"
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/pairing/status.h"
#include "daemon/core/pairing/window.h"

#include <gtest/gtest.h>

#include "daemon/core/node/core.h"
#include "daemon/core/pairing/dial.h"
#include "daemon/core/pairing/repair.h"
#include "daemon/core/reach/reach.h"
#include "tests/core/node/node_fixture.h"
#include "tests/core/trust/samples.h"

namespace marn::test {
namespace {

using namespace std::chrono_literals;

struct WindowNode {
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  NodeFixture fixture{std::nullopt, clock};
  const node::Node& node() const { return fixture.node(); }
  bool stored() const {
    return pairing::pairings(node()).glance().window;
  }
  // "pairing_open_secs" of every status_changed so far, in order.
  std::vector<std::optional<std::uint64_t>> announced() {
    std::vector<std::optional<std::uint64_t>> out;
    for (const auto& e : fixture.take_events()) {
      if (const auto* s = std::get_if<records::Status>(&e.payload)) out.push_back(s->pairing_open_secs);
    }
    return out;
  }
};

TEST(PairingWindow, OpensForTenToSixHundredSecondsAndAnnouncesIt) {
  const struct {
    std::optional<std::uint64_t> asked;
    std::uint32_t given;
  } cases[] = {{std::nullopt, 60}, {0, 10}, {5, 10}, {10, 10}, {300, 300}, {600, 600}, {601, 600}, {1ull << 40, 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked ? std::to_string(*c.asked) : "none");
    WindowNode w;
    EXPECT_EQ(pairing::open_pairing_window(w.node(), c.asked, false, std::nullopt), c.given);
    EXPECT_EQ(w.announced(), (std::vector<std::optional<std::uint64_t>>{c.given}));
    w.clock->advance(std::chrono::seconds(c.given) - 1200ms);
    EXPECT_EQ(pairing::node_status(w.node()).pairing_open_secs, 2u);
    w.clock->advance(1200ms + 1ms);
    EXPECT_EQ(pairing::node_status(w.node()).pairing_open_secs, std::nullopt) << "run out";
  }
}

TEST(PairingWindow, TheFirstRequestTakesItWithWhatItWasOpenedFor) {
  WindowNode w;
  pairing::open_pairing_window(w.node(), 30, true, id_of(7));
  guest::guest_table(w.node()).mark_window(true);  // as a guest invitation marks it
  auto first = pairing::take_pairing_window(w.node());
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->by_invitation);
  EXPECT_EQ(first->repair, id_of(7));
  EXPECT_TRUE(first->guest);
  EXPECT_FALSE(pairing::take_pairing_window(w.node())) << "a second request finds it closed";
  EXPECT_FALSE(pairing::node_status(w.node()).pairing_open_secs);

  // Opened again as a plain window: the guest mark is gone, the invitation flag follows.
  guest::guest_table(w.node()).mark_window(true);
  pairing::open_pairing_window(w.node(), std::nullopt, false, std::nullopt);
  auto plain = pairing::take_pairing_window(w.node());
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->by_invitation);
  EXPECT_FALSE(plain->repair);
  EXPECT_FALSE(plain->guest);
}

TEST(PairingWindow, ARequestAfterTheDeadlineFindsItClosedAndClearsIt) {
  WindowNode w;
  pairing::open_pairing_window(w.node(), 10, false, std::nullopt);
  w.clock->advance(10s);
  EXPECT_TRUE(w.stored()) << "a window that ran out stays stored until taken";
  EXPECT_FALSE(pairing::take_pairing_window(w.node()));
  EXPECT_FALSE(w.stored());
}

TEST(PairingWindow, ClosingForgetsTheRepairDeviceAndAnnounces) {
  WindowNode w;
  pairing::open_pairing_window(w.node(), 60, false, id_of(3));
  pairing::close_pairing(w.node());
  EXPECT_EQ(w.announced(), (std::vector<std::optional<std::uint64_t>>{60, std::nullopt}));
  EXPECT_FALSE(pairing::take_pairing_window(w.node()));
  pairing::open_pairing_window(w.node(), 60, false, std::nullopt);
  EXPECT_FALSE(pairing::take_pairing_window(w.node())->repair);
}

TEST(PairingWindow, RepairingAKnownDeviceOnlyByOpeningTheWindowExpectsIt) {
  WindowNode w;
  EXPECT_EQ(pairing::repair_device(w.node(), id_of(5), {pairing::RepairVia::OpenWindow{}}).error().message,
            "this device is not in the trusted list");
  EXPECT_TRUE(w.announced().empty()) << "nothing opened for an unknown device";
  w.node().core().trust.add(id_of(5), "Desk", "linux", {}, 10);
  auto no_address = pairing::repair_device(w.node(), id_of(5), {pairing::RepairVia::Addresses{}});
  ASSERT_FALSE(no_address);
  EXPECT_EQ(no_address.error().message, "no address given");
  {
    EXPECT_EQ(pairing::pairings(w.node()).glance().repairs, 0u) << "nothing marked";
  }
  auto started = pairing::repair_device(w.node(), id_of(5), {pairing::RepairVia::OpenWindow{5}});
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, (records::RepairStarted{std::nullopt, std::nullopt, 10u}));
  EXPECT_EQ(pairing::take_pairing_window(w.node())->repair, id_of(5));
}

TEST(PairingStarts, FailBeforeAnythingIsEmitted) {
  WindowNode w;
  reach::reach(w.node()).replace_nearby({{"abcd2345", "Kitchen", {}, 1, std::nullopt}});
  const struct {
    const char* what;
    Result<std::string> started;
    ErrorCode code;
    const char* message;
  } cases[] = {
      {"no address", pairing::pair_with_address(w.node(), {}), ErrorCode::invalid_request, "no address given"},
      {"unknown short id", pairing::pair_with_nearby(w.node(), "zzzz2345"), ErrorCode::not_found,
       "this device is no longer nearby"},
      {"other letter case", pairing::pair_with_nearby(w.node(), "ABCD2345"), ErrorCode::not_found,
       "this device is no longer nearby"},
      {"nearby without address", pairing::pair_with_nearby(w.node(), "abcd2345"), ErrorCode::invalid_request,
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

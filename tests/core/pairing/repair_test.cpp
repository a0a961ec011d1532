// Re-pairing: when a marked pairing succeeds, the new identity takes the old device's place;
// otherwise the old device keeps everything.
#include "daemon/core/pairing/pairing.h"
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/pairing/repair.h"

#include <gtest/gtest.h>

#include "daemon/core/node/core.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/trust/trust.h"
#include "tests/async/io_threads.h"
#include "tests/core/node/node_fixture.h"
#include "tests/core/pairing/pairing_harness.h"
#include "tests/core/trust/samples.h"

namespace marn::test {
namespace {

// Checks finish_repair on its own with a prepared trusted list, then as the end of a whole pairing
// between two nodes. A mark ties a pairing id to the old device before that pairing ends, and
// finishing uses the mark up whether or not anything is replaced. On a takeover the old entry, its
// secret and its last attempt go, and its local name passes to the new identity.
const std::string kRepairId = "00000000000000aa";

// An old desk (id 1) with a local name, a pair secret and a last attempt; the new identity
// (id 2) freshly paired with its own secret.
void paired_old_and_new(const node::Node& node, const DeviceId& old_id, const DeviceId& new_id) {
  identity::TrustedList& trust = node.core().trust();
  trust.add(old_id, "Desk", "linux", {addr(1)}, 10);
  // Both devices are called "Desk", so the local name is what shows whether anything was
  // inherited.
  ASSERT_TRUE(trust.rename(old_id, "Old desk"));
  trust.add(new_id, "Desk", "linux", {addr(2)}, 20);
  ASSERT_TRUE(trust.writer().write(*trust.snapshot()));
  trust::Service& service = trust::trust(node).service();
  // Both devices get the same secret bytes, so the later checks can only ask whether an id has a
  // secret, not whose it is.
  ASSERT_TRUE(service.keep_secret(old_id, PairingHarness::secret(), std::nullopt, identity::EntryPath::lan, unix_now()));
  ASSERT_TRUE(service.keep_secret(new_id, PairingHarness::secret(), std::nullopt, identity::EntryPath::lan, unix_now()));
  records::LastAttempt attempt;
  attempt.at = 5;
  reach::reach(node).record_attempt(old_id, attempt);
}

TEST(Repair, TheNewIdentityTakesTheOldPlaceOnlyWhenItWasNew) {
  struct Case {
    const char* name;
    std::optional<DeviceId> mark;
    bool known;
    bool takes_over;
  };
  // Only the first row meets every condition: there is a mark, it names another device still in
  // the list, and the new identity was not known before. Device 3 is never added, so it stands for
  // one that is gone.
  const Case cases[] = {
      {"a marked pairing of a new identity", id_of(1), false, true},
      {"no mark", std::nullopt, false, false},
      {"the new identity was already paired", id_of(1), true, false},
      {"the same identity again", id_of(2), false, false},
      {"the old device is gone", id_of(3), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture fixture;
    const node::Node& node = fixture.node();
    paired_old_and_new(node, id_of(1), id_of(2));
    if (c.mark) pairing::pairing(node).mark_repair(kRepairId, *c.mark);

    auto replaced = async::test::run_here(pairing::pairing(node).finish_repair(kRepairId, id_of(2), c.known));
    // The mark must be gone in the rows that replace nothing too, or it would outlive its pairing.
    EXPECT_EQ(pairing::pairings(node).glance().repairs, 0u);
    EXPECT_EQ(replaced, c.takes_over ? std::optional<DeviceId>(id_of(1)) : std::nullopt);
    EXPECT_EQ(static_cast<bool>(node.device(id_of(1))), !c.takes_over);
    EXPECT_EQ(trust::trust(node).service().has_secret(id_of(1)), !c.takes_over);
    EXPECT_EQ(reach::reach(node).last_attempt(id_of(1)).has_value(), !c.takes_over);
    EXPECT_TRUE(trust::trust(node).service().has_secret(id_of(2)));
    // The new device was never renamed, so "Old desk" can only have come from the old entry.
    EXPECT_EQ(node.device(id_of(2))->local_name, c.takes_over ? std::optional<std::string>("Old desk") : std::nullopt);
    // What is kept is what was saved.
    auto reloaded = identity::TrustStore::load(fixture.data_dir());
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->devices(), node.devices());
  }
}

// The whole pairing, marked on the inviter's side, succeeding and failing.
TEST(Repair, AMarkedPairingReportsTheReplacedDeviceOrLeavesItAlone) {
  for (bool approve : {true, false}) {
    SCOPED_TRACE(approve ? "approved" : "refused");
    PairingHarness h;
    const node::Node& node = h.inviter.node();
    node.core().trust().add(id_of(9), "Laptop", "linux", {addr(9)}, 10);
    ASSERT_TRUE(node.core().trust().rename(id_of(9), "Old laptop"));
    // The mark is set before the start and under the id the inviter's side runs with, since that
    // id is how the finished pairing finds it.
    pairing::pairing(node).mark_repair(h.inviter.pairing_id, id_of(9));
    h.start_both();
    // The answer has to wait for this event, because a pairing id that is not yet known is refused
    // as not found.
    h.wait_event(h.inviter, "pairing_request");
    ASSERT_TRUE(h.approve(h.inviter, approve));
    if (approve) {
      // A matching code is refused until it has been shown, so both sides must reach this point
      // before either confirms.
      h.wait_event(h.inviter, "pairing_verify");
      h.wait_event(h.joiner, "pairing_verify");
      ASSERT_TRUE(h.confirm(h.inviter, true));
      ASSERT_TRUE(h.confirm(h.joiner, true));
    }
    EXPECT_EQ(static_cast<bool>(PairingHarness::outcome(h.inviter)), approve);
    EXPECT_EQ(static_cast<bool>(PairingHarness::outcome(h.joiner)), approve);
    EXPECT_EQ(pairing::pairings(node).glance().repairs, 0u);

    // Waiting for events has already taken some from the fixture, but the side keeps them in its
    // log, which is what this searches.
    auto finished = h.inviter.last<records::PairingFinished>();
    auto devices = node.devices();
    // One device is left either way: the joiner in place of device 9, or device 9 alone after a
    // refusal. The check is fatal because the first entry is read below.
    ASSERT_EQ(devices.size(), 1u);
    if (approve) {
      EXPECT_EQ(finished->replaced_device_id, id_of(9));
      EXPECT_EQ(devices[0].device_id, h.joiner.id());
      EXPECT_EQ(devices[0].local_name, "Old laptop");
      EXPECT_EQ(finished->device, devices[0]);
      // The mark is local to the inviter's node, so the joiner reports no replaced device.
      EXPECT_FALSE(h.joiner.last<records::PairingFinished>()->replaced_device_id);
    } else {
      EXPECT_FALSE(finished->replaced_device_id);
      EXPECT_EQ(devices[0].device_id, id_of(9));
    }
  }
}

}  // namespace
}  // namespace marn::test

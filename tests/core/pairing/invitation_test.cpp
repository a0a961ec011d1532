// Invitations and connection details on a node in the test's process: what the texts carry,
// the window an invitation opens, and the refusals that start or change nothing.
#include "daemon/core/ops/devices.h"
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/pairing/pairing.h"

#include <gtest/gtest.h>

#include "daemon/core/invite/codes.h"
#include "daemon/core/node/core.h"
#include "daemon/core/pairing/repair.h"
#include "daemon/core/pairing/window.h"
#include "daemon/core/trust/trust.h"
#include "tests/async/io_threads.h"
#include "tests/core/node/node_fixture.h"
#include "tests/core/trust/samples.h"

namespace marn::test {
namespace {

using namespace std::chrono_literals;

// Calls the pairing, trust and connection-details operations on a node in this process, then reads
// back the texts, the window, the device list and the events. Each test builds its own node, and
// the invitation table builds one per row, so that no window or event carries over. The clock is
// declared before the fixture because the fixture takes it while the members are initialised in
// order. Nothing here advances that clock, so time bounds taken before and after a call are equal.
// Taking the events empties them, so each check sees only what came since the last one.
struct InviteNode {
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  NodeFixture fixture{std::nullopt, clock};
  const node::Node& node() const { return fixture.node(); }
  DeviceId own() const { return node().core().identity().device_id(); }
  // Invitations and connection details carry the time of the node's clock.
  std::uint64_t now() const { return async::unix_seconds(clock->wall_now()); }
  // Writes the device straight into the trusted list with no pairing run. This raises no event: a
  // test below calls it after draining the events and still expects none.
  void pair(const DeviceId& id, std::vector<AddrPort> addresses) const {
    node().core().trust().add(id, "Desk", "linux", std::move(addresses), 10);
  }
  // The comparison adds 0 or 1 per event. Because the events are taken out, a second call counts
  // only those raised after the first.
  std::size_t devices_changed() {
    std::size_t n = 0;
    for (const auto& e : fixture.take_events()) n += std::holds_alternative<records::DevicesChanged>(e.payload);
    return n;
  }
};

std::vector<AddrPort> many_addresses(int count) {
  std::vector<AddrPort> out;
  // Counting starts at 1 in a fixed order, so many_addresses(16) is exactly the first part of
  // many_addresses(20) and can serve as the expected cut list.
  for (int i = 1; i <= count; ++i) out.push_back(addr(static_cast<std::uint8_t>(i)));
  return out;
}

TEST(Invitations, OpenTheWindowAndCarryItsEnd) {
  // The requested seconds are held between 10 and 600: 5 becomes 10, 900 becomes 600, and no value
  // gives 60.
  const struct {
    const char* what;
    std::optional<std::uint64_t> seconds;
    std::optional<std::vector<AddrPort>> given;
    std::uint32_t window;
    std::vector<AddrPort> carried;
  } cases[] = {
      {"defaults: own address, 60 seconds", std::nullopt, std::nullopt, 60, {AddrPort::v4({127, 0, 0, 1}, 47470)}},
      {"an empty list counts as none", 5, std::vector<AddrPort>{}, 10, {AddrPort::v4({127, 0, 0, 1}, 47470)}},
      {"given addresses, the first 16", 900, many_addresses(20), 600, many_addresses(16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InviteNode n;
    const std::uint64_t before = n.now();
    auto text = pairing::pairing(n.node()).create_invitation_for(c.seconds, c.given, std::nullopt);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_TRUE(text->starts_with("marn1."));
    // The node's own time is passed in, so expiry is judged by the clock that stamped the
    // invitation and not by the system's.
    auto invitation = invite::Invitation::parse(*text, before);
    ASSERT_TRUE(invitation) << invitation.error().message;
    EXPECT_EQ(invitation->k, n.own());
    EXPECT_EQ(invitation->n, n.node().settings().device_name);
    EXPECT_EQ(invitation->a, c.carried);
    // The end is an absolute time. For the last row it is the creation time plus 600, not plus the
    // 900 asked for.
    EXPECT_GE(invitation->e, before + c.window);
    EXPECT_LE(invitation->e, n.now() + c.window);
    // This has to be read before the grant is taken, because taking it closes the window. The
    // count is exact since the manual clock stands still.
    EXPECT_EQ(pairing::pairing(n.node()).node_status().pairing_open_secs, c.window);
    auto grant = pairing::pairing(n.node()).take_pairing_window();
    ASSERT_TRUE(grant);
    EXPECT_TRUE(grant->by_invitation);
    EXPECT_FALSE(grant->repair);
  }
}

TEST(Invitations, RepairingByInvitationExpectsTheDeviceWithoutAMark) {
  InviteNode n;
  n.pair(id_of(4), {addr(4)});
  auto started =
      pairing::pairing(n.node()).repair_device(id_of(4), {pairing::RepairVia::CreateInvitation{30, std::nullopt}});
  ASSERT_TRUE(started) << started.error().message;
  // Creating an invitation starts no pairing, so there is no id to return. The 30 seconds lie
  // within the limits and come back unchanged.
  EXPECT_FALSE(started->pairing_id);
  EXPECT_EQ(started->seconds, 30u);
  ASSERT_TRUE(started->invitation);
  EXPECT_EQ(invite::Invitation::parse(*started->invitation, n.now()).value().k, n.own());
  {
    // A repair mark is filed under a pairing id, and none exists yet. The expected device is held
    // by the window instead and comes out with its grant below.
    EXPECT_EQ(pairing::pairings(n.node()).glance().repairs, 0u);
  }
  EXPECT_EQ(pairing::pairing(n.node()).take_pairing_window()->repair, id_of(4));

  auto unknown = pairing::pairing(n.node()).repair_device(id_of(5), {pairing::RepairVia::CreateInvitation{}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "this device is not in the trusted list");
  // The first window was used up by the grant taken above, so an open one here could only come
  // from the refused call.
  EXPECT_FALSE(pairing::pairing(n.node()).node_status().pairing_open_secs) << "no window for an unknown device";
}

TEST(Invitations, PairingWithABadOrOwnTextStartsNothing) {
  InviteNode n;
  auto own = pairing::pairing(n.node()).create_invitation_for(60, std::nullopt, std::nullopt);
  ASSERT_TRUE(own);
  // The end equals the current second, which already counts as expired, so this row tests the
  // boundary itself.
  const invite::Invitation expired{id_of(2), "Desk", {addr(2)}, n.now()};
  (void)n.fixture.take_events();
  const struct {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"its own", *own, "this is this device's own invitation"},
      {"its own in repair", *own, "this is this device's own invitation"},
      {"expired", expired.encode(), "the invitation has expired; ask for a new one"},
      {"connection details", invite::ConnectionDetails{id_of(2), "Desk", {addr(2)}, 0}.encode(),
       "this is not an Ondrix Marn invitation"},
  };
  // A repair is refused for a device outside the trusted list, so device 9 must be there for the
  // repair row to be refused over its text.
  n.pair(id_of(9), {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The row's name picks the path, so renaming "its own in repair" would quietly turn it into a
    // plain pairing row.
    const bool repair = std::string_view(c.what).ends_with("repair");
    Result<std::string> started = pairing::pairing(n.node()).pair_with_invitation(c.text);
    if (repair) {
      auto repairing = pairing::pairing(n.node()).repair_device(id_of(9), {pairing::RepairVia::Invitation{c.text}});
      // A repair that starts without a pairing id becomes an empty string, which is still a
      // success and so fails the check below.
      started = repairing ? Result<std::string>(repairing->pairing_id.value_or("")) : repairing.error();
    }
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, ErrorCode::invalid_request);
    EXPECT_EQ(started.error().message, c.message);
  }
  // Checked once after all rows, so a dial, mark or event left by any of them shows up here.
  EXPECT_TRUE(n.fixture.take_events().empty());
  EXPECT_EQ(pairing::pairings(n.node()).glance().tasks, 0u);
  EXPECT_EQ(pairing::pairings(n.node()).glance().repairs, 0u);
}

TEST(ConnectionDetails, CarryTheOwnIdentityAndLeaveTheWindowAlone) {
  InviteNode n;
  const std::uint64_t before = n.now();
  // No list gives the node's own address, and 17 addresses are one more than the 16 that are
  // carried.
  for (const auto& [given, carried] :
       {std::pair{std::optional<std::vector<AddrPort>>(), std::vector<AddrPort>{AddrPort::v4({127, 0, 0, 1}, 47470)}},
        std::pair{std::optional(many_addresses(17)), many_addresses(16)}}) {
    auto text = trust::trust(n.node()).create_connection_details(given);
    ASSERT_TRUE(text);
    auto details = invite::ConnectionDetails::parse(*text);
    ASSERT_TRUE(details) << details.error().message;
    EXPECT_EQ(details->k, n.own());
    EXPECT_EQ(details->n, n.node().settings().device_name);
    EXPECT_EQ(details->a, carried);
    EXPECT_GE(details->t, before);
    EXPECT_LE(details->t, n.now());
  }
  EXPECT_FALSE(pairing::pairing(n.node()).node_status().pairing_open_secs);
  EXPECT_TRUE(n.fixture.take_events().empty());
}

TEST(ConnectionDetails, ApplyAddsTheAddressesOfAPairedDeviceOnly) {
  InviteNode n;
  n.pair(id_of(3), {addr(1)});
  const auto details_of = [](const DeviceId& id) {
    // addr(7) is new and addr(1) is already known, so applying these shows both adding and not
    // doubling. The time of 0 does not keep them from being applied.
    return invite::ConnectionDetails{id, "Desk", {addr(7), addr(1)}, 0}.encode();
  };
  // The invitation row names device 3, which is paired, so it is refused for its kind and not for
  // lack of trust.
  const struct {
    const char* what;
    std::string text;
    ErrorCode code;
    const char* message;
  } refusals[] = {
      {"its own", details_of(n.own()), ErrorCode::invalid_request, "these are this device's own connection details"},
      {"not paired", details_of(id_of(4)), ErrorCode::not_trusted,
       "these connection details belong to a device that is not paired with this one; pair first"},
      {"an invitation", invite::Invitation{id_of(3), "Desk", {addr(7)}, unix_now() + 60}.encode(),
       ErrorCode::invalid_request, "this is a pairing invitation, not connection details of a paired device"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    auto applied = async::test::run_here(ops::apply_connection_details(n.node(), c.text));
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().code, c.code);
    EXPECT_EQ(applied.error().message, c.message);
  }
  // Counted before the successful call, which also empties the events and lets the later count of
  // 1 belong to that call alone.
  EXPECT_EQ(n.devices_changed(), 0u);
  EXPECT_EQ(n.node().device(id_of(3))->addresses, std::vector<AddrPort>{addr(1)});

  const std::string details = details_of(id_of(3));
  auto applied = async::test::run_here(ops::apply_connection_details(n.node(), details));
  ASSERT_TRUE(applied) << applied.error().message;
  // The order is that of the details, and addr(1) appears once although it was stored before.
  EXPECT_EQ(applied->user_addresses, (std::vector<AddrPort>{addr(7), addr(1)}));
  EXPECT_EQ(applied->addresses, (std::vector<AddrPort>{addr(7), addr(1)}));
  EXPECT_EQ(*applied, *n.node().device(id_of(3)));
  EXPECT_EQ(n.devices_changed(), 1u);
  auto reloaded = identity::TrustStore::load(n.fixture.data_dir());
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->devices(), n.node().devices()) << "what it gives is what it saved";
}

}  // namespace
}  // namespace marn::test

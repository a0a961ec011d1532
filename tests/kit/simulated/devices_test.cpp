// Simulated device edits, the revoke cascade, connecting, the network hooks, addresses,
// connection details, checks and re-pairing.
#include <gtest/gtest.h>

#include "tests/kit/simulated/fake_fixture.h"

namespace marn::kit::simulated {
namespace {

using Strings = std::vector<std::string>;

TEST_F(FakeServiceTest, DeviceEditsLogAndAnnounce) {
  demo();
  const std::string office = deviceNamed("Office PC").deviceId;
  EXPECT_EQ(outcome(service_->renameDevice(office, "Desk")), "done");
  EXPECT_EQ(deviceNamed("Desk").localName, "Desk");
  EXPECT_EQ(outcome(service_->renameDevice(office, std::nullopt)), "done");
  EXPECT_FALSE(deviceNamed("Office PC").localName);
  // An empty name is stored as such, unlike nullopt, which clears it. The device is still found as
  // "Office PC", so an empty local name does not hide the peer's own name.
  EXPECT_EQ(outcome(service_->renameDevice(office, "")), "done");
  EXPECT_EQ(deviceNamed("Office PC").localName, "");

  // The approval switch is a second way to write the receive policy: true gives "ask" and false
  // gives "auto".
  EXPECT_EQ(outcome(service_->setRequireApproval(office, true)), "done");
  EXPECT_EQ(deviceNamed("Office PC").receivePolicy, "ask");
  EXPECT_EQ(outcome(service_->setRequireApproval(office, false)), "done");
  EXPECT_EQ(deviceNamed("Office PC").receivePolicy, "auto");
  EXPECT_EQ(outcome(service_->setReceivePolicy(office, "default")), "done");
  // The link works the other way too: going from "auto" to "default" turns approval back on.
  EXPECT_TRUE(deviceNamed("Office PC").requireApproval);
  EXPECT_EQ(outcome(service_->setReceivePolicy(office, "Ask")), "invalid_request / policy");
  // The policy text is checked before the device, so a bad policy wins even when the device is
  // unknown too.
  EXPECT_EQ(outcome(service_->setReceivePolicy("nobody", "Ask")), "invalid_request / policy");
  EXPECT_EQ(outcome(service_->setReceivePolicy("nobody", "ask")), "not_found / no such device");
  EXPECT_EQ(outcome(service_->setReceiveDir(office, "/srv/in")), "done");
  EXPECT_EQ(deviceNamed("Office PC").receiveDir, "/srv/in");
  EXPECT_EQ(outcome(service_->setAddresses(office, {"b:1", "a:2"})), "done");
  EXPECT_EQ(deviceNamed("Office PC").addresses, (Strings{"b:1", "a:2"}));
  // Setting addresses replaces the list in the given order but does not mark them as entered by
  // the user; addAddresses() does that.
  EXPECT_FALSE(deviceNamed("Office PC").userAddresses);
  // One announcement for each of the eight edits that succeeded; the three refused ones announce
  // nothing.
  EXPECT_EQ(lines(), Strings(8, "devices 3"));
  // All eleven calls are logged, with the refused ones among them and the policy text exactly as
  // passed.
  EXPECT_EQ(service_->calls(),
            (Strings{"rename_device:Desk", "rename_device:nil", "rename_device:", "set_device_require_approval:true",
                     "set_device_require_approval:false", "set_device_receive_policy:default",
                     "set_device_receive_policy:Ask", "set_device_receive_policy:Ask", "set_device_receive_policy:ask",
                     "set_device_receive_dir", "set_device_addresses"}));
}

// Revoking removes the device and cancels its open transfers. The first group of events already
// reports two devices, so a consumer never sees a cancelled transfer next to the old device list.
TEST_F(FakeServiceTest, RevokingEndsOpenTransfersOnly) {
  demo();
  const std::string office = deviceNamed("Office PC").deviceId;
  EXPECT_EQ(outcome(service_->revokeDevice(office)), "done");
  // t1 (transferring) and t9 (paused) end; t5, t6 and t10 had ended already. The first
  // update also brings the demo's pending counts in line (Studio Linux has t3 open).
  EXPECT_EQ(lines(),
            (Strings{"transfer_updated t1 cancelled 314572800", "queue 0", "activity needs_attention", "devices 2",
                     "transfer_updated t9 cancelled 1048576", "queue 0", "activity needs_attention", "devices 2"}));
  // The cancelled transfer stays in the list after its device is gone, and its error tells why it
  // ended.
  EXPECT_EQ(transfer("t1").error, (protocol::MarnError{"not_trusted", "trust removed", std::nullopt}));
  EXPECT_EQ(transfer("t6").state, "completed");
  EXPECT_EQ(value(service_->devices()).size(), 2u);
}

TEST_F(FakeServiceTest, ConnectChecks) {
  demo();
  const std::string office = deviceNamed("Office PC").deviceId;
  EXPECT_EQ(outcome(service_->connectNow("nobody")), "not_found / no such device");
  // After a new identity the device is still listed but has no usable pairing secret, so
  // connecting is refused.
  plain(service_->startWithNewIdentity(true));
  EXPECT_EQ(outcome(service_->connectNow(office)), "no_pair_secret / paired before connect existed");
  value(service_->updateSettings({.pairingServiceUrl = std::string()}));
  // With the pairing service off, that error comes first, even for an unknown device.
  EXPECT_EQ(outcome(service_->connectNow("nobody")), "pairing_service_off / the pairing service is off");
  // Discards the events so far, so that the next check sees only the cancellation.
  lines();
  // Cancelling checks neither the device nor whether an attempt is running; it reports a cancelled
  // attempt either way.
  EXPECT_EQ(outcome(service_->cancelConnect("nobody")), "done");
  EXPECT_EQ(lines(), Strings{"connect_updated failed cancelled"});

  protocol::TrustedDevice unknownSecret =
      FakeMarnService::device(4, "Old", "linux", std::nullopt, "10.0.0.9:1", std::nullopt, true);
  // An unset flag means not known, which is different from having no secret, and must not block
  // the connection.
  unknownSecret.hasPairSecret.reset();
  empty(false, true, {unknownSecret});
  EXPECT_EQ(outcome(service_->connectNow(unknownSecret.deviceId)), "done");
  EXPECT_EQ(lines(), Strings{"connect_updated looking"});
  // Without autoplay nothing follows by itself.
  advance(3);
  EXPECT_TRUE(lines().empty());
}

TEST_F(FakeServiceTest, ConnectScriptPlaysAfterASecondAndAHalf) {
  demo(true);
  const std::string air = deviceNamed("MacBook Air").deviceId;
  EXPECT_EQ(outcome(service_->connectNow(air)), "done");
  EXPECT_EQ(lines(), Strings{"connect_updated looking"});
  // The script fires at 1.5 seconds. 1.4 seconds is 28 clock steps of 50 ms, just short of it, and
  // the next 0.2 adds four more to reach 1.6.
  advance(1.4);
  EXPECT_TRUE(lines().empty());
  advance(0.2);
  EXPECT_EQ(lines(), (Strings{"connect_updated connecting", "connect_updated connected", "devices 3"}));
  // The device's path and the connection record use different words for the same link:
  // "ipv4_direct" here and "hole_punched" below.
  EXPECT_EQ(deviceNamed("MacBook Air").path, "ipv4_direct");
  EXPECT_EQ(value(service_->connections()), (std::vector<protocol::DeviceConnection>{{air, "hole_punched"}}));

  // A failing hook fails every attempt and changes nothing.
  service_->setConnectError(protocol::MarnError{"unreachable", "no answer", std::nullopt});
  // The hook plays its updates at once, without the clock moving and without the checks
  // connectNow() makes.
  service_->simulateConnect(air);
  EXPECT_EQ(lines(), Strings{"connect_updated failed unreachable"});
  service_->setConnectError(std::nullopt);
  service_->simulateConnect(air);
  lines();
  // Connecting the same device again adds a second record instead of replacing the first.
  EXPECT_EQ(value(service_->connections()).size(), 2u);
  value(service_->revokeDevice(air));
  // Revoking leaves the connection records in place, so their number is not a count of trusted
  // devices.
  EXPECT_EQ(value(service_->connections()).size(), 2u);
  lines();
  // An unknown device still gets its three updates and a connection.
  service_->simulateConnect("nobody");
  // There is no "devices" line here, since no listed device changed.
  EXPECT_EQ(lines(), (Strings{"connect_updated connecting", "connect_updated connected"}));
}

TEST_F(FakeServiceTest, NetworkHooks) {
  demo();
  const std::string air = deviceNamed("MacBook Air").deviceId;
  // Losing the device only updates the device list; t4 was waiting already and stays as it is.
  service_->simulateReachable(air, false);
  EXPECT_EQ(lines(), Strings{"devices 3"});
  EXPECT_EQ(transfer("t4").state, "waiting_for_device");
  // Coming back sets waiting transfers going: t4 moves to connecting and loses its error and its
  // next attempt time, which would otherwise describe a wait that is over.
  service_->simulateReachable(air, true);
  EXPECT_EQ(lines(), (Strings{"devices 3", "transfer_updated t4 connecting 0", "queue 0", "activity needs_attention",
                              "devices 3"}));
  EXPECT_FALSE(transfer("t4").error);
  EXPECT_FALSE(transfer("t4").nextAttemptAt);
  EXPECT_EQ(deviceNamed("MacBook Air").path, "lan");

  value(service_->updateSettings({.lanVisible = false, .lanBrowse = true}));
  lines();
  protocol::NearbyDevice kitchen{.shortId = "k1", .name = "Kitchen", .addresses = {"192.168.1.9:47470"}};
  service_->simulateNearby({kitchen});
  // The event and the read differ after this settings change: the event carries an empty list,
  // while nearby() still returns the device.
  EXPECT_EQ(lines(), Strings{"nearby 0"});
  EXPECT_EQ(value(service_->nearby()).size(), 1u);

  service_->simulateIdentityChanged(air, "AAAA-BBBB");
  protocol::TrustedDevice changed = deviceNamed("MacBook Air");
  EXPECT_EQ(changed.lastStatus, "identity_mismatch");
  EXPECT_EQ(changed.reachability, "not_reachable");
  // Stops the test here when there is no mismatch, because the lines below dereference it.
  ASSERT_TRUE(changed.mismatch);
  EXPECT_EQ(changed.mismatch->deviceId.value_or("").size(), 49u);
  EXPECT_EQ(changed.mismatch->seenAt, kStart);
  // Without a fingerprint the mismatch details are dropped, but the device still counts as
  // changed: DeviceChecks relies on this call to make a check fail with "identity_mismatch".
  service_->simulateIdentityChanged(air, std::nullopt);
  EXPECT_FALSE(deviceNamed("MacBook Air").mismatch);
  service_->simulateIdentityChanged("nobody", "X");
  // Two announcements for three calls: the unknown device is ignored silently.
  EXPECT_EQ(lines(), (Strings{"devices 3", "devices 3"}));
  // Only updateSettings() is logged; the simulate hooks stand for outside events, not for calls by
  // the app.
  EXPECT_TRUE(service_->calls().size() == 1);
}

TEST_F(FakeServiceTest, AddressEdits) {
  demo();
  const std::string office = deviceNamed("Office PC").deviceId;
  // The address format is checked before the device is looked up, so an unknown device shows only
  // once the address is valid.
  EXPECT_EQ(outcome(service_->addAddresses("nobody", {"nonsense"})), "invalid_request / not an address with a port");
  EXPECT_EQ(outcome(service_->addAddresses("nobody", {"10.0.0.1:1"})), "not_found / no such device");
  EXPECT_EQ(outcome(service_->addAddresses(office, {})), "done");
  // Adding nothing still succeeds and announces, and it turns the user's list from unset into
  // empty.
  EXPECT_EQ(deviceNamed("Office PC").userAddresses, Strings{});
  EXPECT_EQ(outcome(service_->addAddresses(office, {"192.168.1.30:47470", "10.0.0.1:5"})), "done");
  protocol::TrustedDevice d = deviceNamed("Office PC");
  EXPECT_EQ(d.addresses, (Strings{"192.168.1.30:47470", "10.0.0.1:5"}));
  EXPECT_EQ(d.userAddresses, (Strings{"192.168.1.30:47470", "10.0.0.1:5"}));
  EXPECT_EQ(outcome(service_->addAddresses(office, {"192.168.1.30:47470"})), "done");
  // Adding a known address moves it to the end instead of storing it twice.
  EXPECT_EQ(deviceNamed("Office PC").addresses, (Strings{"10.0.0.1:5", "192.168.1.30:47470"}));
  EXPECT_EQ(outcome(service_->removeAddress(office, "10.0.0.1:5")), "done");
  d = deviceNamed("Office PC");
  EXPECT_EQ(d.addresses, Strings{"192.168.1.30:47470"});
  // Removal takes the address out of both lists.
  EXPECT_EQ(d.userAddresses, Strings{"192.168.1.30:47470"});
  EXPECT_EQ(outcome(service_->removeAddress(office, "10.0.0.1:5")), "not_found / no such address");
  // Removing reports a missing address even when it is the device that does not exist.
  EXPECT_EQ(outcome(service_->removeAddress("nobody", "x")), "not_found / no such address");
  // Two additions, one repeat and one removal worked, which makes four.
  EXPECT_EQ(lines(), Strings(4, "devices 3"));
}

TEST_F(FakeServiceTest, ConnectionDetails) {
  demo();
  const std::string details = value(service_->createConnectionDetails(std::nullopt));
  EXPECT_EQ(details.size(), 155u);
  EXPECT_TRUE(details.starts_with("marnc1."));
  // The prefix is case-sensitive, so capitals are refused.
  EXPECT_EQ(outcome(service_->applyConnectionDetails("MARNC1.abc")), "invalid_request / not connection details");
  // White space is removed everywhere, even inside the prefix, so text broken across lines by
  // pasting still works: this becomes "marnc1.x". The simulation does not look for a device in the
  // rest and picks Office PC, the first in the list.
  EXPECT_EQ(value(service_->applyConnectionDetails(" mar\nnc1. x ")), deviceNamed("Office PC").deviceId);
  EXPECT_EQ(deviceNamed("Office PC").addresses.back(), "203.0.113.44:47470");
  // A successful apply adds the address through the normal call, which logs itself as well; the
  // refused one leaves only its own entry.
  EXPECT_EQ(service_->calls(), (Strings{"create_connection_details", "apply_connection_details",
                                        "apply_connection_details", "add_device_addresses"}));
  empty();
  // The same details fail here because there is no paired device to apply them to.
  EXPECT_EQ(outcome(service_->applyConnectionDetails(details)), "not_trusted / pair first");
}

TEST_F(FakeServiceTest, DeviceChecks) {
  demo();
  struct Case {
    const char* device;
    bool ok;
    const char* reachability;
    std::optional<std::string> path;
    std::optional<std::string> address;
    std::optional<std::string> error;
  };
  // In the demo world the first two devices have a path and pass the check, while MacBook Air has
  // none and fails.
  const Case cases[] = {
      {"Office PC", true, "local_direct", "lan", "192.168.1.30:47470", std::nullopt},
      {"Studio Linux", true, "internet_direct", "ipv4_direct", "[2001:db8::30]:47470", std::nullopt},
      {"MacBook Air", false, "not_reachable", std::nullopt, std::nullopt, "unreachable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const std::string id = deviceNamed(c.device).deviceId;
    // The call itself succeeds even when the device cannot be reached; the result travels in the
    // event.
    EXPECT_EQ(outcome(service_->checkDevice(id)), "done");
    std::vector<client::MarnEvent> got = events();
    ASSERT_EQ(got.size(), 2u);
    // The device list comes before the check result, so a consumer handling the result already has
    // the new reachability.
    EXPECT_EQ(line(got[0]), "devices 3");
    const protocol::DeviceCheck& check = got[1].get<client::MarnEvent::DeviceChecked>()->check;
    EXPECT_EQ(check.ok, c.ok);
    EXPECT_EQ(check.reachability, c.reachability);
    EXPECT_EQ(check.path, c.path);
    EXPECT_EQ(check.address, c.address);
    EXPECT_EQ(check.error ? std::optional(check.error->code) : std::nullopt, c.error);
    EXPECT_EQ(deviceNamed(c.device).reachability, c.reachability);
  }
  // A passed check counts as a connection made now, and the clock has not moved since the start.
  EXPECT_EQ(deviceNamed("Office PC").lastConnectedAt, kStart);
  service_->simulateIdentityChanged(deviceNamed("Office PC").deviceId, std::nullopt);
  value(service_->checkDevice(deviceNamed("Office PC").deviceId));
  EXPECT_EQ(events().back().get<client::MarnEvent::DeviceChecked>()->check.error->code, "identity_mismatch");
  EXPECT_EQ(outcome(service_->checkDevice("nobody")), "not_found / no such device");
}

TEST_F(FakeServiceTest, RepairWays) {
  demo();
  const std::string air = deviceNamed("MacBook Air").deviceId;
  EXPECT_EQ(outcome(service_->repairDevice("nobody", {protocol::RepairWay::Open{}})), "not_found / no such device");
  // Comparing the whole value also shows that opening gives neither an invitation nor a pairing
  // id.
  EXPECT_EQ(value(service_->repairDevice(air, {protocol::RepairWay::Open{}})), protocol::RepairStarted{.seconds = 60});
  EXPECT_TRUE(lines().empty());
  protocol::RepairStarted invited =
      value(service_->repairDevice(air, {protocol::RepairWay::CreateInvitation{30, std::nullopt}}));
  EXPECT_EQ(invited.seconds, 30);
  EXPECT_EQ(invited.invitation.value_or("").size(), 174u);
  // Pairing ids count up from p1. Opening and inviting use none, so the code gets the first and
  // the nearby pairing the second.
  EXPECT_EQ(value(service_->repairDevice(air, {protocol::RepairWay::CreateCode{}})).pairingId, "p1");
  EXPECT_EQ(value(service_->repairDevice(air, {protocol::RepairWay::Nearby{"q4tzk2ma"}})).pairingId, "p2");
  EXPECT_EQ(outcome(service_->repairDevice(air, {protocol::RepairWay::Addresses{{"10.0.0.1"}}})),
            "invalid_request / not an address with a port");
  // Apart from opening, each way runs the matching pairing call, which adds its own entry after
  // "repair_device". The last pair is logged although its address was refused.
  EXPECT_EQ(service_->calls(), (Strings{"repair_device", "repair_device", "repair_device", "create_invitation",
                                        "repair_device", "create_pairing_code", "repair_device", "pair_with_nearby",
                                        "repair_device", "pair_with_address"}));
}

}  // namespace
}  // namespace marn::kit::simulated

// The simulated settings change, port mapping, diagnostics and new identities.
#include <gtest/gtest.h>

#include "tests/kit/simulated/fake_fixture.h"

namespace marn::kit::simulated {
namespace {

using Strings = std::vector<std::string>;

TEST_F(FakeServiceTest, SettingsChangeClampsAndStores) {
  demo();
  struct Case {
    const char* name;
    protocol::SettingsChange change;
    std::function<void(const protocol::Settings&)> check;
  };
  // Clearing a limit is a value of its own, distinct from leaving the field out, which leaves the
  // limit alone.
  protocol::SettingsChange clearSend;
  clearSend.sendLimitBps = protocol::Clearable<std::int64_t>::cleared();
  // The cases share one service and build on each other: the slow send limit, raised from 100 to
  // 8192, is what the clear case then removes. The listening port is stored as given, without a
  // range check.
  const Case cases[] = {
      {"short window",
       {.approvalWindowSecs = 5},
       [](const protocol::Settings& s) { EXPECT_EQ(s.approvalWindowSecs, 15); }},
      {"long window",
       {.approvalWindowSecs = 900},
       [](const protocol::Settings& s) { EXPECT_EQ(s.approvalWindowSecs, 300); }},
      {"no parallel",
       {.maxParallelTransfers = 0},
       [](const protocol::Settings& s) { EXPECT_EQ(s.maxParallelTransfers, 1); }},
      {"many parallel",
       {.maxParallelTransfers = 20},
       [](const protocol::Settings& s) { EXPECT_EQ(s.maxParallelTransfers, 8); }},
      {"slow send",
       {.sendLimitBps = std::int64_t{100}},
       [](const protocol::Settings& s) { EXPECT_EQ(s.sendLimitBps, 8192); }},
      {"clear send", clearSend, [](const protocol::Settings& s) { EXPECT_FALSE(s.sendLimitBps); }},
      {"name of 64",
       {.deviceName = std::string(64, 'n')},
       [](const protocol::Settings& s) { EXPECT_EQ(s.deviceName.size(), 64u); }},
      {"port unchecked", {.listenPort = 99999}, [](const protocol::Settings& s) { EXPECT_EQ(s.listenPort, 99999); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::Settings answer = value(service_->updateSettings(c.change));
    c.check(answer);
    // The same check runs on the answer and on a fresh read, so a clamp that was applied to the
    // answer but not stored would show.
    c.check(value(service_->settings()));
    EXPECT_EQ(lines(), Strings{"status"});
  }
  // The stored port is 99999 by now, yet the status still gives the port in use. Changing the
  // setting does not move the listener.
  EXPECT_EQ(value(service_->status()).listenPort, 47470);
  EXPECT_EQ(service_->calls().size(), std::size(cases));
}

TEST_F(FakeServiceTest, RefusedSettingsKeepWhatCameBefore) {
  demo();
  // The limit is 64 characters: the table above stores a name of exactly 64, and one more is
  // refused.
  EXPECT_EQ(outcome(service_->updateSettings({.deviceName = std::string(65, 'n')})), "invalid_request / device_name");
  EXPECT_EQ(outcome(service_->updateSettings({.deviceName = ""})), "invalid_request / device_name");
  // A name of 64 characters of two bytes each is still 64 characters.
  EXPECT_EQ(outcome(service_->updateSettings({.deviceName =
                                                  [] {
                                                    std::string s;
                                                    for (int i = 0; i < 64; ++i) s += "é";
                                                    return s;
                                                  }()})),
            "done");
  lines();
  // The fields are taken in turn up to the refused one. The name before the collision rule is
  // stored, while the parallel limit after it keeps its old 4. No status event is sent, although
  // the status already has the new name.
  EXPECT_EQ(
      outcome(service_->updateSettings({.deviceName = "Kept", .collisionRule = "replace", .maxParallelTransfers = 2})),
      "invalid_request / collision_rule");
  EXPECT_TRUE(lines().empty());
  protocol::Settings now = value(service_->settings());
  EXPECT_EQ(now.deviceName, "Kept");
  EXPECT_EQ(now.maxParallelTransfers, 4);
  EXPECT_EQ(value(service_->status()).deviceName, "Kept");
  // Refused changes are logged as well, so all four appear.
  EXPECT_EQ(service_->calls().size(), 4u);
}

TEST_F(FakeServiceTest, VisibilityDrivesDiscoveryAndNearby) {
  demo();
  // Browsing is not mentioned in this change and still goes off: it follows visibility unless it
  // is set itself, as the last change in this test does.
  value(service_->updateSettings({.lanVisible = false}));
  protocol::Status status = value(service_->status());
  EXPECT_EQ(status.lanBrowse, false);
  EXPECT_EQ(status.discoveryBrowsing, false);
  EXPECT_EQ(status.discoveryAnnouncing, false);
  EXPECT_FALSE(status.discoveryActive);
  EXPECT_EQ(lines(), (Strings{"status", "nearby 0"}));
  EXPECT_TRUE(value(service_->nearby()).empty());
  value(service_->updateSettings({.lanVisible = true}));
  EXPECT_EQ(lines(), (Strings{"status", "nearby 1"}));
  // Browsing alone is enough to keep the nearby device listed and discovery active, even though
  // this machine is not announced.
  value(service_->updateSettings({.lanVisible = false, .lanBrowse = true}));
  EXPECT_EQ(lines(), (Strings{"status", "nearby 1"}));
  EXPECT_TRUE(value(service_->status()).discoveryActive);
}

TEST_F(FakeServiceTest, PortMappingOutcomes) {
  struct Case {
    const char* outcome;
    std::optional<std::string> external;
    std::optional<std::string> errorCode;
  };
  const Case cases[] = {{"mapped", "203.0.113.20:47470", std::nullopt},
                        {"behind_another_nat", "100.64.3.9:47470", std::nullopt},
                        {"failed", std::nullopt, "io"},
                        {"gateway_silent", std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    // Each case needs a service whose mapping is still off, and the outcome must be set before the
    // switch, because the change runs the whole mapping before it returns.
    demo();
    service_->setMappingOutcome(c.outcome);
    value(service_->updateSettings({.portMappingEnabled = true}));
    std::vector<client::MarnEvent> got = events();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(line(got[0]), "port_mapping asking");
    const protocol::PortMappingStatus& mapped = got[1].get<client::MarnEvent::PortMappingChanged>()->status;
    EXPECT_EQ(mapped.state, c.outcome);
    EXPECT_EQ(mapped.externalAddress, c.external);
    // Both sides are optional, so a case without an error compares as equal only when the status
    // has none either.
    EXPECT_EQ(mapped.lastError ? std::optional(mapped.lastError->code) : std::nullopt, c.errorCode);
    EXPECT_EQ(line(got[2]), "status");
    EXPECT_EQ(value(service_->portMapping()), mapped);
  }
  // This acts on the service left by the last case. Switching off goes straight to off, with no
  // asking in between.
  value(service_->updateSettings({.portMappingEnabled = false}));
  EXPECT_EQ(lines(), (Strings{"port_mapping off", "status"}));
}

TEST_F(FakeServiceTest, MissingFeaturesMaskSettings) {
  demo();
  // From here on text is the one feature left, so the fields that belong to the others are masked.
  service_->setFeatures({protocol::MarnFeature::text});
  protocol::Settings answer = value(service_->updateSettings({.portMappingEnabled = true}));
  EXPECT_FALSE(answer.portMappingEnabled);
  EXPECT_FALSE(answer.historyRetention);
  // The answer to a change and a plain read are masked differently: askBeforeReceiving is still
  // present here but absent from the read below. Port mapping and history retention are missing
  // from the answer already.
  EXPECT_EQ(answer.askBeforeReceiving, true);
  // Asking for port mapping without the feature starts no mapping, so the status line stands
  // alone.
  EXPECT_EQ(lines(), Strings{"status"});
  protocol::Settings read = value(service_->settings());
  EXPECT_FALSE(read.portMappingEnabled);
  EXPECT_FALSE(read.askBeforeReceiving);
  EXPECT_EQ(outcome(service_->portMapping()), "invalid_request / unknown method");
}

TEST_F(FakeServiceTest, NewIdentities) {
  demo();
  // False gives up the trusted devices along with the old identity, which is why the list is empty
  // below.
  protocol::ResetReport report = value(service_->resetIdentity(false));
  EXPECT_EQ(report.fingerprint, "R7KD-2MXA-PQ9L-T4WZ-B6NH-C3VJ-8SYE-5UGF");
  // 64 characters less the first 19.
  EXPECT_EQ(report.deviceId, "tuvwxyz234567abcdefghijklmnopqrstuvwxyz234567");
  EXPECT_EQ(report.keptDevices, false);
  EXPECT_FALSE(report.oldDeviceId);
  EXPECT_EQ(lines(), (Strings{"service starting", "service ready"}));
  EXPECT_TRUE(value(service_->devices()).empty());
  Strings left;
  for (const auto& t : value(service_->transfers())) left.push_back(t.transferId);
  // Five of the eleven transfers are gone, among them t1 and t9, which were still open. Ended ones
  // such as t5, t6 and t10 stay as history.
  EXPECT_EQ(left, (Strings{"t2", "t5", "t6", "t7", "t10", "t11"}));
  // The short id is the first eight characters of the new fingerprint, in lower case and without
  // the hyphen: R7KD-2MXA becomes r7kd2mxa.
  EXPECT_EQ(value(service_->status()).shortId, "r7kd2mxa");

  demo();
  // This call returns no result to check, hence plain and not value. True keeps the devices and
  // all eleven transfers.
  plain(service_->startWithNewIdentity(true));
  EXPECT_EQ(lines(), Strings{"service ready created reset"});
  for (const protocol::TrustedDevice& d : value(service_->devices())) {
    EXPECT_FALSE(d.lastStatus);
    EXPECT_FALSE(d.lastConnectedAt);
    // The kept devices lose their pair secret and their record of past connections, so they are
    // still listed but no longer hold what was agreed with the old identity.
    EXPECT_EQ(d.hasPairSecret, false);
  }
  EXPECT_EQ(value(service_->transfers()).size(), 11u);
  EXPECT_EQ(service_->calls(), Strings{"start_with_new_identity:true"});
}

TEST_F(FakeServiceTest, DiagnosticsOfTheDemo) {
  demo();
  // The argument asks for a test that needs a reflector, and the demo has none. The refused call
  // is still logged, as the first entry checked at the end.
  EXPECT_EQ(outcome(service_->diagnostics(true)), "pairing_service_off / no reflector is set");
  protocol::Diagnostics d = value(service_->diagnostics(false));
  EXPECT_EQ(d.generatedAt, kStart);
  EXPECT_EQ(d.listening.port, 47470);
  ASSERT_TRUE(d.interfaces);
  ASSERT_EQ(d.interfaces->size(), 2u);
  EXPECT_EQ((*d.interfaces)[1].vpnLike, true);
  ASSERT_TRUE(d.devices);
  ASSERT_EQ(d.devices->size(), 3u);
  EXPECT_EQ((*d.devices)[0].reasons, Strings{"device_reached_local"});
  EXPECT_EQ((*d.devices)[2].reasons, Strings{"device_reached_internet"});
  const auto& air = (*d.devices)[1];
  EXPECT_EQ(air.reasons, (Strings{"device_no_answer", "device_local_addresses_only"}));
  ASSERT_TRUE(air.lastAttempt);
  // Times in the report are absolute, so this attempt lies 90 seconds before the demo's start.
  EXPECT_EQ(air.lastAttempt->at, kStart - 90);
  ASSERT_TRUE(air.lastAttempt->addresses);
  EXPECT_EQ(air.lastAttempt->addresses->at(0).result, "no_answer");
  Strings codes;
  for (const auto& r : d.reasons) codes.push_back(r.code);
  EXPECT_EQ(codes, (Strings{"ipv4_private_only", "ipv6_global", "vpn_active", "pairing_service_ready"}));

  value(service_->updateSettings({.lanVisible = false, .portMappingEnabled = true}));
  codes.clear();
  // The loop binds to a member of the returned report, which keeps the whole temporary alive until
  // the loop ends.
  for (const auto& r : value(service_->diagnostics(false)).reasons)
    codes.push_back(r.code + ":" + r.subject.value_or(""));
  // The two changes add one reason each, mdns_off and port_mapped. The reasons have a fixed order,
  // so mdns_off lands before pairing_service_ready and not at the end. The subject after the colon
  // names what a reason is about, such as the interface utun5.
  EXPECT_EQ(codes, (Strings{"ipv4_private_only:", "ipv6_global:", "vpn_active:utun5",
                            "mdns_off:", "pairing_service_ready:", "port_mapped:203.0.113.20:47470"}));
  EXPECT_EQ(service_->calls(), (Strings{"get_diagnostics", "get_diagnostics", "update_settings", "get_diagnostics"}));
}

}  // namespace
}  // namespace marn::kit::simulated

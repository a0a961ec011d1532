// The simulated service's demo world, its fixed status and settings, its lifecycle and the
// call log.
#include <gtest/gtest.h>

#include "tests/kit/simulated/fake_fixture.h"

namespace marn::kit::simulated {
namespace {

using Strings = std::vector<std::string>;

// A device's id and fingerprint depend only on its number. Numbers 20 apart share an id and
// numbers 8 apart share a fingerprint, so devices meant to be distinct need numbers closer
// together than that.
TEST(FakeDemoDevice, FingerprintAndIdFollowTheNumber) {
  const protocol::TrustedDevice zero =
      FakeMarnService::device(0, "A", "linux", std::nullopt, "10.0.0.1:1", std::nullopt, true);
  EXPECT_EQ(zero.fingerprint, "IKWB-ODWB-XWN7-3NCB-WJU2-ZLB7-ISOH-XIZD");
  EXPECT_EQ(zero.deviceId, "abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrst");
  EXPECT_FALSE(zero.lastConnectedAt);
  EXPECT_FALSE(zero.path);
  const protocol::TrustedDevice one =
      FakeMarnService::device(1, "B", "linux", "connected", "10.0.0.1:1", "Mine", false);
  // The same eight groups as for number 0, rotated by one: the first group moves to the end.
  EXPECT_EQ(one.fingerprint, "ODWB-XWN7-3NCB-WJU2-ZLB7-ISOH-XIZD-IKWB");
  EXPECT_EQ(one.pairedAt, 1795000000.0 - 9 * 86400);
  // The last connection time is set here because a fourth argument was given; device zero got
  // nullopt there and has neither a path nor a connection time.
  EXPECT_EQ(one.lastConnectedAt, 1795120000.0 - 3600);
  EXPECT_EQ(one.receivePolicy, "auto");
  EXPECT_EQ(one.localName, "Mine");
  for (std::int64_t i : {0, 3, 7}) {
    const auto a = FakeMarnService::device(i, "x", "macos", std::nullopt, "a:1", std::nullopt, true);
    EXPECT_EQ(a.deviceId,
              FakeMarnService::device(i + 20, "x", "macos", std::nullopt, "a:1", std::nullopt, true).deviceId);
    EXPECT_EQ(a.fingerprint,
              FakeMarnService::device(i + 8, "x", "macos", std::nullopt, "a:1", std::nullopt, true).fingerprint);
  }
}

TEST_F(FakeServiceTest, DemoDevicesNearbyAndTransfersAreTheGoldenWorld) {
  demo();
  std::vector<protocol::TrustedDevice> devices = value(service_->devices());
  ASSERT_EQ(devices.size(), 3u);
  struct Expect {
    const char* name;
    const char* os;
    std::optional<std::string> path;
    const char* policy;
    std::int64_t pending;
  };
  // The pending counts are fixed starting figures, not counted from the transfers: Studio Linux
  // shows 0 although t3 is open for it. The first transfer update corrects them.
  const Expect want[] = {{"Office PC", "windows", "lan", "default", 0},
                         {"MacBook Air", "macos", std::nullopt, "default", 2},
                         {"Studio Linux", "linux", "ipv6_direct", "auto", 0}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(devices[i].peerName, want[i].name);
    EXPECT_EQ(devices[i].os, want[i].os);
    EXPECT_EQ(devices[i].path, want[i].path) << want[i].name;
    EXPECT_EQ(devices[i].receivePolicy, want[i].policy);
    EXPECT_EQ(devices[i].pendingTransfers, want[i].pending);
    // The demo devices carry the numbers 1 to 3 in list order. The other arguments are left blank
    // because they do not affect the id.
    EXPECT_EQ(devices[i].deviceId,
              FakeMarnService::device(static_cast<std::int64_t>(i + 1), "", "", std::nullopt, "", std::nullopt, true)
                  .deviceId);
  }
  std::vector<protocol::NearbyDevice> nearby = value(service_->nearby());
  ASSERT_EQ(nearby.size(), 1u);
  EXPECT_EQ(nearby[0].shortId, "q4tzk2ma");
  EXPECT_EQ(nearby[0].name, "Living Room Mac");

  std::vector<protocol::TransferInfo> transfers = value(service_->transfers());
  Strings ids;
  for (const auto& t : transfers) ids.push_back(t.transferId);
  // The order is part of the check: t9 is paused and therefore comes before t5, which has ended.
  EXPECT_EQ(ids, (Strings{"t1", "t2", "t3", "t4", "t9", "t5", "t6", "t7", "t8", "t10", "t11"}));
  const protocol::TransferInfo t4 = transfer("t4");
  EXPECT_EQ(t4.jobId, "job-slides");
  // Seven minutes after the fixture clock's start.
  EXPECT_EQ(t4.nextAttemptAt, kStart + 420);
  EXPECT_EQ(t4.error, (protocol::MarnError{"unreachable", "no address answered", std::nullopt}));
  EXPECT_EQ(transfer("t1").jobId, "job-t1");
  EXPECT_FALSE(transfer("t2").jobId);
  EXPECT_EQ(transfer("t2").deviceName, "Studio Linux");
  EXPECT_EQ(transfer("t5").savedAs, Strings{"Budget.xlsx"});
  EXPECT_EQ(transfer("t10").payload, "text");
  // Position 0 means the text begins with the scheme. A missing text becomes an empty string,
  // where find() gives npos, so the check fails without throwing.
  EXPECT_EQ(transfer("t11").text.value_or("").find("https://"), 0u);

  protocol::Activity activity = value(service_->activity());
  EXPECT_EQ(activity.state, "needs_attention");
  EXPECT_EQ(activity.sending, 2);
  EXPECT_EQ(activity.receiving, 1);
  EXPECT_EQ(activity.offersWaiting, 0);
  EXPECT_EQ(activity.queued, 2);
  EXPECT_EQ(activity.needsAttention, 1);
  EXPECT_EQ(plain(service_->features()).size(), 5u);
  // Building the demo world and reading from it leave no trace: no events for the consumer and no
  // entries in the call log.
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(service_->calls().empty());
}

TEST_F(FakeServiceTest, StatusAndSettingsStartFixed) {
  empty(false, false);
  protocol::Status status = value(service_->status());
  EXPECT_EQ(status.coreVersion, "fake");
  EXPECT_EQ(status.shortId, "xnsyy6y2");
  EXPECT_EQ(status.listenAddresses, (Strings{"192.168.1.20:47470", "[2001:db8::20]:47470"}));
  EXPECT_EQ(status.deviceId.size(), 52u);
  protocol::Settings settings = value(service_->settings());
  EXPECT_EQ(settings.pairingServiceEnabled, false);
  EXPECT_FALSE(settings.pairingServiceUrl);
  EXPECT_FALSE(service_->currentServiceURL());
  // 5 GiB, that is 5 * 1024^3 bytes.
  EXPECT_EQ(settings.autoAcceptBudgetBytes, 5368709120);
  EXPECT_EQ(settings.historyRetention, "30d");

  // This replaces both the service and the event stream, so nothing carries over from the empty
  // one above.
  demo();
  protocol::Settings demoSettings = value(service_->settings());
  EXPECT_EQ(demoSettings.pairingServiceEnabled, true);
  EXPECT_EQ(demoSettings.pairingServiceUrl, FakeMarnService::serviceURL());
  EXPECT_TRUE(FakeMarnService::serviceURL().starts_with("wss://"));
  EXPECT_TRUE(FakeMarnService::serviceURL().ends_with("/v1/ws"));
}

TEST_F(FakeServiceTest, StartRepeatsReadyAndStopEndsTheStream) {
  // Built directly because empty() fixes the sixth argument at false, and this test needs it true.
  service_ = FakeMarnService::make({io_.get_executor(), clock_}, {}, {}, {}, false, true, true, true);
  stream_ = service_->events();
  plain(service_->start());
  // A second start is not an error and is not swallowed: it announces ready again.
  plain(service_->start());
  EXPECT_EQ(lines(), (Strings{"service ready created", "service ready created"}));
  plain(service_->stop());
  EXPECT_EQ(lines(), Strings{"service stopped"});
  // The stop event can still be read before the stream is found closed, so a consumer learns why
  // it ended.
  EXPECT_TRUE(stream_->is_closed());
  // Still answers, but nothing more reaches the consumer.
  EXPECT_EQ(outcome(service_->networkChanged("wake")), "done");
  EXPECT_TRUE(lines().empty());
  // Calls are still logged after the stop, while start and stop themselves never appear.
  EXPECT_EQ(service_->calls(), Strings{"network_changed:wake"});
}

TEST_F(FakeServiceTest, CallLogKeepsFailedCallsAndSkipsReads) {
  demo();
  value(service_->status());
  value(service_->settings());
  value(service_->transfers());
  value(service_->queue());
  value(service_->connections());
  // The one failing call that stays out of the log, because history counts as a read.
  EXPECT_EQ(outcome(service_->history({})), "not_supported / this core does not have the feature yet");
  EXPECT_EQ(outcome(service_->revokeDevice("nobody")), "not_found / no such device");
  EXPECT_EQ(outcome(service_->renameDevice("nobody", std::nullopt)), "not_found / no such device");
  plain(service_->startWithNewIdentity(true));
  plain(service_->prepareQuit());
  // Setting the test hooks is not logged either, and passing nullopt removes the error again.
  service_->setConnectError(protocol::MarnError{"unreachable", "x", std::nullopt});
  service_->setConnectError(std::nullopt);
  EXPECT_FALSE(service_->connectError());
  service_->setFeatures({});
  EXPECT_TRUE(plain(service_->features()).empty());
  // Both edits of an unknown device are here although they failed. A rename without a name is
  // written as "nil", which keeps it apart from a rename to an empty name.
  EXPECT_EQ(service_->calls(),
            (Strings{"revoke_device", "rename_device:nil", "start_with_new_identity:true", "prepare_quit"}));
}

TEST_F(FakeServiceTest, FollowUpsOfAReleasedServiceDoNothing) {
  // Autoplay has to be on, or there would be no scheduled follow-ups to outlive the service.
  demo(true);
  const std::string office = deviceNamed("Office PC").deviceId;
  EXPECT_EQ(outcome(service_->connectNow(office)), "done");
  value(service_->send({office}, {"/nonexistent/a"}));
  std::weak_ptr<FakeMarnService> weak = service_;
  service_.reset();
  // Expiring at once shows that the waiting playbacks do not own the service; if one did, it would
  // live on until its script ended.
  EXPECT_TRUE(weak.expired());
  // Drains what was sent before the release, so anything read later could only come from a
  // follow-up.
  events();
  // Eight seconds outlast the longest script, which takes seven.
  advance(8);
  EXPECT_TRUE(lines().empty());
}

}  // namespace
}  // namespace marn::kit::simulated

// Start-up, the phase machine, events held behind the ready steps, and the dispatch.
#include <gtest/gtest.h>

#include "tests/kit/model/model_fixture.h"

namespace marn::kit::model {
namespace {

// Wraps the ready flags in the service event that makes the model reload. Empty flags give a plain
// ready state; otherwise the first flag says that an identity was created and the second that it
// was reset.
client::MarnEvent serviceEvent(client::ServiceState::Ready flags) { return {client::MarnEvent::Service{{flags}}}; }

TEST_F(ModelTest, StartAsksInOrderAndTurnsReadyLast) {
  world({device("d1", "Office PC")});
  service_->setFeatures({protocol::MarnFeature::text, protocol::MarnFeature::portMapping});
  makeModel();
  // Set before start() and different from the address the service has, so the start has to send
  // update_settings.
  model_->pairingServiceURL = "wss://other.invalid/ws";
  std::vector<std::string> phases;
  ReadTracker watch([] {});
  // The checks run inside the listener, at the moment the phase changes. Checking after settle()
  // would also pass if the devices or the address arrived later than the ready phase.
  Subscription s = model_->phase.listen([&] {
    phases.push_back(model_->phase.get().isReady() ? "ready" : "other");
    // When the phase turns ready, everything is loaded and the address is already set.
    EXPECT_EQ(model_->devices.get().size(), 1U);
    EXPECT_EQ(service_->currentServiceURL(), "wss://other.invalid/ws");
  });
  // features is the first request, so holding it stops the whole start and shows that the phase
  // does not turn ready early.
  service_->hold("features");
  model_->start();
  EXPECT_TRUE(requests().empty()) << "start() only posts";
  settle();
  EXPECT_FALSE(model_->phase.get().isReady());
  service_->release("features");
  settle();
  // The order is part of the contract: features are known before the reads begin, and the address
  // change comes last, after get_settings has given the value to compare with.
  EXPECT_EQ(requests(), (std::vector<std::string>{"features", "get_status", "get_settings", "list_devices",
                                                  "list_nearby", "list_queue", "list_transfers", "list_connections",
                                                  "get_activity", "get_port_mapping", "update_settings"}));
  // One entry means that the phase changed once, straight to ready, with no step in between that a
  // window would have to draw.
  EXPECT_EQ(phases, std::vector<std::string>{"ready"});
  EXPECT_EQ(model_->features.get(),
            (std::set<protocol::MarnFeature>{protocol::MarnFeature::text, protocol::MarnFeature::portMapping}));
  EXPECT_EQ(model_->portMapping.get(), protocol::PortMappingStatus{.state = "off"});
}

TEST_F(ModelTest, EqualOrAbsentAddressesSendNoSettingsChange) {
  world();
  makeModel();
  model_->start();
  settle();
  // Taking the requests empties the record, so the second count below covers the second reload
  // alone.
  const std::vector<std::string> asked = requests();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "update_settings"), 0);
  EXPECT_TRUE(model_->phase.get().isReady());

  // A failed settings read leaves nothing to compare: no change either, and still ready.
  service_->refuseNext("get_settings", protocol::MarnError{"internal", "", std::nullopt});
  // A further ready event runs the reload again on a model that is already ready, this time with
  // the settings read refused.
  emit(serviceEvent({}));
  settle();
  const std::vector<std::string> again = requests();
  EXPECT_EQ(std::count(again.begin(), again.end(), "update_settings"), 0);
  // The earlier settings are dropped and not kept, unlike the device list, which survives a failed
  // read.
  EXPECT_EQ(model_->settings.get(), std::nullopt);
  EXPECT_TRUE(model_->phase.get().isReady());
}

TEST_F(ModelTest, EventsDuringTheReloadApplyAfterReady) {
  world({device("d1", "Office PC")});
  makeModel();
  // get_status comes before list_devices, so the reload stops ahead of the device read and will
  // still fetch the old list with d1 once it is released.
  service_->hold("get_status");
  model_->start();
  settle();
  // Makes sure that the reload is really parked before the event is sent; otherwise the test could
  // pass without any overlap.
  ASSERT_EQ(service_->waiting("get_status"), 1U);
  // Arrives while the reload waits: the reload reads the old list afterwards, and the event
  // still wins because it is applied only once the model is ready.
  emit({client::MarnEvent::DevicesChanged{{device("d2", "Studio Linux")}}});
  bool readyFirst = false;
  // The list changes twice, first to d1 from the reload and then to d2 from the event. Only the
  // change to d2 records whether the phase was ready by then.
  Subscription s = model_->devices.listen([&] {
    if (model_->devices.get().front().deviceId == "d2") readyFirst = model_->phase.get().isReady();
  });
  settle();
  // Still empty although the event was sent and the queue has settled: the event is waiting, not
  // applied early.
  EXPECT_TRUE(model_->devices.get().empty());
  service_->release("get_status");
  settle();
  ASSERT_EQ(model_->devices.get().size(), 1U);
  EXPECT_EQ(model_->devices.get().front().deviceId, "d2");
  EXPECT_TRUE(readyFirst);
}

TEST_F(ModelTest, ServiceStatesMoveThePhase) {
  ready();
  PairingFlow reset{PairingFlow::ResetIdentity{true}};
  model_->pairing.set(reset);
  struct Step {
    client::ServiceState state;
    CorePhase phase;
    bool sheetOpen;
  };
  // The rows run in order on one model and share the reset sheet, so the row that closes it must
  // come last. Stopped and Failed both end in the Failed phase, and Fatal passes on its code and
  // message.
  const Step steps[] = {
      {{client::ServiceState::Starting{}}, {CorePhase::Starting{}}, true},
      {{client::ServiceState::WaitingForKeyStore{}}, {CorePhase::WaitingForKeyStore{}}, true},
      {{client::ServiceState::Failed{}}, {CorePhase::Failed{}}, true},
      {{client::ServiceState::Stopped{}}, {CorePhase::Failed{}}, true},
      {{client::ServiceState::Fatal{{"key_store", "locked", std::nullopt}}},
       {CorePhase::Fatal{"key_store", "locked"}},
       false},
  };
  for (const Step& step : steps) {
    emit({client::MarnEvent::Service{step.state}});
    settle();
    EXPECT_EQ(model_->phase.get(), step.phase);
    EXPECT_EQ(model_->pairing.get().has_value(), step.sheetOpen);
  }
  // Any other sheet stays through a fatal core.
  model_->pairing.set(PairingFlow{PairingFlow::Choose{}});
  emit({client::MarnEvent::Service{{client::ServiceState::Fatal{{"io", "", std::nullopt}}}}});
  settle();
  EXPECT_TRUE(model_->pairing.get().has_value());
  model_->restartCore();
  // No settle() in between: restartCore() puts the phase back to its default before it returns.
  EXPECT_EQ(model_->phase.get(), CorePhase{});
}

TEST_F(ModelTest, WelcomeAndNewIdentityNotice) {
  struct Case {
    bool created;
    bool reset;
    bool welcomeShown;
    bool welcome;
    bool notice;
  };
  // The welcome needs a created identity and a preference saying it was not shown yet; the notice
  // follows the reset flag alone. With both flags set and no welcome shown so far, as in the last
  // row, both appear.
  const Case cases[] = {{true, false, false, true, false},
                        {true, false, true, false, false},
                        {false, true, true, false, true},
                        {true, true, false, true, true}};
  ready();
  for (const Case& c : cases) {
    // Both values carry over from row to row. Without this, the welcome raised by the first row
    // would still be there in the second, which expects none.
    model_->showWelcome.set(false);
    model_->identityNotice.set(false);
    preferences_->setWelcomeShown(c.welcomeShown);
    emit(serviceEvent({c.created, c.reset}));
    settle();
    EXPECT_EQ(model_->showWelcome.get(), c.welcome) << c.created << c.reset << c.welcomeShown;
    EXPECT_EQ(model_->identityNotice.get(), c.notice) << c.created << c.reset << c.welcomeShown;
  }
}

TEST_F(ModelTest, SecondStartDoesNothingAndStopEndsEvents) {
  world();
  makeModel();
  model_->start();
  // Called before anything has settled, so the second call comes while the first start is merely
  // posted. A single features request proves that it was ignored.
  model_->start();
  settle();
  const std::vector<std::string> asked = requests();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "features"), 1);
  run(model_->stop());
  // After stop() the model keeps its phase, whereas a Stopped event that arrives unasked moves it
  // to Failed.
  EXPECT_TRUE(model_->phase.get().isReady()) << "the stopped state is ignored";
}

TEST_F(ModelTest, AReleasedModelStopsConsumingEvents) {
  world();
  makeModel();
  model_->start();
  settle();
  // The weak pointer shows whether the waiting event task keeps the model alive. If the task held
  // an owning pointer, expired() would stay false after the reset.
  std::weak_ptr<AppModel> weak = model_;
  model_.reset();
  settle();
  EXPECT_TRUE(weak.expired());
  // One more event wakes the task that is still waiting. It takes the event, finds the model gone
  // and ends, which leaves the queue empty.
  emit({client::MarnEvent::StatusChanged{}});
  settle();
  EXPECT_EQ(service_->events().size(), 0U) << "the event task took the event and ended";
}

TEST_F(ModelTest, ReloadFailuresAreDroppedRowByRow) {
  ready({device("d1", "Office PC")}, {transfer("t1", "send", "completed")});
  const protocol::MarnError broken{"internal", "", std::nullopt};
  // Each refusal hits one row of the same reload, which has to carry on past it and still end in
  // the ready phase.
  for (const char* method : {"get_status", "list_devices", "list_nearby", "list_transfers", "get_activity"}) {
    service_->refuseNext(method, broken);
  }
  // Starts from a busy state so that the fall back to idle is visible. Status and activity lose
  // their old values when their read fails, while the device and transfer lists keep theirs.
  model_->activity.set(protocol::Activity{.state = "transferring"});
  emit(serviceEvent({}));
  settle();
  EXPECT_EQ(model_->status.get(), std::nullopt);
  EXPECT_EQ(model_->devices.get().size(), 1U) << "kept";
  EXPECT_EQ(model_->transfers.get().size(), 1U) << "kept";
  EXPECT_EQ(model_->activity.get(), protocol::Activity::idle());
  EXPECT_TRUE(model_->phase.get().isReady());
}

TEST_F(ModelTest, ConnectUpdatesTable) {
  ready();
  struct Case {
    const char* state;
    std::optional<const char*> code;
    bool kept;
  };
  // A failed connection stays in the table so that its error can be shown, even when it carries no
  // error. It goes away when the code is "cancelled", and so does a disconnected one.
  const Case cases[] = {{"looking", std::nullopt, true}, {"connected", std::nullopt, true},
                        {"failed", "unreachable", true}, {"failed", std::nullopt, true},
                        {"failed", "cancelled", false},  {"disconnected", std::nullopt, false}};
  for (const Case& c : cases) {
    // Puts an entry back before each row, because a row that removes it would leave the next one
    // nothing to update or remove.
    model_->connects.set({{"d1", protocol::ConnectUpdate{"d1", "looking", {}, {}, {}}}});
    protocol::ConnectUpdate u{"d1", c.state, {}, {}, {}};
    if (c.code) u.error = protocol::MarnError{*c.code, "", std::nullopt};
    emit({client::MarnEvent::ConnectUpdated{u}});
    settle();
    EXPECT_EQ(model_->connects.get().contains("d1"), c.kept) << c.state << " " << c.code.value_or("");
    if (c.kept) {
      // A kept entry is replaced by the new update as a whole, so its state and error are those
      // just received.
      EXPECT_EQ(model_->connects.get().at("d1"), u);
    }
  }
}

TEST_F(ModelTest, DevicesSortByDisplayNameStablyAndKeepTheSelection) {
  ready();
  protocol::TrustedDevice nine = device("a", "Disk 9");
  protocol::TrustedDevice ten = device("b", "Disk 10");
  protocol::TrustedDevice renamed = device("c", "zz");
  renamed.localName = "alpha";
  protocol::TrustedDevice emptyLocal = device("d", "Beta");
  emptyLocal.localName = "";
  protocol::TrustedDevice same1 = device("e", "office");
  protocol::TrustedDevice same2 = device("f", "Office");
  model_->selectedDevice.set("this-computer");
  // A local name wins over the device's own, so "zz" sorts as "alpha", and an empty local name
  // counts as none, so d sorts as "Beta". Numbers compare by value, which puts "Disk 9" before
  // "Disk 10". "Office" and "office" are equal and keep the order they came in, f before e.
  emit({client::MarnEvent::DevicesChanged{{ten, same2, nine, emptyLocal, same1, renamed}}});
  settle();
  std::vector<std::string> order;
  for (const protocol::TrustedDevice& d : model_->devices.get()) order.push_back(d.deviceId);
  EXPECT_EQ(order, (std::vector<std::string>{"c", "d", "a", "b", "f", "e"}));
  // The windows keep "this-computer" selected, which no device list holds.
  EXPECT_EQ(model_->selectedDevice.get(), "this-computer");
  // An empty list is the hardest case for the selection: there is no device left to match, and it
  // still must not be cleared.
  emit({client::MarnEvent::DevicesChanged{}});
  settle();
  EXPECT_EQ(model_->selectedDevice.get(), "this-computer");
}

TEST_F(ModelTest, QueueNamesFillOnlyWhatIsMissing) {
  ready();
  // t1 has a name before the queue arrives and t2 has none, so one job covers both the kept and
  // the filled case.
  model_->setNames({{"t1", {"First.txt"}}});
  protocol::TransferInfo t1 = transfer("t1", "send", "waiting_for_device");
  protocol::TransferInfo t2 = transfer("t2", "send", "waiting_for_device");
  t1.jobId = t2.jobId = "j1";
  protocol::QueueJob job{.jobId = "j1", .paths = {"/home/me/Trip/", "/home/me/a.txt"}, .destinations = {t1, t2}};
  emit({client::MarnEvent::QueueChanged{{job}}});
  settle();
  EXPECT_EQ(model_->names(t1), std::vector<std::string>{"First.txt"});
  // Names are the last part of each path. The trailing slash of "/home/me/Trip/" is ignored, which
  // gives "Trip" and not an empty name.
  EXPECT_EQ(model_->names(t2), (std::vector<std::string>{"Trip", "a.txt"}));
  // An explicit setNames() does replace a known name; the rule of filling only gaps holds for
  // names taken from the queue.
  model_->setNames({{"t1", {"Replaced"}}});
  EXPECT_EQ(model_->names(t1), std::vector<std::string>{"Replaced"});
}

TEST_F(ModelTest, PeerAndVerifyRules) {
  ready();
  protocol::PairingPeer peer{};
  peer.pairingId = "p2";
  peer.peerName = "Other";
  // With p1 as the current pairing, a peer that belongs to p2 is ignored. Once the id is cleared
  // below, the same event is accepted.
  setPairingID(*model_, "p1");
  emit({client::MarnEvent::PairingPeerSeen{peer}});
  settle();
  EXPECT_EQ(model_->pairingPeerInfo.get(), std::nullopt) << "another pairing's peer";
  setPairingID(*model_, std::nullopt);
  emit({client::MarnEvent::PairingPeerSeen{peer}});
  settle();
  EXPECT_EQ(model_->pairingPeerInfo.get(), peer);
  EXPECT_EQ(model_->pairingPeer, "Other");

  protocol::PairingVerify guestVerify{};
  guestVerify.pairingId = "g1";
  guestVerify.code = "123456";
  guestVerify.peerName = "Guest";
  // This flag sends the verification to the guest flow with a pairing id of its own, so a guest
  // does not take over the pairing sheet.
  guestVerify.guest = true;
  emit({client::MarnEvent::PairingVerifying{guestVerify}});
  settle();
  EXPECT_EQ(model_->guest.get(), (GuestFlow{GuestFlow::Verify{"123456", "Guest", false}}));
  EXPECT_EQ(model_->guestPairingID(), "g1");

  protocol::PairingVerify verify = guestVerify;
  verify.pairingId = "p3";
  // Without the flag the same data goes to the pairing sheet. No pairing id is set at this point,
  // so the model adopts p3 from the event, and the step records the time at which it arrived.
  verify.guest.reset();
  emit({client::MarnEvent::PairingVerifying{verify}});
  settle();
  EXPECT_EQ(model_->pairing.get(), (PairingFlow{PairingFlow::Verify{verify, kStart, false}}));
  EXPECT_EQ(model_->pairingID(), "p3");
}

TEST_F(ModelTest, ChecksAndSimpleStores) {
  ready();
  // Marks d1 as being checked, so that the result has something to clear: the event removes the
  // mark and stores the check under the device id.
  model_->checking.set({"d1"});
  protocol::DeviceCheck check{.deviceId = "d1", .ok = true, .path = "lan"};
  emit({client::MarnEvent::DeviceChecked{check}});
  protocol::PortMappingStatus mapping{.state = "mapped"};
  emit({client::MarnEvent::PortMappingChanged{mapping}});
  protocol::NearbyDevice b{.shortId = "b", .name = "B"};
  protocol::NearbyDevice a{.shortId = "a", .name = "A"};
  // Sent with b before a, because nearby devices keep the order of the event, unlike paired
  // devices, which are sorted by name.
  emit({client::MarnEvent::NearbyChanged{{b, a}}});
  settle();
  EXPECT_TRUE(model_->checking.get().empty());
  EXPECT_EQ(model_->checks.get().at("d1"), check);
  EXPECT_EQ(model_->portMapping.get(), mapping);
  EXPECT_EQ(model_->nearby.get().front().shortId, "b") << "as received";
}

}  // namespace
}  // namespace marn::kit::model

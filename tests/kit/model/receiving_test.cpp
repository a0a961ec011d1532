// Tick, progress and keep-awake; offers and texts; receive settings; devices, connections
// and checks; settings changes.
#include <gtest/gtest.h>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "tests/kit/model/model_fixture.h"

namespace marn::kit::model {
namespace {

// Drives the model through the test fixture and compares what it then holds with expected values.
// A test first brings the model up, mostly with ready(), then feeds it through emitted events,
// direct calls or properties set by hand. Work that is posted runs in settle(), so requests and
// event results are read after it. Time comes from a clock moved by hand, and timed state ends
// when tick() is called after such a move. The service can hold an operation, refuse the next one
// and release it, which fixes the order of answers; reading requests() also empties it, so some
// bare calls just discard earlier ones.
protocol::TransferInfo moving(const char* id, std::int64_t bytes) {
  protocol::TransferInfo t{};
  t.transferId = id;
  t.direction = "send";
  t.state = "transferring";
  t.bytesDone = bytes;
  return t;
}

// With no activity event from the daemon, bytesMoving follows the transfers' own updates: progress
// turns it on, and a tick four seconds after the last progress turns it off.
TEST_F(ModelTest, WithoutTheDaemonsWordProgressDecides) {
  ready();
  struct Case {
    double after;
    bool moving;
  };
  // The bound belongs to the quiet side: after 3.9 s the flag still holds, at exactly 4.0 s it is
  // gone.
  const Case cases[] = {{3.9, true}, {4.0, false}};
  for (const Case& c : cases) {
    // In the second round "t" was left completed at 100 bytes, so this update differs in state and
    // count and counts as progress again.
    model_->transferUpdated(moving("t", 10));
    EXPECT_TRUE(model_->bytesMoving.get());
    clock_->advance(std::chrono::milliseconds(static_cast<int>(c.after * 1000)));
    model_->tick();
    EXPECT_EQ(model_->bytesMoving.get(), c.moving) << c.after;
    // The same bytes in the same state are no progress.
    model_->transferUpdated(moving("t", 10));
    // The clock has not moved since the last tick. After 4.0 s the repeated update must therefore
    // leave the flag off, and a wrongly restarted window would show here as true.
    model_->tick();
    EXPECT_EQ(model_->bytesMoving.get(), c.moving) << c.after;
    // The new count is 20 + 39 = 59 in the first round and 20 + 40 = 60 in the second, both
    // different from 10, so the flag comes on at once without a tick.
    model_->transferUpdated(moving("t", 20 + static_cast<std::int64_t>(c.after * 10)));
    EXPECT_TRUE(model_->bytesMoving.get());
    // Leaving the moving states with nothing else moving ends it at once.
    protocol::TransferInfo done = moving("t", 100);
    done.state = "completed";
    model_->transferUpdated(done);
    EXPECT_FALSE(model_->bytesMoving.get());
  }
  // A state change at the same byte count counts as progress.
  model_->transferUpdated(moving("u", 50));
  // Two steps of 3 s put the last tick 6 s after the first update but 3 s after the state change.
  // The flag can hold at the end just because the change of state restarted the four seconds.
  clock_->advance(std::chrono::seconds(3));
  protocol::TransferInfo verifying = moving("u", 50);
  verifying.state = "verifying_integrity";
  model_->transferUpdated(verifying);
  clock_->advance(std::chrono::seconds(3));
  model_->tick();
  EXPECT_TRUE(model_->bytesMoving.get());
}

// Once the daemon sends keepAwake, its word replaces the progress rule. A false does not end the
// flag directly: it sets awakeUntil three seconds ahead, and a tick at that moment clears both.
TEST_F(ModelTest, TheDaemonsKeepAwakeWithAGrace) {
  ready();
  // Everything but keepAwake is the idle activity, so the flag is the one thing that differs
  // between the events.
  auto activity = [](std::optional<bool> keep) {
    protocol::Activity a = protocol::Activity::idle();
    a.keepAwake = keep;
    return client::MarnEvent{client::MarnEvent::ActivityChanged{a}};
  };
  emit(activity(true));
  settle();
  EXPECT_TRUE(model_->bytesMoving.get());
  emit(activity(false));
  settle();
  EXPECT_EQ(model_->awakeUntil, kStart + 3);
  // One second into the grace, a second false would move the end to kStart + 4 if it started the
  // grace anew.
  clock_->advance(std::chrono::seconds(1));
  emit(activity(false));
  settle();
  EXPECT_EQ(model_->awakeUntil, kStart + 3) << "a running grace is left alone";
  // 1 s + 1.9 s = 2.9 s, still inside the grace; the next 0.1 s reaches the deadline itself, which
  // already counts as over.
  clock_->advance(std::chrono::milliseconds(1900));
  model_->tick();
  EXPECT_TRUE(model_->bytesMoving.get());
  clock_->advance(std::chrono::milliseconds(100));
  model_->tick();
  EXPECT_FALSE(model_->bytesMoving.get());
  EXPECT_EQ(model_->awakeUntil, std::nullopt);
  // While the daemon decides, transfers do not.
  model_->transferUpdated(moving("t", 1));
  EXPECT_FALSE(model_->bytesMoving.get());
  // Three events are handled in one settle. The last true has to drop the deadline set by the
  // false before it, or a later tick would end a keep-awake that the daemon still wants.
  emit(activity(true));
  emit(activity(false));
  emit(activity(true));
  settle();
  EXPECT_EQ(model_->awakeUntil, std::nullopt);
  EXPECT_TRUE(model_->bytesMoving.get());
}

// foldersToOpen holds a path once, however often a transfer is reported completed and however many
// transfers share the folder.
TEST_F(ModelTest, FinishedDownloadsQueueTheirFolderOnce) {
  ready();
  protocol::TransferInfo t = transfer("r", "receive", "transferring");
  t.destination = "/home/me/Downloads";
  t.openFolder = true;
  model_->transferUpdated(t);
  t.state = "completed";
  model_->transferUpdated(t);
  model_->transferUpdated(t);
  // A second transfer, first seen when already completed, with the same destination: the queue is
  // compared by folder, not by transfer.
  protocol::TransferInfo other = t;
  other.transferId = "r2";
  model_->transferUpdated(other);
  // The copy still has openFolder set and names a folder of its own, so its direction alone keeps
  // "/elsewhere" out of the queue.
  protocol::TransferInfo sent = other;
  sent.transferId = "s";
  sent.direction = "send";
  sent.destination = "/elsewhere";
  model_->transferUpdated(sent);
  EXPECT_EQ(model_->foldersToOpen.get(), std::vector<std::string>{"/home/me/Downloads"});
}

// tick() is what ends the timed sheets. The clock runs on through the three parts of the test, so
// each later deadline is counted from kStart and not from the moment its sheet was set.
TEST_F(ModelTest, TickExpiresTheTimedSheets) {
  ready();
  model_->pairing.set(PairingFlow{PairingFlow::Code{"123", kStart, 300}});
  // At 2.9 the code is still shown; 2.9 + 0.1 = 3.0 turns it into CodeExpired and also has the
  // core told to cancel the code.
  advance(2.9);
  model_->tick();
  EXPECT_TRUE(model_->pairing.get()->get<PairingFlow::Code>());
  advance(0.1);
  model_->tick();
  EXPECT_EQ(model_->pairing.get(), PairingFlow{PairingFlow::CodeExpired{}});
  settle();
  EXPECT_EQ(service_->calls(), std::vector<std::string>{"cancel_pairing_code"});

  // The clock stands at kStart + 3, so one more second reaches this deadline. The sheet stays open
  // with its error, and just the time is taken away.
  model_->pairing.set(PairingFlow{PairingFlow::EnterCode{"locked", kStart + 4}});
  advance(1);
  model_->tick();
  EXPECT_EQ(model_->pairing.get(), (PairingFlow{PairingFlow::EnterCode{"locked", std::nullopt}}));

  // This deadline is already reached when it is set, at kStart + 4, and the tick one second later
  // finds it past.
  model_->guest.set(GuestFlow{GuestFlow::InvitationText{"marnguest1.x", kStart + 4}});
  // With a pairing id present, expiry has something to end: the id is cleared and cancel_pairing
  // goes to the core.
  setGuestPairingID(*model_, "g");
  advance(1);
  model_->tick();
  EXPECT_EQ(model_->guest.get(), GuestFlow{GuestFlow::Expired{}});
  EXPECT_EQ(model_->guestPairingID(), std::nullopt);
  settle();
  EXPECT_EQ(service_->calls().back(), "cancel_pairing");
}

// Offers that wait for an answer are listed and notified, while one accepted automatically just
// leaves its names behind. An answer takes its offer off the list before the core replies.
TEST_F(ModelTest, OffersWaitNotifyAndLeave) {
  ready();
  preferences_->setNotifyNames(true);
  // Five names, because the notification shows the first three, each wrapped in a pair of
  // direction isolates.
  protocol::Offer offer{.transfer = transfer("o", "receive", "awaiting_acceptance"),
                        .topLevel = {"1", "2", "3", "4", "5"}};
  protocol::Offer automatic{
      .transfer = transfer("auto", "receive", "transferring"), .topLevel = {"x"}, .autoAccepted = true};
  protocol::Offer other{.transfer = transfer("o2", "receive", "awaiting_acceptance")};
  emit({client::MarnEvent::OfferReceived{automatic}});
  emit({client::MarnEvent::OfferReceived{offer}});
  emit({client::MarnEvent::OfferReceived{other}});
  emit({client::MarnEvent::OfferReceived{offer}});
  settle();
  ASSERT_EQ(model_->offers.get().size(), 2U);
  EXPECT_EQ(model_->offers.get().back(), offer) << "a repeated offer moves to the end";
  EXPECT_EQ(model_->names(automatic.transfer), std::vector<std::string>{"x"});
  // Four events give three posts: the automatic offer posts none, then come the offer with names,
  // the one without, and the repeat of the first. That is why index 0 has the names and index 1 is
  // empty.
  ASSERT_EQ(notifier_->posted.size(), 3U);
  EXPECT_EQ(notifier_->posted[0].kind, MarnNotification::Kind::receiveRequest);
  EXPECT_EQ(notifier_->posted[0].detail, "\u20681\u2069, \u20682\u2069, \u20683\u2069");
  EXPECT_EQ(notifier_->posted[1].detail, "") << "no names, an empty line";

  // The answer leaves the list before the core is asked, and does not come back on failure.
  service_->hold("respond_offer");
  run(model_->answer(offer, true, std::string("/home/me/In"), std::nullopt));
  EXPECT_EQ(model_->offers.get().size(), 1U);
  // Set while the request is already held, so the refusal is what the waiting call gets on
  // release.
  service_->refuseNext("respond_offer", code("not_found"));
  service_->release("respond_offer");
  settle();
  EXPECT_EQ(model_->offers.get().size(), 1U);
  EXPECT_EQ(model_->problem.get(), strings::Texts::error(code("not_found"), "Office PC", "", false));
  EXPECT_EQ(AppModel::askText("over_budget"), strings::L10n::receiveReasonOverBudget());
  // A reason the model has no text for gives none, so a newer core's code is not shown raw.
  EXPECT_EQ(AppModel::askText("something_new"), std::nullopt);
}

// The same text event twice leaves one entry and one textReceived notice; the two are counted
// separately because the completed transfer posts a notice of its own.
TEST_F(ModelTest, ArrivedTextsOncePerTransfer) {
  ready();
  protocol::TransferInfo t = transfer("txt", "receive", "completed");
  t.payload = "text";
  // The body travels beside the transfer, whose own text field is unset. The listed entry must
  // therefore be the transfer with the body merged in.
  protocol::TextContent content{.transfer = t, .text = "see you at 7"};
  emit({client::MarnEvent::TextReceived{content}});
  emit({client::MarnEvent::TextReceived{content}});
  settle();
  ASSERT_EQ(model_->arrivedTexts.get().size(), 1U);
  EXPECT_EQ(model_->arrivedTexts.get().front().text, "see you at 7") << "the merged copy";
  // The completed transfer itself posts "received"; the text's own notice comes once.
  EXPECT_EQ(std::count_if(notifier_->posted.begin(), notifier_->posted.end(),
                          [](const MarnNotification& n) { return n.kind == MarnNotification::Kind::textReceived; }),
            1);
  // Dismissing takes the entry off arrivedTexts, but the transfer in the main list keeps its body.
  model_->dismissText(t);
  EXPECT_TRUE(model_->arrivedTexts.get().empty());
  // The body stays for later updates that carry none.
  model_->transferUpdated(t);
  EXPECT_EQ(model_->transfers.get().front().text, "see you at 7");
}

TEST_F(ModelTest, SendingTextsAndTheirFailures) {
  ready({device("d1", "Office PC"), device("d2", "Studio Linux")});
  // Text of nothing but spaces, or an empty device list, ends before any request is made.
  run(model_->sendText("   ", {"d1"}, false));
  run(model_->sendText("hi", {}, false));
  EXPECT_TRUE(requests().empty());

  run(model_->sendText("hi there", {"d1"}, true));
  ASSERT_FALSE(model_->transfers.get().empty());
  EXPECT_EQ(model_->transfers.get().front().text, "hi there");

  struct Case {
    std::optional<protocol::MarnError> error;
    std::vector<std::string> ids;
    std::string problem;
  };
  // Three codes have a wording of their own for texts. The rest use the general error text, which
  // names the device when exactly one was chosen and it is known: "d1" gives Office PC, while two
  // devices or the unknown "gone" give an empty name.
  const Case cases[] = {
      {code("not_supported"), {"d1"}, strings::L10n::textNotSupported()},
      {code("too_large"), {"d1"}, strings::L10n::textTooLong()},
      {code("unsupported_by_peer"), {"d1"}, strings::L10n::macTextPeerOld()},
      {code("unreachable"), {"d1"}, strings::Texts::error(code("unreachable"), "Office PC", "", false)},
      {code("unreachable"), {"d1", "d2"}, strings::Texts::error(code("unreachable"), "", "", false)},
      {code("unreachable"), {"gone"}, strings::Texts::error(code("unreachable"), "", "", false)},
  };
  for (const Case& c : cases) {
    service_->refuseNext("send_text", *c.error);
    run(model_->sendText("hi", c.ids, false));
    EXPECT_EQ(model_->problem.get(), c.problem) << c.error->code;
  }
}

TEST_F(ModelTest, ReceiveFolderAndPolicy) {
  ready();
  protocol::TrustedDevice own = device("own", "A");
  own.receiveDir = "/data/A";
  protocol::TrustedDevice empty = device("empty", "B");
  // An empty folder counts as no folder of its own, so the settings' download folder is used.
  empty.receiveDir = "";
  model_->devices.set({own, empty});
  protocol::Settings s = *model_->settings.get();
  s.downloadDir = "/home/me/Downloads";
  model_->settings.set(s);
  EXPECT_EQ(model_->receiveFolder("own"), "/data/A");
  EXPECT_EQ(model_->receiveFolder("empty"), "/home/me/Downloads");
  // Without a receivePolicy the answer is derived from requireApproval: "ask" as the device comes,
  // "auto" once it is false. A policy that is set wins, even with requireApproval still false.
  protocol::TrustedDevice d = device("x", "X");
  EXPECT_EQ(AppModel::receivePolicy(d), "ask");
  d.requireApproval = false;
  EXPECT_EQ(AppModel::receivePolicy(d), "auto");
  d.receivePolicy = "default";
  EXPECT_EQ(AppModel::receivePolicy(d), "default");

  // Without the feature both choices go out as the older approval request, "default" too, since
  // that request knows nothing but approval or none.
  model_->features.set({});
  run(model_->setReceivePolicy("default", own));
  run(model_->setReceivePolicy("auto", own));
  EXPECT_EQ(requests(), (std::vector<std::string>{"set_device_require_approval", "set_device_require_approval"}));
  model_->features.set({protocol::MarnFeature::receivePolicy});
  run(model_->setReceivePolicy("ask", own));
  EXPECT_EQ(requests(), std::vector<std::string>{"set_device_receive_policy"});
}

// Seconds are rounded up, so 59.2 becomes 60 and shows 1:00. Minutes do not roll over into hours
// (3600 is 60:00), and a time already past shows 0:00 instead of a negative one.
TEST_F(ModelTest, ClockTexts) {
  const std::pair<double, const char*> cases[] = {{59.2, "1:00"}, {125, "2:05"}, {3600, "60:00"}, {-3, "0:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(model_text::clock(seconds), text) << seconds;
}

TEST_F(ModelTest, ConnectionOfADevice) {
  ready();
  struct Case {
    const char* name;
    std::function<void(protocol::TrustedDevice&)> shape;
    std::optional<protocol::ConnectUpdate> live;
    std::optional<strings::Connection> connection;
  };
  const protocol::ConnectUpdate connectedNoPath{"d", "connected", {}, {}, {}};
  const protocol::ConnectUpdate connectedLan{"d", "connected", "lan", {}, {}};
  // The cases fix an order of precedence. A changed identity hides even a live connection; then a
  // live update counts, with the device's own path filling in for a missing one; then
  // reachability, where "unknown" gives none although the last status is connected; last the
  // status itself, where a public address means internet and no address at all means local.
  const Case cases[] = {
      {"changed, even while connected", [](protocol::TrustedDevice& d) { d.lastStatus = "identity_mismatch"; },
       connectedLan, std::nullopt},
      {"live without any path", [](protocol::TrustedDevice&) {}, connectedNoPath, strings::Connection::internetDirect},
      {"live on the device's lan path", [](protocol::TrustedDevice& d) { d.path = "lan"; }, connectedNoPath,
       strings::Connection::localDirect},
      {"reachability unknown",
       [](protocol::TrustedDevice& d) {
         d.reachability = "unknown";
         d.lastStatus = "connected";
       },
       std::nullopt, std::nullopt},
      {"reachability local", [](protocol::TrustedDevice& d) { d.reachability = "local_direct"; }, std::nullopt,
       strings::Connection::localDirect},
      {"connected, nothing else",
       [](protocol::TrustedDevice& d) {
         d.lastStatus = "connected";
         d.addresses.clear();
       },
       std::nullopt, strings::Connection::localDirect},
      {"connected, public address",
       [](protocol::TrustedDevice& d) {
         d.lastStatus = "connected";
         d.addresses = {"[2001:db8::1]:47470"};
       },
       std::nullopt, strings::Connection::internetDirect},
      {"unreachable", [](protocol::TrustedDevice& d) { d.lastStatus = "unreachable"; }, std::nullopt,
       strings::Connection::notReachable},
      {"never seen", [](protocol::TrustedDevice&) {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    protocol::TrustedDevice d = device("d", "D");
    c.shape(d);
    // All cases use the id "d", so a live update left from the case before would decide this one.
    model_->connects.set({});
    if (c.live) model_->connects.set({{"d", *c.live}});
    EXPECT_EQ(model_->connection(d), c.connection) << c.name;
  }
  protocol::TrustedDevice counted = device("d1", "Office PC");
  // A count reported by the device record wins even when it is 0, although one transfer is
  // waiting. Only without it are the waiting transfers counted, which gives 1.
  counted.pendingTransfers = 0;
  model_->transfers.set({transfer("w", "send", "waiting_for_device")});
  EXPECT_EQ(model_->waitingCount(counted), 0);
  counted.pendingTransfers.reset();
  EXPECT_EQ(model_->waitingCount(counted), 1);
}

TEST_F(ModelTest, ADeviceRefusesThisComputerByItsLastStatusUntilConnectedAgain) {
  ready();
  protocol::TrustedDevice d = device("d", "Office PC");
  // Neither an unreachable device nor one with a changed identity counts as refusing this
  // computer; that takes "not_trusted".
  for (const char* status : {"connected", "unreachable", "identity_mismatch"}) {
    d.lastStatus = status;
    EXPECT_FALSE(model_->refusesThisComputer(d)) << status;
  }
  d.lastStatus = "not_trusted";
  EXPECT_TRUE(model_->refusesThisComputer(d));
  d.reachability = "local_direct";
  EXPECT_FALSE(model_->refusesThisComputer(d)) << "it answers on a link now";
  // Cleared again so that the live connection alone has to make the next answer false.
  d.reachability.reset();
  model_->connects.set({{"d", protocol::ConnectUpdate{"d", "connected", "lan", {}, {}}}});
  EXPECT_FALSE(model_->refusesThisComputer(d)) << "connected again since";
}

TEST_F(ModelTest, ConnectAndCheckTexts) {
  ready();
  protocol::TrustedDevice d = device("d", "Office PC");
  const std::string office = "\u2068Office PC\u2069";
  struct Case {
    protocol::ConnectUpdate update;
    std::optional<std::string> text;
  };
  // The last field is the time at which looking ends, shown as what is left: kStart + 61 gives
  // 1:01, and kStart - 5, already past, gives 0:00. Without it the text has no clock. A failure
  // picks its wording by error code, and a connected device needs no text.
  const Case cases[] = {
      {{"d", "looking", {}, {}, kStart - 5}, strings::L10n::macConnectLookingTime(office, "0:00")},
      {{"d", "looking", {}, {}, kStart + 61}, strings::L10n::macConnectLookingTime(office, "1:01")},
      {{"d", "looking", {}, {}, {}}, strings::L10n::macConnectLooking(office)},
      {{"d", "connecting", {}, {}, {}}, strings::L10n::macConnectConnecting(office)},
      {{"d", "failed", {}, {}, {}}, strings::L10n::macConnectFailed()},
      {{"d", "failed", {}, code("unreachable"), {}},
       strings::L10n::macConnectFailed() + " " + strings::L10n::limitsRouter()},
      {{"d", "failed", {}, code("pairing_service_off"), {}}, strings::L10n::errorServiceOff()},
      {{"d", "failed", {}, code("peer_not_there"), {}}, strings::L10n::errorCodePeerNotThere()},
      {{"d", "failed", {}, code("io"), {}}, strings::Texts::error(code("io"), "Office PC", "", false)},
      {{"d", "connected", {}, {}, {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    model_->connects.set({{"d", c.update}});
    EXPECT_EQ(model_->connectText(d), c.text) << c.update.state;
  }
  model_->checks.set({{"d", protocol::DeviceCheck{.deviceId = "d", .ok = true, .reachability = "local_direct"}}});
  EXPECT_EQ(model_->checkText(d), strings::L10n::macCheckOk(office, strings::L10n::statusLocalDirect()));
  // A check that came back with "not_trusted" says so by name; another code such as "io" gets the
  // general failed text.
  model_->checks.set({{"d", protocol::DeviceCheck{.deviceId = "d", .error = code("not_trusted")}}});
  EXPECT_EQ(model_->checkText(d), strings::L10n::attentionNotTrusted(office));
  model_->checks.set({{"d", protocol::DeviceCheck{.deviceId = "d", .error = code("io")}}});
  EXPECT_EQ(model_->checkText(d), strings::L10n::macCheckFailed(office));
}

TEST_F(ModelTest, ConnectCancelAndCheckRequests) {
  protocol::TrustedDevice d = device("d1", "Office PC");
  const std::string office = "\u2068Office PC\u2069";
  ready({d});
  // The held request proves that "looking" is set by the model itself before the core has
  // answered.
  service_->hold("connect_now");
  run(model_->connect(d));
  EXPECT_EQ(model_->connects.get().at("d1").state, "looking") << "shown before the answer";
  // An event before the answer, then a refused request: the failure wins.
  emit({client::MarnEvent::ConnectUpdated{{"d1", "connecting", {}, {}, {}}}});
  service_->refuseNext("connect_now", code("peer_not_there"));
  service_->release("connect_now");
  settle();
  EXPECT_EQ(model_->connects.get().at("d1"), (protocol::ConnectUpdate{"d1", "failed", {}, code("peer_not_there"), {}}));
  service_->refuseNext("cancel_connect", code("internal"));
  run(model_->cancelConnect(d));
  EXPECT_TRUE(model_->connects.get().contains("d1")) << "a failed entry stays";
  // The same refused cancel as before, but on an entry that is still looking: this one is removed.
  // What happens depends on the entry's state, not on the core's answer.
  model_->connects.set({{"d1", {"d1", "looking", {}, {}, {}}}});
  service_->refuseNext("cancel_connect", code("internal"));
  run(model_->cancelConnect(d));
  EXPECT_FALSE(model_->connects.get().contains("d1"));

  protocol::Settings off = *model_->settings.get();
  off.pairingServiceEnabled = false;
  model_->settings.set(off);
  // Empties the list so that the check below speaks of this connect alone. The entry was removed
  // above, so its absence also shows that connect added none while the service is off.
  requests();
  run(model_->connect(d));
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(model_->connects.get().contains("d1"));

  service_->hold("check_device");
  run(model_->check(d));
  // The second check comes while the first is held and is dropped, which is why one request is
  // counted at the end.
  run(model_->check(d));
  EXPECT_EQ(model_->checkText(d), strings::L10n::macCheckRunning(office));
  service_->refuseNext("check_device", code("io"));
  service_->release("check_device");
  settle();
  EXPECT_EQ(requests(), std::vector<std::string>{"check_device"});
  EXPECT_TRUE(model_->checking.get().empty());
  // The request itself was refused, so there is no result to describe; a check that ran and failed
  // would leave a DeviceCheck and a text.
  EXPECT_EQ(model_->checkText(d), std::nullopt);
}

TEST_F(ModelTest, DeviceEdits) {
  protocol::TrustedDevice a = device("a", "Alpha");
  protocol::TrustedDevice b = device("b", "Beta");
  protocol::TrustedDevice c = device("c", "Gamma");
  ready({a, b, c});
  // A blank name, or the device's own name with or without spaces around it, clears the local name
  // (nil) instead of storing a copy.
  for (const char* typed : {"   ", "Alpha", " Alpha\n"}) run(model_->rename(a, typed));
  run(model_->rename(a, "  Desk  "));
  EXPECT_EQ(service_->calls(), (std::vector<std::string>{"rename_device:nil", "rename_device:nil", "rename_device:nil",
                                                         "rename_device:Desk"}));
  EXPECT_EQ(model_->device("a")->localName, "Desk");

  requests();
  // No text, no port, port 0, and 65536, one above the largest port. The last has a port that is
  // accepted below, so it falls on its host.
  for (const char* typed : {"", "host", "host:0", "host:65536", "h:47470"}) {
    // Cleared in each round, or the message of the round before would satisfy the check.
    model_->problem.set(std::nullopt);
    EXPECT_FALSE(runBool(model_->addAddress(typed, a))) << typed;
    EXPECT_EQ(model_->problem.get(), strings::L10n::macAddressInvalid()) << typed;
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(runBool(model_->addAddress("10.0.0.5:47470, example.org:47470", a)));

  // One refusal out of three must not stop the loop: all three devices are still asked for, and
  // the problem names none of them.
  service_->refuseNext("revoke_device", code("not_found"));
  model_->problem.set(std::nullopt);
  requests();
  run(model_->removeAllTrust());
  EXPECT_EQ(requests(), (std::vector<std::string>{"revoke_device", "revoke_device", "revoke_device"}));
  EXPECT_EQ(model_->problem.get(), strings::Texts::error(code("not_found"), "", "", false));
}

TEST_F(ModelTest, NetworkChangesOnlyWhileReady) {
  world();
  makeModel();
  // The model exists but has not been started, so the change asks nothing of the core.
  model_->networkChanged("wake");
  settle();
  EXPECT_TRUE(service_->requests().empty());
  model_->start();
  settle();
  // Drops what starting up asked for, leaving just the network change to be counted.
  requests();
  model_->networkChanged("path");
  EXPECT_TRUE(requests().empty()) << "posted, not run inline";
  settle();
  EXPECT_EQ(requests(), std::vector<std::string>{"network_changed"});
}

TEST_F(ModelTest, SettingsChangesAndThePairingService) {
  ready();
  protocol::SettingsChange rename{};
  // An empty name is refused with the field in the error, and the settings held stay as they were.
  rename.deviceName = "";
  const std::optional<protocol::Settings> before = model_->settings.get();
  run(model_->update(rename));
  EXPECT_EQ(model_->settings.get(), before);
  EXPECT_EQ(model_->problem.get(),
            strings::Texts::error(protocol::MarnError{"invalid_request", "device_name", std::nullopt}, "", "", false));
  rename.deviceName = "Desk";
  run(model_->update(rename));
  EXPECT_EQ(model_->settings.get()->deviceName, "Desk");

  struct Case {
    std::optional<std::optional<std::string>> url;  // outer none: no settings at all
    std::optional<bool> enabled;
    bool has, on;
    std::optional<std::string> block;
  };
  // The first two rows differ in the nested optional: nullopt means no settings at all, an empty
  // inner optional means settings without an address. A service exists when the address is not
  // empty, and it is on when enabled is explicitly true; left unset it counts as off.
  const Case cases[] = {
      {std::nullopt, true, false, false, strings::L10n::macConnectUnavailable()},
      {std::optional<std::string>{}, true, false, false, strings::L10n::macConnectUnavailable()},
      {std::string(""), true, false, false, strings::L10n::macConnectUnavailable()},
      {std::string("wss://x"), std::nullopt, true, false, strings::L10n::errorServiceOff()},
      {std::string("wss://x"), false, true, false, strings::L10n::errorServiceOff()},
      {std::string("wss://x"), true, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    if (!c.url) {
      model_->settings.set(std::nullopt);
    } else {
      protocol::Settings s{};
      s.pairingServiceUrl = *c.url;
      s.pairingServiceEnabled = c.enabled;
      model_->settings.set(s);
    }
    EXPECT_EQ(model_->hasPairingService(), c.has);
    EXPECT_EQ(model_->pairingServiceOn(), c.on);
    EXPECT_EQ(model_->serviceBlock(), c.block);
  }
}

}  // namespace
}  // namespace marn::kit::model

// Simulated sends, the queue, the controls of a transfer, incoming offers and texts, and
// the ask rule with its budget.
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "tests/kit/simulated/fake_fixture.h"

namespace marn::kit::simulated {
namespace {

using Strings = std::vector<std::string>;

// Builds a device record whose name follows its number, so peer(1, ...) is found again with
// deviceNamed("Peer 1"). A null status is passed on as it is. The approval flag matters to
// incoming offers: without a receive policy on the device, true makes a file offer wait for an
// answer and false lets it through.
protocol::TrustedDevice peer(std::int64_t i, std::optional<std::string> status, bool approval = true) {
  return FakeMarnService::device(i, "Peer " + std::to_string(i), "linux", std::move(status), "192.168.1.9:47470",
                                 std::nullopt, approval);
}

// Follows one send to a reachable and an unreachable device, with the first device named twice.
// Event lines, transfers, queue and pending count are compared after the one call, so a change to
// the order of events in a send shows up here first.
TEST_F(FakeServiceTest, SendMakesOneJobAndATransferPerDevice) {
  const protocol::TrustedDevice a = peer(1, "connected");
  const protocol::TrustedDevice b = peer(2, "unreachable");
  empty(false, true, {a, b});
  // Three recipients go in but two transfers come out: the repeated device is dropped, in the call
  // log as well. The result's own transfer id is the first of the list, s2.
  protocol::SendResult sent =
      value(service_->send({a.deviceId, b.deviceId, a.deviceId}, {"/nonexistent/x", "/nonexistent/y/"}));
  EXPECT_EQ(sent, (protocol::SendResult{"s2", Strings{"s2", "s3"}, "job1"}));
  EXPECT_EQ(service_->calls(), (Strings{"send:" + a.deviceId, "send:" + b.deviceId}));
  // Both transfers are announced before the job enters the queue, and the queue, activity and
  // device events come once for the whole send, not once per recipient. Peer 2 goes straight to
  // waiting_for_device without passing through connecting.
  EXPECT_EQ(lines(), (Strings{"transfer_updated s2 connecting 0", "transfer_updated s3 waiting_for_device 0", "queue 1",
                              "activity transferring", "devices 2"}));
  std::vector<protocol::TransferInfo> all = value(service_->transfers());
  ASSERT_EQ(all.size(), 2u);
  // Transfers are listed newest first, the reverse of the order in which the send made them, so
  // index 0 is s3 for the unreachable device.
  EXPECT_EQ(all[0].transferId, "s3");
  EXPECT_EQ(all[0].error, (protocol::MarnError{"unreachable", "no address answered", std::nullopt}));
  EXPECT_EQ(all[0].nextAttemptAt, kStart + 5);
  // A path that does not exist is counted as 4194304 bytes, so two of them give 8388608.
  EXPECT_EQ(all[1].totalBytes, 2 * 4194304);
  // Items are the last components of the paths, and a trailing slash does not make an empty name:
  // "/nonexistent/y/" becomes "y".
  EXPECT_EQ(all[1].items, (Strings{"x", "y"}));
  EXPECT_EQ(all[1].jobId, "job1");
  std::vector<protocol::QueueJob> queue = value(service_->queue());
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].destinations.size(), 2u);
  EXPECT_EQ(queue[0].paths.size(), 2u);
  EXPECT_EQ(deviceNamed("Peer 1").pendingTransfers, 1);
}

// A send is refused as a whole. Recipients are gone through in order and logged as they are looked
// at, but no transfer, job or event may exist until the whole list has passed.
TEST_F(FakeServiceTest, RefusedSendsLeaveNothingButTheLog) {
  const protocol::TrustedDevice a = peer(1, "connected");
  protocol::TrustedDevice changed = peer(2, "identity_mismatch");
  empty(false, true, {a, changed});
  // The daemon's answer to a send without a recipient.
  EXPECT_EQ(outcome(service_->send({}, {"/x"})), "invalid_request / no recipient");
  // The first recipient is good, yet gets no transfer, because the second is unknown. The walk
  // stops at "nobody", so "later" never reaches the call log checked below.
  EXPECT_EQ(outcome(service_->send({a.deviceId, "nobody", "later"}, {"/x"})), "not_found / no such device");
  EXPECT_EQ(outcome(service_->send({changed.deviceId}, {"/x"})), "identity_mismatch / another key");
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(value(service_->transfers()).empty());
  EXPECT_EQ(service_->calls(), (Strings{"send:" + a.deviceId, "send:nobody", "send:" + changed.deviceId}));
  // The job is still number 1, so the refused sends used up no job number. An empty path list is
  // accepted.
  EXPECT_EQ(value(service_->send({a.deviceId}, {}, "drop")).jobId, "job1");
  EXPECT_EQ(service_->calls().back(), "send:" + a.deviceId);
  // Three entries are left from the refused sends, so index 3 is the first one of this send: the
  // origin is logged before the recipient.
  EXPECT_EQ(service_->calls()[3], "send_origin:drop");
}

TEST_F(FakeServiceTest, SendSizes) {
  const protocol::TrustedDevice a = peer(1, "connected");
  empty(false, true, {a});
  // The process id in the name keeps test processes running at the same time from sharing the
  // file.
  const auto file = std::filesystem::temp_directory_path() / ("marn-fake-size-" + std::to_string(::getpid()));
  // The stream is a temporary, so it is closed and its ten bytes are written out at the end of
  // this statement, before the send looks at the size.
  std::ofstream(file) << "0123456789";
  value(service_->send({a.deviceId}, {file.string(), "/nonexistent"}));
  // Removed before the transfer is read back: the size has to be taken during the send, not when
  // transfers() is asked.
  std::filesystem::remove(file);
  EXPECT_EQ(value(service_->transfers())[0].totalBytes, 10 + 4194304);
  value(service_->send({a.deviceId}, {}));
  const protocol::TransferInfo nothing = value(service_->transfers())[0];
  // An empty send still counts one byte and one entry, though it has no file and no items.
  EXPECT_EQ(nothing.totalBytes, 1);
  EXPECT_EQ(nothing.entryCount, 1);
  EXPECT_EQ(nothing.fileCount, 0);
  EXPECT_EQ(nothing.items, Strings{});
  // The queue runs oldest first, unlike the transfers, so the latest job is at the back.
  EXPECT_EQ(value(service_->queue()).back().paths, Strings{});
}

// The limit on a text is 262144 bytes inclusive: that length passes and 262145 is refused. Both
// refusals come before anything is logged.
TEST_F(FakeServiceTest, TextSendLimits) {
  const protocol::TrustedDevice a = peer(1, "connected");
  empty(false, true, {a});
  EXPECT_EQ(outcome(service_->sendText({a.deviceId}, "")), "invalid_request / text is empty");
  EXPECT_EQ(outcome(service_->sendText({a.deviceId}, std::string(262145, 'x'))),
            "too_large / the text is over the limit");
  EXPECT_TRUE(service_->calls().empty());
  EXPECT_EQ(outcome(service_->sendText({a.deviceId}, std::string(262144, 'x'))), "done");
  // A single space is a text: it is neither trimmed nor taken for empty, and counts as one byte.
  EXPECT_EQ(outcome(service_->sendText({a.deviceId}, " ")), "done");
  const protocol::TransferInfo text = value(service_->transfers())[0];
  EXPECT_EQ(text.payload, "text");
  EXPECT_EQ(text.text, " ");
  EXPECT_EQ(text.totalBytes, 1);
  EXPECT_EQ(service_->calls(), (Strings{"send_text", "send:" + a.deviceId, "send_text", "send:" + a.deviceId}));
  service_->setFeatures({});
  // With the features taken away, even an empty text is answered with not_supported, so the
  // feature check comes before the check of the text.
  EXPECT_EQ(outcome(service_->sendText({a.deviceId}, "")), "not_supported / this core does not have the feature yet");
}

// Runs each control against transfers of the demo data in various states. The cases share one
// service and run in order, so later rows build on earlier ones: "resume paused" needs t9 still
// paused after "pause paused". Moving or adding a row can change the outcome of those after it and
// the checks below the loop.
TEST_F(FakeServiceTest, TransferControls) {
  demo();
  struct Case {
    const char* name;
    std::function<client::MarnService::Done(client::MarnService&)> op;
    const char* outcome;
    // The transfer's state afterwards.
    const char* id;
    // Null for an id that does not exist, where there is no state to look up.
    const char* stateAfter;
  };
  const Case cases[] = {
      {"pause needs attention", [](client::MarnService& s) { return s.pauseTransfer("t8"); },
       "invalid_request / cannot be paused", "t8", "needs_attention"},
      {"pause ended", [](client::MarnService& s) { return s.pauseTransfer("t6"); },
       "invalid_request / cannot be paused", "t6", "completed"},
      {"pause paused", [](client::MarnService& s) { return s.pauseTransfer("t9"); }, "done", "t9", "paused"},
      {"pause unknown", [](client::MarnService& s) { return s.pauseTransfer("zz"); }, "not_found / no such transfer",
       "zz", nullptr},
      {"resume running", [](client::MarnService& s) { return s.resumeTransfer("t1"); }, "invalid_request / not paused",
       "t1", "transferring"},
      {"resume paused", [](client::MarnService& s) { return s.resumeTransfer("t9"); }, "done", "t9", "connecting"},
      {"retry completed", [](client::MarnService& s) { return s.retryTransfer("t6"); }, "invalid_request / ended", "t6",
       "completed"},
      {"retry failed", [](client::MarnService& s) { return s.retryTransfer("t7"); }, "done", "t7", "connecting"},
      {"retry unreachable", [](client::MarnService& s) { return s.retryTransfer("t8"); }, "done", "t8",
       "waiting_for_device"},
      {"remove running", [](client::MarnService& s) { return s.removeTransfer("t1"); },
       "invalid_request / has not ended", "t1", "transferring"},
      {"cancel ended", [](client::MarnService& s) { return s.cancelTransfer("t5"); }, "done", "t5", "completed"},
      {"cancel running", [](client::MarnService& s) { return s.cancelTransfer("t2"); }, "done", "t2", "cancelled"},
      {"cancel unknown", [](client::MarnService& s) { return s.cancelTransfer("zz"); }, "not_found / no such transfer",
       "zz", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.op(*service_)), c.outcome);
    if (c.stateAfter) {
      EXPECT_EQ(transfer(c.id).state, c.stateAfter);
    }
  }
  // Resuming and retrying both start a new attempt, and a retry also drops the old error. For t8
  // the device is still out of reach, so its retry ends in waiting with the error unreachable.
  EXPECT_EQ(transfer("t9").state, "connecting");
  EXPECT_EQ(transfer("t9").attempts, 2);
  EXPECT_EQ(transfer("t7").attempts, 2);
  EXPECT_FALSE(transfer("t7").error);
  EXPECT_EQ(transfer("t8").error->code, "unreachable");
  EXPECT_EQ(transfer("t2").error, (protocol::MarnError{"cancelled", "cancelled here", std::nullopt}));
  EXPECT_EQ(transfer("t5").state, "completed");
  // lines() hands over the events so far and empties the list. Without this the checks below would
  // also see those of the loop.
  lines();

  // An expired transfer is the exception among failed ones: it cannot be retried, while t7 above
  // could. It has ended all the same, so it can be removed.
  service_->simulateTransfer("t3", "failed", std::nullopt, protocol::MarnError{"expired", "expired", std::nullopt},
                             std::nullopt);
  EXPECT_EQ(outcome(service_->retryTransfer("t3")), "invalid_request / expired");
  EXPECT_EQ(outcome(service_->removeTransfer("t3")), "done");
  lines();
  EXPECT_EQ(outcome(service_->removeTransfer("t6")), "done");
  EXPECT_EQ(lines(), Strings{"queue 0"});
  // t2, t5, t7 ... every ended transfer goes; the others stay in order.
  const std::int64_t cleared = value(service_->clearFinishedTransfers());
  EXPECT_EQ(cleared, 4);
  EXPECT_TRUE(lines().empty());
  Strings left;
  for (const auto& t : value(service_->transfers())) left.push_back(t.transferId);
  // t7 had failed in the demo data but stays, because its retry put it back to connecting.
  // Clearing goes by the state now, not by an earlier failure.
  EXPECT_EQ(left, (Strings{"t1", "t4", "t9", "t7", "t8"}));
}

// Pausing twice is no error: the second call succeeds and sends an update with the byte count of
// the transfer, and speed and remaining time are empty afterwards.
TEST_F(FakeServiceTest, PausingAPausedTransferClearsOnlyTimes) {
  demo();
  service_->simulateTransfer("t1", "paused", std::nullopt, std::nullopt, std::nullopt);
  lines();
  value(service_->pauseTransfer("t1"));
  // The state did not change, so no queue event.
  EXPECT_EQ(lines(), (Strings{"transfer_updated t1 paused 314572800", "activity needs_attention"}));
  const protocol::TransferInfo t = transfer("t1");
  EXPECT_FALSE(t.speedBps);
  EXPECT_FALSE(t.etaSecs);
}

// Table of when an incoming offer waits for the user. Each row makes one device and one set of
// settings, then sends it a file offer and a text, since the two are judged differently.
TEST_F(FakeServiceTest, AskRule) {
  struct Case {
    const char* name;
    std::optional<std::string> policy;
    bool requireApproval;
    protocol::SettingsChange settings;
    std::optional<std::string> folder;
    std::int64_t bytes;
    // The reason expected on the file offer; empty means it is accepted without asking.
    std::optional<std::string> fileReason;
    bool textAsked;
  };
  // Turns the general question off. The "ask policy" row shows that a device's own "ask" still
  // wins over it.
  protocol::SettingsChange noAsk{.askBeforeReceiving = false};
  protocol::SettingsChange trusted{.askBeforeReceiving = true, .autoAcceptTrusted = true, .autoAcceptText = true};
  protocol::SettingsChange limit{.askBeforeReceiving = false};
  limit.autoAcceptMaxBytes = std::int64_t{100};
  const Case cases[] = {
      {"ask policy", "ask", false, noAsk, "/in", 1, "device_policy", true},
      {"default asks", "default", true, {}, "/in", 1, "policy", true},
      {"default trusted", "default", true, trusted, "/in", 1, std::nullopt, false},
      {"no policy, no approval", std::nullopt, false, {}, "/in", 1, std::nullopt, false},
      {"no policy, approval", std::nullopt, true, {}, "/in", 1, "policy", true},
      {"auto without folder", "auto", false, {}, std::nullopt, 1, "no_folder", false},
      {"not asking", "default", true, noAsk, "/in", 1, std::nullopt, false},
      {"at the size limit", "auto", false, limit, "/in", 100, std::nullopt, false},
      {"over the size limit", "auto", false, limit, "/in", 101, "over_size_limit", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::TrustedDevice d = peer(1, "connected", c.requireApproval);
    d.receivePolicy = c.policy;
    d.receiveDir = c.folder;
    empty(false, true, {d});
    // Applied after empty(), which starts the row over, and before the offers, which are judged as
    // they arrive.
    value(service_->updateSettings(c.settings));
    service_->simulateOffer(d.deviceId, {"a"}, c.bytes);
    service_->simulateTextOffer(d.deviceId, "hello");
    std::vector<protocol::TransferInfo> all = value(service_->transfers());
    ASSERT_EQ(all.size(), 2u);
    // Newest first: the file offer came first and is at index 1, the text at index 0.
    EXPECT_EQ(all[1].askReason, c.fileReason);
    EXPECT_EQ(all[1].state, c.fileReason ? "awaiting_acceptance" : "transferring");
    EXPECT_EQ(all[0].state, c.textAsked ? "awaiting_acceptance" : "completed");
    // A text carries no reason even when it waits, so its state is what tells that it was asked.
    EXPECT_FALSE(all[0].askReason);
  }
}

// Offers accepted without asking draw on a shared budget. The device has a folder and needs no
// approval, so nothing but the budget can make its offers wait.
TEST_F(FakeServiceTest, BudgetOfAutomaticAcceptance) {
  protocol::TrustedDevice d = peer(1, "connected", false);
  d.receiveDir = "/in";
  empty(false, true, {d});
  protocol::SettingsChange budget{};
  // Removes the limit on a single offer, which could otherwise stop the offer of nearly the full
  // 64-bit range further down before the budget is looked at.
  budget.autoAcceptMaxBytes = protocol::Clearable<std::int64_t>::cleared();
  budget.autoAcceptBudgetBytes = std::int64_t{1000};
  value(service_->updateSettings(budget));
  service_->simulateOffer(d.deviceId, {"a"}, 600);
  service_->simulateOffer(d.deviceId, {"b"}, 400);
  // 600 and 400 use up the 1000 exactly and both pass; this one more byte is over and has to ask.
  service_->simulateOffer(d.deviceId, {"c"}, 1);
  std::vector<protocol::TransferInfo> all = value(service_->transfers());
  EXPECT_EQ(all[0].askReason, "over_budget");
  EXPECT_FALSE(all[1].askReason);
  EXPECT_EQ(all[1].destination, "/in");
  // Sums that would leave the 64-bit range stay at its top.
  budget.autoAcceptBudgetBytes = std::numeric_limits<std::int64_t>::max();
  value(service_->updateSettings(budget));
  empty(false, true, {d});
  // Set once more after empty(), so the second round holds whatever settings empty() leaves
  // behind.
  value(service_->updateSettings(budget));
  service_->simulateOffer(d.deviceId, {"a"}, std::numeric_limits<std::int64_t>::max() - 10);
  // The sum would be 90 over the largest value. Held at the top it equals the budget, which is
  // still within it, so this offer passes too.
  service_->simulateOffer(d.deviceId, {"b"}, 100);
  EXPECT_EQ(value(service_->transfers())[0].askReason, std::nullopt);
}

// Takes offers through refusal, acceptance and decline. A refused answer leaves the offer open:
// the same id is accepted after the attempt without a destination.
TEST_F(FakeServiceTest, OffersAndTheirAnswers) {
  demo();
  const protocol::TrustedDevice office = deviceNamed("Office PC");
  Strings names;
  for (int i = 0; i < 25; ++i) names.push_back("n" + std::to_string(i));
  const std::string id = service_->simulateOffer(office.deviceId, names, 5000);
  EXPECT_EQ(id, "r1");
  std::vector<client::MarnEvent> got = events();
  ASSERT_EQ(got.size(), 3u);
  const protocol::Offer& offer = got[0].get<client::MarnEvent::OfferReceived>()->offer;
  // The names are cut to 20, while the counts keep the full 25. Whoever shows the number of items
  // must take it from a count, not from the length of the list.
  EXPECT_EQ(offer.topLevel.size(), 20u);
  EXPECT_EQ(offer.transfer.items->size(), 20u);
  EXPECT_EQ(offer.transfer.entryCount, 25);
  EXPECT_EQ(offer.transfer.itemCount, 25);
  EXPECT_EQ(offer.transfer.answerBy, kStart + 300);
  EXPECT_FALSE(offer.autoAccepted);
  EXPECT_EQ(line(got[2]), "activity needs_attention");
  EXPECT_EQ(service_->simulateOffer("nobody", {"a"}, 1), "");

  // t1 exists, but it is not an incoming offer waiting for an answer, so it is reported as not
  // found.
  EXPECT_EQ(outcome(service_->respondOffer("t1", true, "/x")), "not_found / no such offer");
  EXPECT_EQ(outcome(service_->respondOffer(id, true, std::nullopt)), "invalid_request / no destination");
  EXPECT_EQ(outcome(service_->respondOffer(id, true, "/x", "overwrite")), "done");
  EXPECT_EQ(transfer(id).destination, "/x");
  EXPECT_EQ(transfer(id).state, "transferring");
  // The deadline goes away once the offer is answered.
  EXPECT_FALSE(transfer(id).answerBy);
  const std::string declined = service_->simulateOffer(office.deviceId, {"b"}, 1);
  EXPECT_EQ(outcome(service_->respondOffer(declined, false, std::nullopt)), "done");
  EXPECT_EQ(transfer(declined).error, (protocol::MarnError{"declined", "declined here", std::nullopt}));
  const std::string text = service_->simulateTextOffer(office.deviceId, "a secret");
  // A text needs no destination, unlike the file offer above that was refused for lacking one.
  EXPECT_EQ(outcome(service_->respondOffer(text, true, std::nullopt)), "done");
  EXPECT_FALSE(transfer(text).destination);
  // Refused answers are logged as well: the first two entries are the calls for t1 and the one
  // without a destination. The last part appears when a choice for existing files was passed.
  EXPECT_EQ(service_->calls(), (Strings{"respond_offer:true", "respond_offer:true", "respond_offer:true:overwrite",
                                        "respond_offer:false", "respond_offer:true"}));
}

// Follows texts that are accepted without asking, from the offer to their delivery. The text
// itself comes last, after the transfer has completed and left the queue.
TEST_F(FakeServiceTest, TextsArrive) {
  protocol::TrustedDevice d = peer(1, "connected", false);
  empty(false, true, {d});
  const std::string link = service_->simulateTextOffer(d.deviceId, "https://example.org/a");
  EXPECT_EQ(lines(), (Strings{"offer_received " + link + " auto", "transfer_updated " + link + " transferring 0",
                              "activity transferring", "transfer_updated " + link + " completed 21", "queue 0",
                              "activity idle", "text_received " + link + " link"}));
  // A text counts as a link when it is an address as a whole; words in front of one make it plain
  // text.
  service_->simulateTextOffer(d.deviceId, "see https://example.org/a");
  EXPECT_EQ(lines().back(), "text_received r2 text");
  EXPECT_EQ(transfer("r2").verified, true);
  // Completing a transfer that has no text waiting delivers none.
  service_->simulateTextArrived("r2");
  // The transfer was already completed, so its state does not change and no queue event is sent,
  // as with a repeated pause.
  EXPECT_EQ(lines(), (Strings{"transfer_updated r2 completed 25", "activity idle"}));
  service_->simulateTextArrived("zz");
  EXPECT_TRUE(lines().empty());
}

// A job stays in the queue while at least one of its transfers is open: cancelling the first of
// two keeps it, cancelling the second removes it.
TEST_F(FakeServiceTest, JobsLeaveTheQueueWhenEveryTransferEnded) {
  const protocol::TrustedDevice a = peer(1, "connected");
  const protocol::TrustedDevice b = peer(2, "connected");
  empty(false, true, {a, b});
  protocol::SendResult sent = value(service_->send({a.deviceId, b.deviceId}, {"/x"}));
  value(service_->cancelTransfer(sent.transferIds->at(0)));
  EXPECT_EQ(value(service_->queue()).size(), 1u);
  value(service_->cancelTransfer(sent.transferIds->at(1)));
  EXPECT_TRUE(value(service_->queue()).empty());
  EXPECT_EQ(deviceNamed("Peer 1").pendingTransfers, 0);
}

// The four history calls are refused before they are logged, so the call log stays empty.
TEST_F(FakeServiceTest, HistoryIsNotKept) {
  demo();
  EXPECT_EQ(outcome(service_->history({})), "not_supported / this core does not have the feature yet");
  EXPECT_EQ(outcome(service_->removeHistoryEntry("h")), "not_supported / this core does not have the feature yet");
  EXPECT_EQ(outcome(service_->clearHistory()), "not_supported / this core does not have the feature yet");
  EXPECT_EQ(outcome(service_->retryHistoryEntry("h")), "not_supported / this core does not have the feature yet");
  EXPECT_TRUE(service_->calls().empty());
}

}  // namespace
}  // namespace marn::kit::simulated

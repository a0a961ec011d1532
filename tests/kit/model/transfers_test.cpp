// Transfer lists, rows, titles and guards; sending and the operations on transfers; the
// merge of a changed transfer with its notifications.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "tests/kit/model/model_fixture.h"
#include "tests/support/sandbox.h"

namespace marn::kit::model {
namespace {

// Checks how the model sorts, folds, names, guards and notifies transfers, and how sending,
// removing and pausing change them. Tests either set the model's properties directly or pass
// events through emit and settle, then read the derived lists, the service's requests and the
// posted notifications. Several tests use a ReadTracker to see whether a change reaches a reader
// of particular values; it is made anew in each step where a loop counts such calls. Derived rows
// and counts depend on the transfers together with the set of removed ids, so tests change both.
// Many loops carry state from one step to the next, and the order of their steps matters.
TEST_F(ModelTest, ListOfEachTransfer) {
  world();
  makeModel();
  struct Case {
    const char* direction;
    const char* state;
    std::optional<const char*> error;
    std::optional<bool> resumable;
    protocol::TransferList list;
  };
  // An unknown state counts as active, so a transfer from a newer core stays visible. A failed
  // download is filed as completed when it was declined here or timed out for good; if it can be
  // resumed, or gives no reason, it needs attention. A failed send needs attention even when
  // declined, since the other side did that.
  const Case cases[] = {
      {"send", "waiting_for_device", {}, {}, protocol::TransferList::queued},
      {"send", "paused", {}, {}, protocol::TransferList::queued},
      {"send", "verifying_integrity", {}, {}, protocol::TransferList::active},
      {"send", "from_a_newer_core", {}, {}, protocol::TransferList::active},
      {"receive", "completed", {}, {}, protocol::TransferList::completed},
      {"send", "cancelled", {}, {}, protocol::TransferList::attention},
      {"receive", "failed", "declined", {}, protocol::TransferList::completed},
      {"receive", "failed", "timeout", false, protocol::TransferList::completed},
      {"receive", "failed", "declined", true, protocol::TransferList::attention},
      {"send", "failed", "declined", {}, protocol::TransferList::attention},
      {"receive", "failed", {}, {}, protocol::TransferList::attention},
  };
  std::vector<protocol::TransferInfo> all;
  int n = 0;
  for (const Case& c : cases) {
    protocol::TransferInfo t = transfer("t" + std::to_string(n++), c.direction, c.state);
    if (c.error) t.error = code(*c.error);
    t.resumable = c.resumable;
    all.push_back(t);
  }
  model_->transfers.set(all);
  // Only t0 is hidden, so each transfer is expected in its list except the one at index 0.
  model_->removed.set({"t0"});
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::vector<protocol::TransferInfo> in = model_->transfersIn(cases[i].list);
    const bool listed = std::any_of(in.begin(), in.end(), [&](const protocol::TransferInfo& t) { return t == all[i]; });
    EXPECT_EQ(listed, i != 0) << cases[i].direction << " " << cases[i].state;
  }
  EXPECT_EQ(model_->count(protocol::TransferList::queued), 1U) << "the removed one is hidden";
  // t0 to t3 are open: waiting, paused, verifying and the unknown state. The active count below
  // takes t2 and t3.
  EXPECT_EQ(model_->openTransferCount(), 4U) << "removed ones and unknown states still count";
  EXPECT_EQ(model_->activeTransferCount(), 2U);
}

// Transfers of one job are shown as one row, but separately in each list, because they can stand
// in different states.
TEST_F(ModelTest, RowsFoldAJobPerList) {
  world();
  makeModel();
  protocol::TransferInfo a = transfer("a", "send", "waiting_for_device");
  protocol::TransferInfo b = transfer("b", "send", "completed");
  protocol::TransferInfo c = transfer("c", "send", "paused");
  protocol::TransferInfo lone = transfer("lone", "send", "paused");
  a.jobId = b.jobId = c.jobId = "j";
  // "lone" lies between the parts of the job. The job's row takes the place of its first transfer,
  // a, and c is folded into it, so "lone" comes second.
  model_->transfers.set({a, lone, b, c});
  const std::vector<TransferGroup> queued = model_->rows(protocol::TransferList::queued);
  ASSERT_EQ(queued.size(), 2U);
  // The list is part of the row's id; without it the job's queued and completed rows would share
  // one.
  EXPECT_EQ(queued[0].id, "j/queued");
  EXPECT_TRUE(queued[0].isGroup());
  // The bytes of a and c together; b belongs to the completed row and is not added.
  EXPECT_EQ(queued[0].totalBytes(), 200);
  EXPECT_EQ(queued[1].id, "lone");
  const std::vector<TransferGroup> done = model_->rows(protocol::TransferList::completed);
  ASSERT_EQ(done.size(), 1U);
  EXPECT_EQ(done[0].id, "j/completed");
  // A row with a single transfer is no group, although the transfer belongs to a job and the row
  // is named after it.
  EXPECT_FALSE(done[0].isGroup());
  // Without the job listed, the siblings are the transfers that carry its id.
  EXPECT_EQ(model_->delivered(a), strings::L10n::transferDelivered(1, 3));
  // Once listed, the job's own destinations decide and not the transfers with its id. It has one
  // here, and a count of one is not worth showing.
  model_->jobs.set({protocol::QueueJob{.jobId = "j", .destinations = {a}}});
  EXPECT_EQ(model_->delivered(a), std::nullopt);
}

TEST_F(ModelTest, TitlesAndStateItems) {
  world();
  makeModel();
  struct Case {
    std::function<void(protocol::TransferInfo&)> shape;
    std::string title;
  };
  // A text shows its body with line breaks made spaces, or the general title when the body is
  // missing or empty. One item gives its name. For more, the larger of the stated and the listed
  // number is used: 5 against 2 gives 5, 1 against 2 gives 2, and an entry count of 0 still gives
  // 1. Otherwise the title is the top folder of the current path or the saved name.
  const Case cases[] = {
      {[](protocol::TransferInfo& t) { t.payload = "text"; }, strings::L10n::macTextTitle()},
      {[](protocol::TransferInfo& t) {
         t.payload = "text";
         t.text = "";
       },
       strings::L10n::macTextTitle()},
      {[](protocol::TransferInfo& t) {
         t.payload = "text";
         t.text = "hello\nthere";
       },
       "hello there"},
      {[](protocol::TransferInfo& t) { t.items = {{"only.txt"}}; }, "only.txt"},
      {[](protocol::TransferInfo& t) {
         t.items = {{"a", "b"}};
         t.itemCount = 5;
       },
       strings::L10n::transferItems(5)},
      {[](protocol::TransferInfo& t) {
         t.items = {{"a", "b"}};
         t.itemCount = 1;
       },
       strings::L10n::transferItems(2)},
      {[](protocol::TransferInfo& t) { t.entryCount = 0; }, strings::L10n::transferItems(1)},
      {[](protocol::TransferInfo& t) { t.entryCount = 3; }, strings::L10n::transferItems(3)},
      {[](protocol::TransferInfo& t) { t.currentPath = "/Trip/day 1/IMG.jpg"; }, "Trip"},
      {[](protocol::TransferInfo& t) { t.savedAs = {{"Budget.xlsx"}}; }, "Budget.xlsx"},
  };
  for (const Case& c : cases) {
    protocol::TransferInfo t = transfer("t", "receive", "transferring");
    c.shape(t);
    EXPECT_EQ(model_->title(t), c.title);
  }
  // The item of a state line: a file named only in the error's message, in needs attention.
  protocol::TransferInfo changed = transfer("t", "send", "needs_attention");
  // The path appears just inside the message, and its last part, "page 3.png", is taken from it.
  changed.error = protocol::MarnError{"source_changed", "changed: /Users/me/Scans/page 3.png", std::nullopt};
  changed.currentPath = "Scans/page 1.png";
  EXPECT_EQ(model_->stateText(changed), strings::Texts::state(changed, "page 3.png"));
  // The same transfer, failed: the message is no longer searched, and the current path is used
  // whole.
  changed.state = "failed";
  EXPECT_EQ(model_->stateText(changed), strings::Texts::state(changed, "Scans/page 1.png"));
}

TEST_F(ModelTest, SavedPathsAndGuards) {
  world();
  makeModel();
  protocol::TransferInfo got = transfer("r", "receive", "completed");
  got.destination = "/home/me/Downloads";
  // Each saved name is joined to the destination, including a name changed to avoid an existing
  // file.
  got.savedAs = {{"a.txt", "b (1).txt"}};
  EXPECT_EQ(model_->savedPaths(got),
            (std::vector<std::string>{"/home/me/Downloads/a.txt", "/home/me/Downloads/b (1).txt"}));
  // The same record as a send gives no paths, whatever savedAs holds.
  got.direction = "send";
  EXPECT_TRUE(model_->savedPaths(got).empty());

  protocol::TrustedDevice changed = device("changed", "Changed");
  changed.lastStatus = "identity_mismatch";
  // "gone", used in the cases below, is deliberately not in this list, which separates a forgotten
  // device from one whose identity changed.
  model_->devices.set({device("d1", "Office PC"), changed});
  struct Case {
    const char* direction;
    const char* state;
    bool job;
    const char* deviceId;
    std::optional<const char*> error;
    bool pause, tryNow, retry;
  };
  // Pausing needs a send that belongs to a job and has neither ended nor asks for attention; an
  // unknown state may be paused. Trying now needs a waiting transfer whose device has not changed
  // its identity, and a forgotten device is no obstacle. Retrying is stricter: the device must
  // still be listed and unchanged, and an expired transfer cannot be retried.
  const Case cases[] = {
      {"send", "unknown", true, "d1", {}, true, false, false},
      {"receive", "transferring", true, "d1", {}, false, false, false},
      {"send", "transferring", false, "d1", {}, false, false, false},
      {"send", "needs_attention", true, "d1", {}, false, false, false},
      {"send", "waiting_for_device", true, "gone", {}, true, true, false},
      {"send", "waiting_for_device", true, "changed", {}, true, false, false},
      {"send", "failed", true, "d1", "unreachable", false, false, true},
      {"send", "failed", true, "d1", "expired", false, false, false},
      {"send", "failed", true, "gone", {}, false, false, false},
      {"send", "failed", true, "changed", {}, false, false, false},
  };
  for (const Case& c : cases) {
    protocol::TransferInfo t = transfer("t", c.direction, c.state);
    if (c.job) t.jobId = "j";
    t.deviceId = c.deviceId;
    if (c.error) t.error = code(*c.error);
    EXPECT_EQ(model_->canPause(t), c.pause) << c.direction << " " << c.state << " " << c.deviceId;
    EXPECT_EQ(model_->canTryNow(t), c.tryNow) << c.direction << " " << c.state << " " << c.deviceId;
    EXPECT_EQ(model_->canRetry(t), c.retry) << c.direction << " " << c.state << " " << c.deviceId;
  }
}

// Feeds whole sequences of updates, since a notification depends on the state before as well as on
// the new one.
TEST_F(ModelTest, NotificationSequences) {
  ready();
  preferences_->setNotifyNames(true);
  using K = MarnNotification::Kind;
  struct Step {
    const char* direction;
    const char* state;
    std::optional<const char*> error;
    std::optional<bool> resumable;
    // None means that this step must post nothing.
    std::optional<K> posted;
  };
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
  };
  // Repeating a state is silent, but attention that returns after progress is told again. What the
  // user did here, declining or cancelling, is not announced, while the same done by the other
  // side is. A resumable failure that later becomes final posts nothing in either step.
  const std::vector<Sequence> sequences{
      {"completes once",
       {{"send", "transferring", {}, {}, {}},
        {"send", "completed", {}, {}, K::delivered},
        {"send", "completed", {}, {}, {}}}},
      {"first seen completed", {{"receive", "completed", {}, {}, K::received}}},
      {"resumable then final",
       {{"send", "failed", "unreachable", true, {}}, {"send", "failed", "unreachable", false, {}}}},
      {"declined here", {{"receive", "failed", "declined", {}, {}}}},
      {"declined there", {{"send", "failed", "declined", {}, K::attention}}},
      {"cancelled here", {{"send", "cancelled", "cancelled", {}, {}}}},
      {"cancelled there", {{"send", "cancelled", "cancelled_by_peer", {}, K::attention}}},
      {"attention twice in a row",
       {{"send", "needs_attention", {}, {}, K::attention}, {"send", "needs_attention", {}, {}, {}}}},
      {"attention, again later",
       {{"send", "needs_attention", {}, {}, K::attention},
        {"send", "transferring", {}, {}, {}},
        {"send", "needs_attention", {}, {}, K::attention}}},
  };
  int n = 0;
  for (const Sequence& s : sequences) {
    // A new id per sequence, so that no earlier state of another sequence decides whether an
    // update is a change.
    const std::string id = "t" + std::to_string(n++);
    model_->setNames({{id, {"1", "2", "3", "4", "5"}}});
    for (const Step& step : s.steps) {
      // Cleared before each step, so the count below is that of this step alone.
      notifier_->posted.clear();
      protocol::TransferInfo t = transfer(id, step.direction, step.state);
      if (step.error) t.error = code(*step.error);
      t.resumable = step.resumable;
      emit({client::MarnEvent::TransferUpdated{t}});
      settle();
      // An assertion that ends the test, because front() below must not be called on an empty
      // list.
      ASSERT_EQ(notifier_->posted.size(), step.posted ? 1U : 0U) << s.name << ": " << step.state;
      if (!step.posted) continue;
      const MarnNotification& got = notifier_->posted.front();
      EXPECT_EQ(got.kind, *step.posted) << s.name;
      EXPECT_EQ(got.subject, id);
      const std::optional<std::string> names("\u20681\u2069, \u20682\u2069, \u20683\u2069");
      // Attention notices leave the names out; the others carry the first three of the five.
      EXPECT_EQ(got.detail, got.kind == K::attention ? std::nullopt : names) << s.name;
    }
  }
}

TEST_F(ModelTest, NotificationTextsCarryNoDirectionTricks) {
  ready();
  // A peer's name with a right-to-left override would show "Received from" backwards.
  protocol::TransferInfo t = transfer("t", "receive", "completed");
  // U+202E turns the direction of the text after it. The notification drops it and wraps the name
  // in isolates, so the sentence around it keeps its order.
  t.deviceName = "Mallory\u202Efdp.exe";
  // U+2066 opens an isolate that is not closed here, so it is removed from file names just the
  // same, giving "ab.txt".
  model_->setNames({{"t", {"a\u2066b.txt"}}});
  preferences_->setNotifyNames(true);
  emit({client::MarnEvent::TransferUpdated{t}});
  settle();
  ASSERT_EQ(notifier_->posted.size(), 1U);
  EXPECT_EQ(notifier_->posted[0].text, strings::L10n::receiveDoneNotification("\u2068Mallory"
                                                                              "fdp.exe\u2069"));
  EXPECT_EQ(notifier_->posted[0].detail, "\u2068ab.txt\u2069");
  // The model keeps the values as the core sent them.
  EXPECT_EQ(model_->transfers.get().front().deviceName, t.deviceName);
}

// A new transfer goes to the front and a known one is updated where it stands, so rows do not jump
// while they progress.
TEST_F(ModelTest, UpdatesKeepPlacesAndOffersAndTextBodies) {
  ready();
  protocol::TransferInfo old = transfer("old", "send", "completed");
  old.startedAt = 10;
  model_->transfers.set({old});
  protocol::TransferInfo fresh = transfer("new", "receive", "awaiting_acceptance");
  // The offer waits beside a transfer in the same state. The first update leaves it listed,
  // because the transfer is still awaiting acceptance; the move to "transferring" takes it away.
  model_->offers.set({protocol::Offer{.transfer = fresh}});
  emit({client::MarnEvent::TransferUpdated{fresh}});
  // A later start time would sort this one first if the list were ordered again; it has to stay
  // second with the new value.
  old.startedAt = 99;
  emit({client::MarnEvent::TransferUpdated{old}});
  settle();
  ASSERT_EQ(model_->transfers.get().size(), 2U);
  EXPECT_EQ(model_->transfers.get()[0].transferId, "new");
  EXPECT_EQ(model_->transfers.get()[1].startedAt, 99);
  EXPECT_EQ(model_->offers.get().size(), 1U);
  fresh.state = "transferring";
  emit({client::MarnEvent::TransferUpdated{fresh}});
  settle();
  EXPECT_TRUE(model_->offers.get().empty());

  protocol::TransferInfo text = transfer("x", "send", "transferring");
  text.payload = "text";
  emit({client::MarnEvent::TransferUpdated{text}});
  settle();
  // No body was ever known for this text, so it stays unset and is not turned into an empty
  // string.
  EXPECT_EQ(model_->transfers.get().front().text, std::nullopt);
}

// One event is one update: an observer of the transfers finds the offer of a transfer that
// moved on already gone, and its folder already queued to open.
TEST_F(ModelTest, ObserversSeeAnEventWhollyApplied) {
  ready();
  protocol::TransferInfo offered = transfer("in", "receive", "awaiting_acceptance");
  emit({client::MarnEvent::OfferReceived{protocol::Offer{.transfer = offered}}});
  settle();
  ASSERT_EQ(model_->offers.get().size(), 1U);
  std::vector<std::pair<std::size_t, std::size_t>> seen;
  // The callback reads the other two properties at the very moment the transfers announce their
  // change, which is where an update applied in parts would show.
  Subscription s = model_->transfers.listen(
      [&] { seen.emplace_back(model_->offers.get().size(), model_->foldersToOpen.get().size()); });
  protocol::TransferInfo done = offered;
  done.state = "completed";
  done.openFolder = true;
  done.destination = "/downloads";
  emit({client::MarnEvent::TransferUpdated{done}});
  settle();
  // One call, with no offer left and one folder queued. A pair such as {1, 0} would mean that the
  // transfers were announced too early, and a second pair that the event was announced twice.
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}}));
}

// The lists and rows are derived once per change: a read without a change is the same
// value, a change of any source shows, and a window tracking its reads still redraws after
// a read that derived nothing.
TEST_F(ModelTest, DerivedListsFollowEverySource) {
  ready();
  protocol::TransferInfo a = transfer("a", "send", "completed");
  a.jobId = "j";
  protocol::TransferInfo b = transfer("b", "send", "completed");
  b.jobId = "j";
  model_->transfers.set({a, b, transfer("c", "send", "failed")});
  // The address is kept, not a copy: the same address on the next read shows that the rows were
  // not built again.
  const std::vector<TransferGroup>* first = &model_->rows(protocol::TransferList::completed);
  ASSERT_EQ(first->size(), 1U);
  EXPECT_EQ(&model_->rows(protocol::TransferList::completed), first);

  int redraws = 0;
  ReadTracker window([&] { ++redraws; });
  window.read([&] { return model_->rows(protocol::TransferList::completed).size(); });
  // The second read finds the rows already built. It still has to register what they depend on, or
  // the window would miss the change that follows.
  window.read([&] { return model_->rows(protocol::TransferList::completed).size(); });
  // Removing an id changes no transfer, yet the rows depend on it. One redraw is expected although
  // the window read twice.
  model_->removed.mutate([](std::set<std::string>& ids) { ids.insert("a"); });
  EXPECT_EQ(redraws, 1);
  ASSERT_EQ(model_->rows(protocol::TransferList::completed).size(), 1U);
  // The job's row remains, now with b alone.
  EXPECT_EQ(model_->rows(protocol::TransferList::completed)[0].transfers.size(), 1U);
  EXPECT_EQ(model_->count(protocol::TransferList::completed), 1U);

  // Index 1 is b. With a removed and b failed, nothing is left in completed, while attention holds
  // b and c.
  model_->transfers.mutate([](std::vector<protocol::TransferInfo>& all) { all[1].state = "failed"; });
  EXPECT_TRUE(model_->rows(protocol::TransferList::completed).empty());
  EXPECT_EQ(model_->count(protocol::TransferList::attention), 2U);
}

// The rows, the lists' counts and the jobs' tallies are kept from one change to the next and
// follow each changed transfer alone; after any sequence of changes, read after every step or
// only now and then, they are what the list gives when grouped and counted afresh.
TEST_F(ModelTest, KeptRowsEndAsTheListGroupedAfresh) {
  ready();
  struct Step {
    const char* id;
    const char* state;
    const char* job = nullptr;
    // Hides the transfer by adding its id to the removed set; the transfer itself stays in the
    // list.
    bool removes = false;
    // Reverses the whole list in place, a change that no single transfer can account for.
    bool replacesAll = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Each case aims at an order of changes in which kept rows could drift from the list: ends in
  // another order than starts, transfers leaving one list for another, jobs whose parts meet again
  // in one row, and ids that change after being hidden.
  const Case cases[] = {
      {"sends one after another",
       {{"a", "waiting_for_device", "ja"}, {"b", "waiting_for_device", "jb"}, {"a", "transferring", "ja"},
        {"c", "transferring"}, {"b", "transferring", "jb"}, {"a", "transferring", "ja"}, {"b", "completed", "jb"},
        {"c", "completed"}, {"a", "completed", "ja"}}},
      {"progress, then the oldest ends first",
       {{"a", "transferring"}, {"b", "transferring"}, {"c", "transferring"}, {"c", "transferring"},
        {"a", "completed"}, {"b", "failed"}, {"c", "completed"}, {"b", "completed"}}},
      {"a job to several devices",
       {{"x1", "waiting_for_device", "j"}, {"x2", "waiting_for_device", "j"}, {"lone", "waiting_for_device"},
        {"x2", "transferring", "j"}, {"x1", "transferring", "j"}, {"x2", "completed", "j"}, {"x1", "cancelled", "j"},
        {"x1", "completed", "j"}}},
      {"taken off the list and changed again",
       {{"a", "completed"}, {"b", "completed"}, {"c", "completed"}, {"b", "", nullptr, true}, {"b", "failed"},
        {"d", "transferring"}, {"d", "completed"}}},
      {"a change made to the whole list",
       {{"a", "transferring"}, {"b", "paused"}, {"a", "", nullptr, false, true}, {"b", "completed"},
        {"a", "completed"}}},
      {"many sends at once, each ending after those sent later came",
       {{"s1", "waiting_for_device", "j1"}, {"s2", "waiting_for_device", "j2"}, {"s1", "transferring", "j1"},
        {"s3", "waiting_for_device", "j3"}, {"s1", "completed", "j1"}, {"s2", "transferring", "j2"},
        {"s4", "waiting_for_device", "j4"}, {"s2", "completed", "j2"}, {"s4", "transferring", "j4"},
        {"s4", "completed", "j4"}, {"s3", "transferring", "j3"}, {"s3", "completed", "j3"}}},
      {"a transfer taken off a list comes back to another",
       {{"a", "completed", "ja"}, {"b", "transferring", "jb"}, {"a", "", nullptr, true}, {"b", "completed", "jb"},
        {"a", "failed", "ja"}, {"c", "waiting_for_device", "ja"}, {"c", "completed", "ja"}}},
      {"a job's second transfer joins the row of its first",
       {{"x1", "completed", "j"}, {"y", "completed"}, {"x2", "waiting_for_device", "j"}, {"x2", "completed", "j"},
        {"z", "transferring"}, {"z", "completed"}}},
  };
  const protocol::TransferList lists[] = {protocol::TransferList::active, protocol::TransferList::queued,
                                          protocol::TransferList::completed, protocol::TransferList::attention};
  // What the list gives counted afresh, beside what the model kept.
  auto checkCounts = [&](const std::string& where) {
    const std::vector<protocol::TransferInfo>& all = model_->transfers.get();
    const std::set<std::string>& removed = model_->removed.get();
    for (const protocol::TransferList list : lists) {
      const auto in = std::count_if(all.begin(), all.end(), [&](const protocol::TransferInfo& t) {
        // Hidden transfers are left out of a list's count but stay in the open and active totals
        // below, as those cover the work still going on.
        return t.list() == list && !removed.contains(t.transferId);
      });
      EXPECT_EQ(model_->count(list), static_cast<std::size_t>(in)) << where << ", list " << rawValue(list);
    }
    EXPECT_EQ(model_->openTransferCount(),
              static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const auto& t) { return !t.isFinal(); })))
        << where;
    EXPECT_EQ(model_->activeTransferCount(), static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const auto& t) {
                return t.list() == protocol::TransferList::active;
              })))
        << where;
    for (const protocol::TransferInfo& t : all) {
      std::int64_t done = 0;
      std::int64_t of = 0;
      for (const protocol::TransferInfo& s : all) {
        // The check for a missing job is needed: two transfers without one would compare equal and
        // be counted as belonging together.
        if (!t.jobId || s.jobId != t.jobId) continue;
        ++of;
        if (s.kind() == protocol::TransferState::completed) ++done;
      }
      // No job listing is sent in this test, so the model must count by job id. A job of a single
      // transfer has no count to show.
      const std::optional<std::string> expected =
          of > 1 ? std::optional(strings::L10n::transferDelivered(done, of)) : std::nullopt;
      EXPECT_EQ(model_->delivered(t), expected) << where << ", transfer " << t.transferId;
    }
  };
  // Reading every third step lets several changes pile up before the rows are asked for. With nine
  // steps the reads follow steps 3, 6 and 9.
  for (const std::size_t readEvery : {std::size_t{1}, std::size_t{3}}) {
    for (const Case& c : cases) {
      model_->transfers.set({});
      model_->removed.set({});
      // Read once while empty, so that the steps are applied to rows already kept and not first
      // built at the end.
      for (const protocol::TransferList list : lists) (void)model_->rows(list);
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        if (step.removes) {
          model_->removed.mutate([&](std::set<std::string>& ids) { ids.insert(step.id); });
        } else if (step.replacesAll) {
          model_->transfers.mutate([](std::vector<protocol::TransferInfo>& all) { std::reverse(all.begin(), all.end()); });
        } else {
          protocol::TransferInfo t = transfer(step.id, "send", step.state);
          if (step.job != nullptr) t.jobId = step.job;
          // The step number makes each update differ from the one before, even where a case
          // repeats the same state for the same transfer.
          t.bytesDone = static_cast<std::int64_t>(i);
          model_->transferUpdated(t);
        }
        // The last step is read whatever the interval: eight steps at every third are read after
        // 3, 6 and 8.
        if ((i + 1) % readEvery != 0 && i + 1 != c.steps.size()) continue;
        for (const protocol::TransferList list : lists) {
          // The reference is grouped from nothing out of the same list and removed set, so both
          // the order and the content of the rows are compared.
          EXPECT_EQ(model_->rows(list), TransferRows::group(list, model_->transfers.get(), model_->removed.get()))
              << c.name << ", step " << i << ", reading every " << readEvery << ", list " << rawValue(list);
        }
        checkCounts(std::string(c.name) + ", step " + std::to_string(i) + ", reading every " + std::to_string(readEvery));
      }
    }
  }
}

// What a card shows of a transfer (its title, names, state text and the count of its job's
// transfers delivered) is read so that a listing or an update that changes other transfers
// leaves the card alone, while any change to its own transfer's job or names reaches it.
TEST_F(ModelTest, ACardHearsOnlyOfItsOwnTransfer) {
  ready();
  protocol::TransferInfo a = transfer("a", "send", "waiting_for_device");
  protocol::TransferInfo b = transfer("b", "send", "waiting_for_device");
  protocol::TransferInfo c = transfer("c", "send", "completed");
  a.jobId = "ja";
  b.jobId = c.jobId = "jb";
  // The job's path is named after its id, so the name a card shows tells which job it came from.
  auto job = [](const std::string& id, std::vector<protocol::TransferInfo> to) {
    return protocol::QueueJob{.jobId = id, .paths = {"/home/me/" + id + ".txt"}, .destinations = std::move(to)};
  };
  model_->transfers.set({a, b, c});
  emit({client::MarnEvent::QueueChanged{{job("ja", {a}), job("jb", {b, c})}}});
  settle();

  protocol::TransferInfo bMoving = b;
  bMoving.state = "transferring";
  protocol::TransferInfo bDone = b;
  bDone.state = "completed";
  protocol::TransferInfo aMoving = a;
  aMoving.state = "transferring";
  struct Step {
    const char* what;
    client::MarnEvent event;
    bool told;
  };
  // The steps build on each other: b moves and ends and its job leaves the queue before anything
  // of a's own changes. Only the last two steps touch the job of a, first by a new state in its
  // listing, then by its leaving.
  const Step steps[] = {
      {"another job's listing changes", {client::MarnEvent::QueueChanged{{job("ja", {a}), job("jb", {bMoving, c})}}}, false},
      {"another transfer moves", {client::MarnEvent::TransferUpdated{bMoving}}, false},
      {"another job leaves the queue", {client::MarnEvent::QueueChanged{{job("ja", {a})}}}, false},
      {"another job's transfers all end", {client::MarnEvent::TransferUpdated{bDone}}, false},
      {"its own job changes", {client::MarnEvent::QueueChanged{{job("ja", {aMoving})}}}, true},
      {"its own job leaves the queue", {client::MarnEvent::QueueChanged{{}}}, true},
  };
  for (const Step& step : steps) {
    bool told = false;
    // A new tracker for each step, reading again before the event, so that a call can come from
    // this step alone.
    ReadTracker card([&] { told = true; });
    const std::string shown = card.read([&] {
      // front() relies on a having a name, which its listed job supplies.
      return model_->title(a) + model_->stateText(a) + model_->delivered(a).value_or("") + model_->names(a).front();
    });
    EXPECT_EQ(shown.empty(), false);
    emit({step.event});
    settle();
    EXPECT_EQ(told, step.told) << step.what;
  }
  // What the card shows still follows the model: the other job's count from its transfers.
  EXPECT_EQ(model_->delivered(c), strings::L10n::transferDelivered(2, 2));
  // The listing is empty by now, and the name taken from the job's path while it was listed is
  // still known.
  EXPECT_EQ(model_->names(a), std::vector<std::string>{"ja.txt"});
}

// A listing is applied as a difference with each job compared once: the jobs held always equal
// the last listing, and their readers hear of it exactly when it differs from what they read
// (order and repeated ids included), also after the jobs were set some other way.
TEST_F(ModelTest, AQueueListingTellsItsReadersOnlyWhenItDiffers) {
  ready();
  auto job = [](const std::string& id, const std::string& state) {
    protocol::TransferInfo t = transfer("t" + id, "send", state);
    t.jobId = id;
    return protocol::QueueJob{.jobId = id, .paths = {"/home/me/" + id + ".txt"}, .destinations = {t}};
  };
  const protocol::QueueJob a = job("a", "waiting_for_device");
  const protocol::QueueJob b = job("b", "waiting_for_device");
  const protocol::QueueJob c = job("c", "waiting_for_device");
  // Same id and path as b, but another state in its transfer: a comparison by job id alone would
  // miss it.
  const protocol::QueueJob bMoving = job("b", "transferring");
  struct Step {
    const char* what;
    std::vector<protocol::QueueJob> listing;
    bool told;
    // Set on `jobs` directly rather than listed.
    bool direct = false;
  };
  // Each listing is judged against the one before it. Order counts, and so does a job listed
  // twice, so {c, bMoving, c} differs from {c, bMoving} although both hold the same jobs.
  const Step steps[] = {
      {"the first listing", {a, b}, true},
      {"the same listing again", {a, b}, false},
      {"a job changes", {a, bMoving}, true},
      {"a job comes", {a, bMoving, c}, true},
      {"the same jobs in another order", {c, a, bMoving}, true},
      {"a job leaves", {c, bMoving}, true},
      {"a job listed twice", {c, bMoving, c}, true},
      {"the same twice again", {c, bMoving, c}, false},
      {"once again", {c, bMoving}, true},
      {"set elsewhere", {a, c}, true, true},
      {"then listed as set", {a, c}, false},
      {"then listed changed", {a}, true},
      {"no jobs", {}, true},
  };
  for (const Step& step : steps) {
    bool told = false;
    ReadTracker reader([&] { told = true; });
    // Reads just the size, yet the reader is told of changes that keep it, such as a job changing
    // or two trading places.
    reader.read([&] { return model_->jobs.get().size(); });
    if (step.direct) {
      // Bypasses the listing. The next step lists the same jobs and must be silent, which shows
      // that a listing is compared with what is held now and not with the last one received.
      model_->jobs.set(step.listing);
    } else {
      emit({client::MarnEvent::QueueChanged{step.listing}});
    }
    settle();
    EXPECT_EQ(told, step.told) << step.what;
    EXPECT_EQ(model_->jobs.get(), step.listing) << step.what;
  }
}

// The names of a job's transfers are noted as the job comes into the listing or changes in it,
// and stay once the job has left the queue, for a transfer whose record names nothing; a job
// listed twice is known by its first listing.
TEST_F(ModelTest, AJobsNamesOutlastItsListing) {
  ready();
  auto to = [](const std::string& id) {
    protocol::TransferInfo t = transfer(id, "send", "waiting_for_device");
    t.jobId = "j";
    return t;
  };
  // The job id is fixed, so all listings below speak of one job, with different paths and
  // destinations.
  auto job = [](const std::string& path, std::vector<protocol::TransferInfo> destinations) {
    return protocol::QueueJob{.jobId = "j", .paths = {path}, .destinations = std::move(destinations)};
  };
  const protocol::QueueJob first = job("/home/me/a.txt", {to("t1")});
  // The same job later sent to a second device too.
  const protocol::QueueJob grown = job("/home/me/a.txt", {to("t1"), to("t2")});
  // The same job id with another path. It is listed behind "grown" in the same event, so neither
  // its path nor its names may win.
  const protocol::QueueJob other = job("/home/me/b.txt", {to("t1"), to("t2"), to("t3")});
  // The job arrives, is repeated unchanged, grows by a second device while also listed twice, and
  // then leaves. The last, empty listing is what the names have to outlast.
  for (const std::vector<protocol::QueueJob>& listing : std::vector<std::vector<protocol::QueueJob>>{
           {first}, {first}, {grown, other}, {}}) {
    emit({client::MarnEvent::QueueChanged{listing}});
    settle();
    // Of two entries with one id the first is found. The empty listing is skipped because it has
    // no front().
    if (!listing.empty()) EXPECT_EQ(model_->job(to("t1")), listing.front());
  }
  const std::vector<std::string> names{"a.txt"};
  EXPECT_EQ(model_->names(to("t1")), names);
  // t2 came with the grown job, so the name had to be noted again when the job changed and not
  // just when it first appeared; "b.txt" here would mean that the second entry had won.
  EXPECT_EQ(model_->names(to("t2")), names);
}

// What a card's buttons read of the transfer's device is whether its identity changed: a
// change of any other field of the list (a device seen again, another device) leaves the card
// alone, and the guards still follow the list.
TEST_F(ModelTest, ACardHearsOnlyOfItsOwnDevicesIdentity) {
  ready({device("d1", "Office PC"), device("d2", "Studio Linux")});
  protocol::TransferInfo failed = transfer("f", "send", "failed");
  failed.jobId = "j";
  failed.deviceId = "d1";
  // A copy of the failed transfer in a waiting state, so one device can be checked against both
  // guards.
  protocol::TransferInfo waiting = failed;
  waiting.state = "waiting_for_device";
  auto changed = [&](const std::string& id, const std::function<void(protocol::TrustedDevice&)>& change) {
    // Starts from the list as the model holds it when called, so the changes of earlier steps are
    // kept.
    std::vector<protocol::TrustedDevice> list = model_->devices.get();
    for (protocol::TrustedDevice& d : list) {
      if (d.deviceId == id) change(d);
    }
    return list;
  };
  struct Step {
    const char* what;
    // A function and not a ready list: it has to run when its step comes, after the steps before
    // it have changed the devices.
    std::function<std::vector<protocol::TrustedDevice>()> devices;
    bool told;
    bool canRetry;
    bool canTryNow;
  };
  // Forgetting the device ends its "identity changed" state, so the card is told again. The guards
  // then part: a retry needs a listed device, while trying now does not.
  const Step steps[] = {
      {"its device is seen again", [&] { return changed("d1", [](auto& d) { d.lastConnectedAt = 1795123100; }); }, false,
       true, true},
      {"another device's identity changes",
       [&] { return changed("d2", [](auto& d) { d.lastStatus = "identity_mismatch"; }); }, false, true, true},
      {"its device's identity changes",
       [&] { return changed("d1", [](auto& d) { d.lastStatus = "identity_mismatch"; }); }, true, false, false},
      {"its device is forgotten",
       [&] {
         std::vector<protocol::TrustedDevice> list = model_->devices.get();
         std::erase_if(list, [](const auto& d) { return d.deviceId == "d1"; });
         return list;
       },
       true, false, true},
  };
  for (const Step& step : steps) {
    bool told = false;
    ReadTracker card([&] { told = true; });
    (void)card.read([&] { return model_->identityChanged(failed.deviceId); });
    model_->devices.set(step.devices());
    EXPECT_EQ(told, step.told) << step.what;
    EXPECT_EQ(model_->canRetry(failed), step.canRetry) << step.what;
    EXPECT_EQ(model_->canTryNow(waiting), step.canTryNow) << step.what;
  }
}

TEST_F(ModelTest, SendStoresNamesOrNamesTheDeviceInTheProblem) {
  ready({device("d1", "Office PC"), device("d2", "Studio Linux")});
  // The path with a trailing slash must give "Trip" and not an empty last part.
  run(model_->send(std::vector<std::string>{"/home/me/Trip/", "/home/me/a.txt"}, {"d1"}));
  ASSERT_FALSE(model_->transfers.get().empty());
  EXPECT_EQ(model_->names(model_->transfers.get().front()), (std::vector<std::string>{"Trip", "a.txt"}));

  struct Case {
    std::vector<std::string> ids;
    std::string device;
  };
  // The problem names a device just when a single known one was chosen; an unknown id or two
  // devices leave the name empty.
  const Case cases[] = {{{"d1"}, "Office PC"}, {{"unknown"}, ""}, {{"d1", "d2"}, ""}};
  for (const Case& c : cases) {
    model_->problem.set(std::nullopt);
    service_->refuseNext("send", code("unreachable"));
    run(model_->send(std::vector<std::string>{"/a"}, c.ids));
    EXPECT_EQ(model_->problem.get(), strings::Texts::error(code("unreachable"), c.device, "", false));
  }
  // Read for its effect: it empties the list, so that the check below sees nothing but the two
  // sends without a path or without a device.
  const std::vector<std::string> before = requests();
  run(model_->send(std::vector<std::string>{}, {"d1"}));
  run(model_->send(std::vector<std::string>{"/a"}, {}));
  EXPECT_TRUE(requests().empty());
}

// A clipboard copy is deleted after a send when it lies in the application's own folder and the
// send succeeded. Each part of the test takes away one of these conditions and expects the file to
// remain.
TEST_F(ModelTest, OnlyTheApplicationsOwnClipboardCopiesAreDeleted) {
  marn::test::Sandbox box;
  ready({device("d1", "Office PC")});
  model_->clipboardFolder = (box / "cache/Ondrix Marn Clipboard").string();
  const std::filesystem::path copy = box.write("cache/Ondrix Marn Clipboard/image 1.png", "png");
  // The user's own folder of the same name, elsewhere: sent, never deleted.
  const std::filesystem::path mine = box.write("Documents/Ondrix Marn Clipboard/photo.png", "mine");
  // As text this path begins with the folder, but ".." leads out of it into a neighbour whose name
  // also begins the same way. Comparing unresolved paths, or bare prefixes, would take it for a
  // copy.
  const std::filesystem::path around = box.write("cache/Ondrix Marn Clipboard/../Ondrix Marn Clipboard2/x.png", "x");

  run(model_->send(strings::SendContent::files({mine.string()}), {"d1"}));
  EXPECT_TRUE(std::filesystem::exists(mine));
  run(model_->send(strings::SendContent::files({copy.string(), around.string()}), {"d1"}));
  EXPECT_TRUE(std::filesystem::exists(copy)) << "one path outside the folder sends all the plain way";
  EXPECT_TRUE(std::filesystem::exists(around));

  // The copy goes out alone this time, so it is the refusal and not another path that keeps it on
  // disk.
  service_->refuseNext("send", code("unreachable"));
  run(model_->send(strings::SendContent::files({copy.string()}), {"d1"}));
  EXPECT_TRUE(std::filesystem::exists(copy)) << "kept when the send failed";
  EXPECT_EQ(model_->problem.get(), strings::Texts::error(code("unreachable"), "", "", false));

  run(model_->send(strings::SendContent::files({copy.string()}), {"d1"}));
  EXPECT_FALSE(std::filesystem::exists(copy));
  const std::vector<std::string> calls = service_->calls();
  // Exactly one call carries the clipboard origin, so the sends that included a path outside the
  // folder went without it.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "send_origin:clipboard"), 1);

  // Without the text feature a copy goes the plain way and stays.
  const std::filesystem::path second = box.write("cache/Ondrix Marn Clipboard/image 2.png", "png");
  // With no features the special way is closed, and with it the deletion that follows it.
  model_->features.set({});
  run(model_->send(strings::SendContent::files({second.string()}), {"d1"}));
  EXPECT_TRUE(std::filesystem::exists(second));
}

TEST_F(ModelTest, ChoosingDevicesNeedsSomethingToSend) {
  world();
  makeModel();
  // Blank text and an empty path list are both nothing to send, so no request is opened.
  model_->chooseDevices(strings::SendContent::text(" \n\t"), SendRequest::Origin::toolbar);
  model_->chooseDevices(std::vector<std::string>{}, SendRequest::Origin::toolbar);
  EXPECT_EQ(model_->sendRequest.get(), std::nullopt);
  model_->chooseDevices(strings::SendContent::text("hi"), SendRequest::Origin::menuBar);
  ASSERT_TRUE(model_->sendRequest.get());
  int told = 0;
  Subscription s = model_->sendRequest.listen([&] { ++told; });
  // The same content from the same origin again. Listeners must still be told, or asking a second
  // time would do nothing.
  model_->chooseDevices(strings::SendContent::text("hi"), SendRequest::Origin::menuBar);
  EXPECT_EQ(told, 1);
}

TEST_F(ModelTest, RemoveAndClearFinished) {
  ready();
  protocol::TransferInfo paused = transfer("p", "send", "paused");
  protocol::TransferInfo done = transfer("d", "send", "completed");
  protocol::TransferInfo done2 = transfer("d2", "send", "completed");
  model_->transfers.set({paused, done, done2});
  // A paused transfer has not finished, so it is not removed and the core is not asked.
  run(model_->remove(paused));
  EXPECT_TRUE(requests().empty());

  // Refused by the core: hidden for good, even when a reload lists it again.
  model_->records.set({protocol::HistoryEntry{.entryId = "e1", .transferId = "d"}});
  service_->refuseNext("remove_transfer", code("not_found"));
  run(model_->remove(done));
  // The history record that belongs to the transfer is deleted first, then the transfer itself.
  EXPECT_EQ(requests(), (std::vector<std::string>{"remove_history_entry", "remove_transfer"}));
  EXPECT_TRUE(model_->records.get().empty());
  EXPECT_TRUE(model_->removed.get().contains("d"));
  // Puts the removed transfer back as a reload would. The list now has paused, done2 and done, but
  // completed shows done2 alone.
  model_->transfers.mutate([&](std::vector<protocol::TransferInfo>& all) { all.push_back(done); });
  EXPECT_TRUE(model_->transfersIn(protocol::TransferList::completed).size() == 1U);

  model_->records.set({protocol::HistoryEntry{.entryId = "e2", .transferId = "x"}});
  model_->features.set({});
  // Clearing is refused here: all three transfers stay and a problem is shown, and the record
  // stays because the history feature is off.
  service_->refuseNext("clear_finished_transfers", code("internal"));
  run(model_->clearFinished());
  EXPECT_EQ(model_->records.get().size(), 1U) << "no history store: records untouched";
  EXPECT_EQ(model_->transfers.get().size(), 3U) << "kept when the clear failed";
  EXPECT_TRUE(model_->problem.get().has_value());
  // With the feature on, the same call clears the records as well. Of the transfers "p" remains,
  // since paused is not finished.
  model_->features.set({protocol::MarnFeature::historyStore});
  run(model_->clearFinished());
  EXPECT_TRUE(model_->records.get().empty()) << "emptied although the core's history clear failed";
  ASSERT_EQ(model_->transfers.get().size(), 1U);
  EXPECT_EQ(model_->transfers.get().front().transferId, "p");
}

TEST_F(ModelTest, PauseAllWorksOnTheListAsItWas) {
  ready();
  protocol::TransferInfo a = transfer("a", "send", "transferring");
  protocol::TransferInfo b = transfer("b", "send", "waiting_for_device");
  protocol::TransferInfo c = transfer("c", "receive", "paused");
  a.jobId = b.jobId = "j";
  model_->transfers.set({a, b, c});
  // Holds the first pause, so that the list can be emptied while the loop is still in the middle
  // of it.
  service_->hold("pause_transfer");
  run(model_->pauseAll());
  // A loop reading the live list would stop here or run past its end; the second request shows
  // that it works on its own copy.
  model_->transfers.set({});
  service_->release("pause_transfer");
  settle();
  // The fake refuses both (it knows no such transfers); the loop goes on in silence.
  EXPECT_EQ(requests(), (std::vector<std::string>{"pause_transfer", "pause_transfer"}));
  EXPECT_EQ(model_->problem.get(), std::nullopt);
  model_->transfers.set({a, b, c});
  // Of the three, c alone is paused, so one request goes out.
  run(model_->resumeAll());
  EXPECT_EQ(requests(), (std::vector<std::string>{"resume_transfer"}));
  // Unlike the loop over all, a single cancel reports its failure and names the device.
  service_->refuseNext("cancel_transfer", code("not_found"));
  run(model_->cancel(a));
  EXPECT_EQ(model_->problem.get(), strings::Texts::error(code("not_found"), "Office PC", "", false));
}

}  // namespace
}  // namespace marn::kit::model

// Observable values and the read tracker, the preferences and their stores, the name order,
// and the equality of the sheet states.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/kit/model/flows.h"
#include "app/kit/model/keyed_observable.h"
#include "app/kit/model/names.h"
#include "app/kit/model/notification.h"
#include "app/kit/model/observable.h"
#include "app/kit/model/preferences.h"
#include "tests/support/sandbox.h"

namespace marn::kit::model {
namespace {

TEST(Observable, EqualSetIsSilentAndMutateAlwaysTells) {
  Observable<std::set<std::string>> ids;
  int told = 0;
  Subscription s = ids.listen([&] { ++told; });
  // The value starts as an empty set, so this sets an equal one.
  ids.set({});
  EXPECT_EQ(told, 0);
  ids.set({"a"});
  EXPECT_EQ(told, 1);
  ids.set({"a"});
  EXPECT_EQ(told, 1);
  // Inserting what is already there is still a change in place.
  ids.mutate([](std::set<std::string>& all) { all.insert("a"); });
  EXPECT_EQ(told, 2);
  // After cancel() the subscription object still exists but no longer hears anything.
  s.cancel();
  ids.set({"b"});
  EXPECT_EQ(told, 2);
}

TEST(Observable, TrackerRedrawsOnceAndOnlyForWhatItRead) {
  Observable<int> read{1};
  Observable<int> unread{1};
  int redraws = 0;
  ReadTracker tracker([&] { ++redraws; });
  // The value is read twice in one pass, which gives 2, yet it is watched only once.
  EXPECT_EQ(tracker.read([&] { return read.get() + read.get(); }), 2);
  EXPECT_EQ(tracker.watched(), 1U);
  unread.set(5);
  EXPECT_EQ(redraws, 0);
  read.set(2);
  read.set(3);
  EXPECT_EQ(redraws, 1) << "a redraw reads afresh; until then one change is enough";
  // Reading again arms the tracker, so the next change counts as a second redraw.
  tracker.read([&] { return read.get(); });
  read.set(4);
  EXPECT_EQ(redraws, 2);
}

TEST(Observable, TrackerMayOutliveTheValueAndTheReverse) {
  auto tracker = std::make_unique<ReadTracker>([] {});
  {
    Observable<int> gone{1};
    tracker->read([&] { return gone.get(); });
  }
  // The value it watched is already destroyed, so the tracker must let go without touching it.
  tracker.reset();
  Observable<int> stays{1};
  {
    ReadTracker shortLived([] { FAIL() << "dropped trackers are not told"; });
    shortLived.read([&] { return stays.get(); });
  }
  // The other way round: the tracker is gone, and the value must have forgotten it, or the FAIL
  // above would run.
  stays.set(2);
}

// Inside a batch nobody is told; at the end of the outermost one each changed value tells its
// listeners once, in the order of its first change, and they see every change of the batch.
TEST(Observable, BatchTellsOnceAtTheEndOfTheOutermost) {
  Observable<int> first{0};
  Observable<int> second{0};
  Observable<int> third{0};
  std::vector<std::string> told;
  // Also reads the second value, so the text shows whether this listener sees the whole batch or
  // only its own change.
  Subscription a = first.listen([&] { told.push_back("first " + std::to_string(first.get() + second.get())); });
  Subscription b = second.listen([&] {
    told.push_back("second " + std::to_string(second.get()));
    // Changed by a listener after the batch: told at once.
    third.set(second.get());
  });
  Subscription c = third.listen([&] { told.push_back("third " + std::to_string(third.get())); });
  int redraws = 0;
  ReadTracker tracker([&] { ++redraws; });
  tracker.read([&] { return first.get() + second.get(); });
  {
    const NotifyBatch outer;
    first.set(1);
    {
      const NotifyBatch inner;
      second.set(2);
      first.set(3);
    }
    EXPECT_TRUE(told.empty()) << "an inner batch tells nobody";
    second.mutate([](int& v) { v = 5; });
    EXPECT_EQ(redraws, 0);
  }
  // First changed before second, so it tells first, with its last value 3 plus 5 making 8. The
  // second listener then sets third, which is told at once and so comes last.
  EXPECT_EQ(told, (std::vector<std::string>{"first 8", "second 5", "third 5"}));
  // Both watched values changed, but the tracker asks for one redraw.
  EXPECT_EQ(redraws, 1);
  first.set(9);
  EXPECT_EQ(told.back(), "first 14") << "outside a batch, told at once";
}

TEST(Observable, ValueDroppedInsideABatchTellsNobody) {
  int told = 0;
  {
    const NotifyBatch batch;
    // Declared after the batch and so destroyed before it. When the batch ends, the changed value
    // no longer exists and must not be reached.
    auto gone = std::make_unique<Observable<int>>(0);
    Subscription s = gone->listen([&] { ++told; });
    gone->set(1);
  }
  EXPECT_EQ(told, 0);
}

// A reader of one key hears of that key alone, present or not; a reader of the whole map of
// every key; a map assigned hears only of the keys whose values differ.
TEST(KeyedObservable, ReadersHearOfTheKeysTheyRead) {
  KeyedObservable<std::string, int> values;
  values.set("a", 1);
  values.set("b", 1);
  std::map<std::string, int> told;
  std::vector<std::unique_ptr<ReadTracker>> trackers;
  auto watch = [&](const std::string& name, std::function<void()> read) {
    // The name is captured by value because the callback outlives this call, while the counts are
    // shared by all trackers.
    trackers.push_back(std::make_unique<ReadTracker>([&told, name] { ++told[name]; }));
    trackers.back()->read(read);
  };
  watch("a", [&] { EXPECT_EQ(*values.find("a"), 1); });
  // Looking up an absent key watches it too; otherwise this reader would not hear of its arrival.
  watch("c", [&] { EXPECT_EQ(values.find("c"), nullptr); });
  watch("whole", [&] { EXPECT_EQ(values.get().size(), 2U); });
  const std::uint64_t before = values.version();

  // Assigned from pointers into `next`, as a listing is.
  auto assignFrom = [&](const std::map<std::string, int>& next) {
    std::map<std::string, const int*> pointers;
    // The pointers are good only while `next` lives, which is until the step's call ends, yet the
    // values are read again after that.
    for (const auto& [key, value] : next) pointers.emplace(key, &value);
    values.assignFrom(pointers);
  };

  struct Step {
    const char* what;
    std::function<void()> change;
    std::map<std::string, int> told;
  };
  // The steps build on one another, so their order matters: each starts from the map the previous
  // one left. Assigning b as 5 next to equal a and c tells only the whole-map reader. When c
  // becomes 4 and d arrives together, that reader still hears once, and d adds no entry because
  // nobody reads it alone.
  const Step steps[] = {
      {"an equal value", [&] { values.set("a", 1); }, {}},
      {"another key", [&] { values.set("b", 2); }, {{"whole", 1}}},
      {"an absent key comes", [&] { values.set("c", 3); }, {{"whole", 1}, {"c", 1}}},
      {"equal values assigned", [&] { values.assign({{"a", 1}, {"b", 2}, {"c", 3}}); }, {}},
      {"one value of three differs", [&] { values.assign({{"a", 1}, {"b", 5}, {"c", 3}}); }, {{"whole", 1}}},
      {"a key goes", [&] { values.assign({{"b", 5}, {"c", 3}}); }, {{"whole", 1}, {"a", 1}}},
      {"pointed to: one differs, one comes", [&] { assignFrom({{"b", 5}, {"c", 4}, {"d", 1}}); }, {{"whole", 1}, {"c", 1}}},
      {"pointed to: all equal", [&] { assignFrom({{"b", 5}, {"c", 4}, {"d", 1}}); }, {}},
      {"pointed to: the last two go", [&] { assignFrom({{"b", 5}}); }, {{"whole", 1}, {"c", 1}}},
      {"pointed to: one comes back", [&] { assignFrom({{"b", 5}, {"c", 3}}); }, {{"whole", 1}, {"c", 1}}},
  };
  for (const Step& step : steps) {
    // A name enters the map only when it is told, so an exact comparison also proves that the
    // other readers stayed silent.
    told.clear();
    step.change();
    EXPECT_EQ(told, step.told) << step.what;
    // Each reader reads again, as a redraw would.
    trackers.clear();
    // A tracker that has told stays silent until it reads again, so without new ones the next step
    // would miss changes. The results are ignored, as only the act of reading counts.
    watch("a", [&] { values.find("a"); });
    watch("c", [&] { values.find("c"); });
    watch("whole", [&] { values.get(); });
  }
  EXPECT_GT(values.version(), before);
  // The key d left with the step that kept only b, and c came back with 3.
  EXPECT_EQ(values.get(), (std::map<std::string, int>{{"b", 5}, {"c", 3}}));
  EXPECT_FALSE(values.holds("a"));
}

TEST(Preferences, FreshStoreGivesTheDefaultsAndWritesNothing) {
  auto store = std::make_shared<MemoryPreferencesStore>();
  Preferences p(store);
  EXPECT_EQ(p.appearance().get(), "system");
  const std::vector<std::pair<const char*, bool>> flags{{"showMenuBarIcon", p.showMenuBarIcon().get()},
                                                        {"keepRunning", p.keepRunning().get()},
                                                        {"notifyRequests", p.notifyRequests().get()},
                                                        {"notifyCompleted", p.notifyCompleted().get()},
                                                        {"notifyAttention", p.notifyAttention().get()},
                                                        {"notifyNames", p.notifyNames().get()},
                                                        {"askBeforeReceiving", p.askBeforeReceiving().get()},
                                                        {"welcomeShown", p.welcomeShown().get()},
                                                        {"serviceNoticeShown", p.serviceNoticeShown().get()},
                                                        {"preventSleep", p.preventSleep().get()},
                                                        {"askCollision", p.askCollision().get()}};
  const std::set<std::string> on{"showMenuBarIcon", "keepRunning",        "notifyRequests", "notifyCompleted",
                                 "notifyAttention", "askBeforeReceiving", "preventSleep"};
  // A flag must be on exactly when its name is in the set, which leaves four off, and a failure
  // prints the name.
  for (const auto& [name, value] : flags) EXPECT_EQ(value, on.contains(name)) << name;
  EXPECT_TRUE(store->stored().empty());
}

TEST(Preferences, WritesEvenEqualValuesButTellsOnlyChanges) {
  auto store = std::make_shared<MemoryPreferencesStore>();
  Preferences p(store);
  int told = 0;
  Subscription s = p.notifyNames().listen([&] { ++told; });
  // False is already the default here, so nothing changes for listeners, yet the key must be in
  // the store afterwards.
  p.setNotifyNames(false);
  EXPECT_EQ(told, 0);
  ASSERT_TRUE(store->stored().contains("notifyNames"));
  p.setNotifyNames(true);
  EXPECT_EQ(told, 1);
  // A stored appearance is taken as it is.
  p.setAppearance("sepia");
  // A second Preferences over the same store proves that the value was written, not just kept in
  // memory by the first.
  EXPECT_EQ(Preferences(store).appearance().get(), "sepia");
}

TEST(Preferences, HidingTheMenuBarIconStopsKeepingRunning) {
  auto store = std::make_shared<MemoryPreferencesStore>();
  Preferences p(store);
  p.setShowMenuBarIcon(false);
  EXPECT_FALSE(p.keepRunning().get());
  // The stored key differs from the accessor's name; changing it would lose the values already
  // saved.
  EXPECT_EQ(store->flag("keepRunningInMenuBar"), false);
  EXPECT_EQ(store->flag("showMenuBarIcon"), false);
  // Showing the icon again does not bring back keepRunning, which hiding it switched off.
  p.setShowMenuBarIcon(true);
  EXPECT_FALSE(p.keepRunning().get());
  // The rule runs one way only.
  p.setKeepRunning(true);
  p.setKeepRunning(false);
  EXPECT_TRUE(p.showMenuBarIcon().get());
}

TEST(Preferences, JsonFileKeepsValuesAcrossOpeningsAndSurvivesAGarbledFile) {
  marn::test::Sandbox dir;
  const std::filesystem::path file = dir.path() / "preferences.json";
  {
    // The block ends this store before the next one opens, so the values read there must come from
    // the file.
    Preferences p(std::make_shared<JsonFilePreferencesStore>(file));
    p.setWelcomeShown(true);
    p.setAppearance("dark");
  }
  {
    Preferences p(std::make_shared<JsonFilePreferencesStore>(file));
    EXPECT_TRUE(p.welcomeShown().get());
    EXPECT_EQ(p.appearance().get(), "dark");
    // This flag was not set by the test, so it shows that a file with some keys still leaves the
    // others at their defaults.
    EXPECT_TRUE(p.notifyRequests().get());
  }
  // Cut off in the middle of true, so it is not valid JSON. The temporary stream closes at the end
  // of the statement, before the next store opens the file.
  std::ofstream(file) << "{\"welcomeShown\": tr";
  auto store = std::make_shared<JsonFilePreferencesStore>(file);
  Preferences p(store);
  // The file held true before it was garbled, so false here is the default.
  EXPECT_FALSE(p.welcomeShown().get());
  p.setNotifyNames(true);
  EXPECT_FALSE(store->lastWriteFailed());
  // A new store reads the flag back, so the write replaced the garbled text with something
  // readable.
  EXPECT_TRUE(Preferences(std::make_shared<JsonFilePreferencesStore>(file)).notifyNames().get());
}

TEST(Names, OrderLikeAFileBrowser) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Digits compare as numbers, so 9 comes before 10 and 2 equals 02. Case does not count, and é
  // sorts with e, ahead of Zed. An accent decides only between words that are otherwise the same,
  // which puts résumé after resume. A space comes before a letter, so Mac mini precedes MacBook
  // Air.
  const Case cases[] = {
      {"Disk 9", "Disk 10", -1}, {"office pc", "Office PC", 0}, {"alpha", "Beta", -1},           {"Zed", "émile", 1},
      {"résumé", "resume", 1},   {"file2", "file02", 0},        {"Mac mini", "MacBook Air", -1},
  };
  for (const Case& c : cases) {
    const int got = names::compare(c.a, c.b);
    // Reduces the result to -1, 0 or 1, because only the sign of compare() matters: 5 gives 1 - 0
    // = 1.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(Names, SearchIgnoresCaseAndAccents) {
  struct Case {
    const char* text;
    const char* search;
    bool found;
  };
  // An empty search matches. Folding may change the length of a text, as ß has to match SS.
  const Case cases[] = {{"Résumé 2024.pdf", "resume", true}, {"Office PC", "office", true}, {"Office PC", "", true},
                        {"Straße", "STRASSE", true},         {"Office PC", "mac", false},   {"", "a", false}};
  for (const Case& c : cases) EXPECT_EQ(names::contains(c.text, c.search), c.found) << c.text << " / " << c.search;
}

TEST(Flows, EqualityFollowsCaseAndPayload) {
  protocol::PairingVerify v{};
  v.pairingId = "p1";
  // Each pair differs in a single field, so a comparison that skipped that field would fail here.
  EXPECT_NE((PairingFlow{PairingFlow::Verify{v, 1, false}}), (PairingFlow{PairingFlow::Verify{v, 2, false}}));
  EXPECT_NE((PairingFlow{PairingFlow::Verify{v, 1, false}}), (PairingFlow{PairingFlow::Verify{v, 1, true}}));
  EXPECT_NE((PairingFlow{PairingFlow::EnterCode{"wrong", std::nullopt}}),
            (PairingFlow{PairingFlow::EnterCode{"wrong", 5.0}}));
  EXPECT_NE((GuestFlow{GuestFlow::Join{}}), (GuestFlow{GuestFlow::Join{"refused"}}));
  const SendRequest a({"/a"}, SendRequest::Origin::toolbar);
  const SendRequest b({"/a"}, SendRequest::Origin::toolbar);
  // Path and origin are the same, yet the requests differ: sending the same file twice makes two
  // requests, not one repeated.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.paths(), std::vector<std::string>{"/a"});
}

TEST(Notification, KindsByExactNameAndDetailCounts) {
  EXPECT_EQ(protocol::fromRawValue<MarnNotification::Kind>("textReceived"), MarnNotification::Kind::textReceived);
  // Matching is by exact case, and a name that is not known gives no value instead of a fallback
  // kind.
  EXPECT_EQ(protocol::fromRawValue<MarnNotification::Kind>("TextReceived"), std::nullopt);
  const MarnNotification n{MarnNotification::Kind::received, "Received from A.", std::nullopt, "t1"};
  MarnNotification withDetail = n;
  withDetail.detail = "a.txt";
  EXPECT_NE(n, withDetail);
}

}  // namespace
}  // namespace marn::kit::model

// The history in the model: rows from the model's own ended transfers with its filter, sort
// and categories; the core's pages, stale ones dropped, the changes while one is asked for
// joined into one load after it; the device filter and the count;
// sending an entry again and its errors; "today" from local midnight in several zones.
#include <memory>

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "tests/kit/model/model_fixture.h"
#include "tests/support/scoped_env.h"

namespace marn::kit::model {
namespace {

using Strings = std::vector<std::string>;

// ICU's default time zone, for the life of the value.
class ZoneFor {
public:
  // The old zone is saved by the member initializer, which runs before the body replaces it. ICU
  // gives back its unknown zone, which acts like GMT, for an id it does not have, so a mistyped id
  // raises no error here.
  explicit ZoneFor(const char* id) : before_(icu::TimeZone::createDefault()) {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(id));
  }
  // adoptDefault takes ownership, so the pointer is released to it. Keeping it in the unique_ptr
  // would delete the zone twice.
  ~ZoneFor() { icu::TimeZone::adoptDefault(before_.release()); }
  ZoneFor(const ZoneFor&) = delete;
  ZoneFor& operator=(const ZoneFor&) = delete;

private:
  // The zone to put back, owned by this value until then. Values have to be nested, the last one
  // made going first, or the wrong zone is left as the default.
  std::unique_ptr<icu::TimeZone> before_;
};

// Fixture for both sources of rows. A test of the model's own rows calls ownHistory(), and a test
// of the core's pages gives the service a history before it makes the model.
class HistoryTest : public ModelTest {
protected:
  // A model whose core keeps no history store, so the rows are its own.
  void ownHistory(double at = kStart) {
    // The clock is replaced before the world and the model are made, so that both run on it from
    // the start. The time is given in seconds since the epoch.
    clock_ = std::make_shared<async::ManualClock>(
        async::WallTime(std::chrono::duration_cast<async::WallTime::duration>(std::chrono::duration<double>(at))));
    world();
    // Naming the one feature leaves out the history store, and the model then falls back on its
    // ended transfers.
    service_->setFeatures({protocol::MarnFeature::text});
    makeModel();
    model_->start();
    settle();
    // Drops the requests of the start, so a test can show that the history asked for nothing
    // itself.
    requests();
  }
  // Makes a transfer with the item "<id>.bin". That gives each row a name to search for, and puts
  // it among the other files, as the ending is in no special category.
  static protocol::TransferInfo ended(const std::string& id, const std::string& state, std::optional<double> finished) {
    protocol::TransferInfo t = transfer(id, "send", state);
    t.finishedAt = finished;
    t.items = {id + ".bin"};
    return t;
  }
  // Row ids in the order shown. They are transfer ids even for rows from the core, whose entries
  // have an id of their own besides.
  Strings rowIds() const {
    Strings ids;
    for (const HistoryRow& row : model_->history()) ids.push_back(row.id());
    return ids;
  }
  static protocol::HistoryEntry entry(const std::string& entryId, const std::string& transferId) {
    protocol::HistoryEntry e{};
    e.entryId = entryId;
    e.transferId = transferId;
    e.direction = "send";
    e.deviceId = "d1";
    e.deviceName = "Office PC";
    e.status = "completed";
    e.items = Strings{"report.pdf"};
    return e;
  }
};

TEST_F(HistoryTest, OwnRowsFilterSortAndCount) {
  ownHistory();
  // A failed transfer that can still be resumed is not over, so it must stay out of the history.
  protocol::TransferInfo resumable = ended("resumable", "failed", kStart - 10);
  resumable.resumable = true;
  protocol::TransferInfo received = ended("received", "completed", kStart - 50);
  received.direction = "receive";
  received.deviceId = "d2";
  received.deviceName = "Café Laptop";
  protocol::TransferInfo undated = ended("undated", "cancelled", std::nullopt);
  protocol::TransferInfo sameA = ended("same-a", "completed", kStart - 30);
  // Ends at the same second as the one before it, to show that equal times keep the order of the
  // list.
  protocol::TransferInfo sameB = ended("same-b", "direct_unavailable", kStart - 30);
  protocol::TransferInfo startedOnly = ended("started-only", "failed", std::nullopt);
  // Without a finish time the start time stands in. At 40 seconds ago the row falls between those
  // that ended 30 and 50 seconds ago.
  startedOnly.startedAt = kStart - 40;
  // Eight go in and five come out: the running one, the resumable one and the one in an unknown
  // state are left out. The list is given out of order, so the sort has work to do.
  model_->transfers.set({undated, sameA, ended("running", "transferring", kStart), resumable, received,
                         ended("unknown", "unknown", kStart), sameB, startedOnly});
  // Newest first; equal dates in list order; the undated one last.
  EXPECT_EQ(rowIds(), (Strings{"same-a", "same-b", "started-only", "received", "undated"}));
  EXPECT_EQ(model_->historyCount(), 5);
  EXPECT_EQ(model_->endedTransfers().size(), 5U);

  struct Case {
    const char* what;
    std::function<void(strings::HistoryFilter&)> set;
    Strings rows;
  };
  // "failed" also takes in direct_unavailable. The search ignores case, accents and outer white
  // space and looks in device and item names, so "cafe" finds "Café Laptop". A search of blanks
  // counts as none, and a row without a date passes the week filter.
  const Case cases[] = {
      {"failed keeps direct_unavailable",
       [](strings::HistoryFilter& f) { f.status = strings::HistoryFilter::Status::failed; },
       {"same-b", "started-only"}},
      {"cancelled",
       [](strings::HistoryFilter& f) { f.status = strings::HistoryFilter::Status::cancelled; },
       {"undated"}},
      {"received",
       [](strings::HistoryFilter& f) { f.direction = strings::HistoryFilter::Direction::receive; },
       {"received"}},
      {"device", [](strings::HistoryFilter& f) { f.device = "d2"; }, {"received"}},
      {"search without case or accents, trimmed",
       [](strings::HistoryFilter& f) { f.search = " \tcafe "; },
       {"received"}},
      {"search in an item name", [](strings::HistoryFilter& f) { f.search = "SAME-B.BIN"; }, {"same-b"}},
      {"blank search",
       [](strings::HistoryFilter& f) { f.search = " \t "; },
       {"same-a", "same-b", "started-only", "received", "undated"}},
      {"week keeps the undated row",
       [](strings::HistoryFilter& f) { f.period = strings::HistoryFilter::Period::week; },
       {"same-a", "same-b", "started-only", "received", "undated"}},
      {"category",
       [](strings::HistoryFilter& f) { f.category = "other_files"; },
       {"same-a", "same-b", "started-only", "received", "undated"}},
      {"another category", [](strings::HistoryFilter& f) { f.category = "images"; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh filter for each case, so one criterion is tested at a time.
    strings::HistoryFilter filter;
    c.set(filter);
    model_->historyFilter.set(filter);
    settle();
    EXPECT_EQ(rowIds(), c.rows);
    EXPECT_EQ(model_->historyCount(), 5) << "the filter changes no count";
  }
  EXPECT_TRUE(requests().empty()) << "a core without the store is never asked";
  // Even a completed transfer is not said to open safely here, since that word comes with an entry
  // from the core.
  EXPECT_FALSE(model_->opensSafely(sameA));
}

// Rows derived once per change still follow each source: names learnt later, the filter, and
// the clock moving a row out of the period with nothing else changed.
TEST_F(HistoryTest, OwnRowsFollowNamesFilterAndTheClock) {
  ownHistory();
  protocol::TransferInfo unnamed = ended("unnamed", "completed", kStart - 60);
  // With no items of its own, the row can get its title only from the names learnt below.
  unnamed.items.reset();
  model_->transfers.set({unnamed, ended("recent", "completed", kStart - 10)});
  ASSERT_EQ(model_->history().size(), 2U);
  model_->setNames({{"unnamed", {"photo.jpg"}}});
  // It is the second row because it ended 60 seconds ago and the other one 10.
  EXPECT_EQ(model_->history()[1].title, "photo.jpg");

  strings::HistoryFilter filter;
  filter.period = strings::HistoryFilter::Period::week;
  model_->historyFilter.set(filter);
  settle();
  EXPECT_EQ(rowIds(), (Strings{"recent", "unnamed"}));
  int redraws = 0;
  // Counts how often a reader of the history would have to draw again, the way a window would.
  ReadTracker window([&] { ++redraws; });
  window.read([&] { return model_->history().size(); });
  // The clock is now 604770 seconds on, so the last week begins at start - 30. The row that ended
  // at start - 60 is out, and the one at start - 10 is still in.
  clock_->advance(std::chrono::seconds(7 * 86400 - 30));
  EXPECT_EQ(rowIds(), (Strings{"recent"})) << "a week after it ended, a row leaves the last week";
  // Another 30 seconds move the beginning of the week to the start itself, and the last row drops
  // out as well.
  clock_->advance(std::chrono::seconds(30));
  EXPECT_TRUE(rowIds().empty());
  model_->transfers.mutate([](std::vector<protocol::TransferInfo>& all) { all.pop_back(); });
  // One redraw in all, after two moves of the clock and one change of the list.
  EXPECT_EQ(redraws, 1);
}

TEST_F(HistoryTest, Categories) {
  struct Case {
    // The payload is looked at before the names: a text is sorted as text or link even when a
    // picture is named beside it.
    std::optional<const char*> payload;
    std::optional<const char*> text;
    Strings names;
    std::int64_t entries;
    const char* category;
  };
  // Case is ignored and only the last ending counts, so "archive.tar.gz" is no document. A single
  // name without an ending is a folder if it has more than one entry. The dot in front of
  // ".profile" starts no ending. Several names go to the other files even if all are pictures, and
  // a text is a link when the address is all it holds.
  const Case cases[] = {
      {{}, {}, {"HOLIDAY.JPEG"}, 1, "images"},
      {{}, {}, {"talk.Mp3"}, 1, "audio"},
      {{}, {}, {"clip.webm"}, 1, "video"},
      {{}, {}, {"slides.key"}, 1, "documents"},
      {{}, {}, {"archive.tar.gz"}, 1, "other_files"},
      {{}, {}, {"Photos"}, 3, "folders"},
      {{}, {}, {"Photos"}, 1, "other_files"},
      {{}, {}, {".profile"}, 2, "folders"},
      {{}, {}, {"a.png", "b.png"}, 2, "other_files"},
      {{}, {}, {}, 0, "other_files"},
      {"text", " https://example.org/a ", {"a.png"}, 1, "links"},
      {"text", "see https://example.org/a", {}, 1, "text"},
      {"text", {}, {}, 1, "text"},
  };
  for (const Case& c : cases) {
    protocol::TransferInfo t = transfer("t", "send", "completed");
    if (c.payload) t.payload = *c.payload;
    if (c.text) t.text = *c.text;
    t.entryCount = c.entries;
    SCOPED_TRACE(c.names.empty() ? "no names" : c.names.front());
    EXPECT_EQ(AppModel::category(t, c.names), c.category);
  }
  EXPECT_TRUE(strings::Texts::isImageName("scan.TIFF"));
  // The ending needs a dot before it; a file called "png" is not a picture.
  EXPECT_FALSE(strings::Texts::isImageName("png"));
}

TEST_F(HistoryTest, CorePagesReplaceOwnRowsAndStalePagesAreDropped) {
  world();
  protocol::HistoryEntry text = entry("e1", "t-text");
  text.payload = "text";
  protocol::HistoryEntry file = entry("e2", "t-file");
  // The two flags are set on one entry of the two, so the checks below show that each row answers
  // for itself.
  file.opensSafely = true;
  file.canRetry = true;
  service_->setHistory(protocol::HistoryPage{{text, file}, std::nullopt, std::nullopt});
  makeModel();
  model_->start();
  settle();
  // The reload's load: a page without a total counts its entries.
  EXPECT_TRUE(model_->historyFromCore.get());
  // The page came without a total, so its two entries are counted instead.
  EXPECT_EQ(model_->historyTotal.get(), 2);
  EXPECT_EQ(rowIds(), (Strings{"t-text", "t-file"}));
  EXPECT_TRUE(model_->opensSafely(file.transfer()));
  EXPECT_FALSE(model_->opensSafely(text.transfer()));
  EXPECT_TRUE(model_->canRetryFromHistory(file.transfer()));
  EXPECT_FALSE(model_->canRetryFromHistory(text.transfer()));
  ASSERT_EQ(service_->historyQueries().size(), 1U);
  // An empty filter adds nothing to the query but the limit.
  EXPECT_EQ(service_->historyQueries()[0].parameters(), (protocol::JSONValue::Object{{"limit", 500}}));

  // The query follows the filter.
  strings::HistoryFilter filter;
  filter.search = "\t report ";
  filter.status = strings::HistoryFilter::Status::failed;
  filter.direction = strings::HistoryFilter::Direction::receive;
  filter.period = strings::HistoryFilter::Period::week;
  // The total is larger than the page here, so a count taken from the rows would read 1 and not
  // 40.
  service_->setHistory(protocol::HistoryPage{{file}, 40, 1});
  model_->historyFilter.set(filter);
  settle();
  ASSERT_EQ(service_->historyQueries().size(), 2U);
  // The search is sent trimmed, and the week becomes a time: 604800 seconds, 7 days of 86400,
  // before now.
  EXPECT_EQ(service_->historyQueries()[1].parameters(),
            (protocol::JSONValue::Object{{"limit", 500},
                                         {"query", "report"},
                                         {"status", "failed"},
                                         {"direction", "receive"},
                                         {"since", static_cast<std::int64_t>(kStart) - 604800}}));
  EXPECT_EQ(rowIds(), Strings{"t-file"});
  EXPECT_EQ(model_->historyTotal.get(), 40);
  EXPECT_EQ(model_->historyCount(), 40);
  // An equal filter, whole or changed in place, asks again for nothing.
  model_->historyFilter.set(filter);
  // A change in place that leaves the value equal counts as no change, so writing the same search
  // again sends no query.
  model_->historyFilter.mutate([](strings::HistoryFilter& f) { f.search = "\t report "; });
  settle();
  EXPECT_EQ(service_->historyQueries().size(), 2U);

  // A page that comes after its filter changed is dropped; the later load here finds a
  // core without the store and changes nothing.
  service_->hold("list_history");
  // This page differs from the rows shown. If it were taken in after the filter had moved on,
  // "t-text" would replace "t-file" and the total would drop from 40 to 1.
  service_->setHistory(protocol::HistoryPage{{text}, 1, 1});
  model_->historyFilter.mutate([](strings::HistoryFilter& f) { f.search = "plan"; });
  settle();
  ASSERT_EQ(service_->waiting("list_history"), 1U);
  model_->features.mutate([](std::set<protocol::MarnFeature>& all) { all.erase(protocol::MarnFeature::historyStore); });
  // The second change makes the held page stale. Its own load sends nothing, as the feature has
  // just been taken away, so nothing can cover up a stale page that got through.
  model_->historyFilter.mutate([](strings::HistoryFilter& f) { f.search = "plans"; });
  settle();
  service_->release("list_history");
  settle();
  EXPECT_EQ(rowIds(), Strings{"t-file"});
  EXPECT_EQ(model_->historyTotal.get(), 40);
  // Failures change nothing either.
  model_->features.mutate(
      [](std::set<protocol::MarnFeature>& all) { all.insert(protocol::MarnFeature::historyStore); });
  // A refused load keeps the last good rows rather than emptying the list.
  service_->refuseNext("list_history", code("timeout"));
  run(model_->loadHistory());
  EXPECT_EQ(rowIds(), Strings{"t-file"});
  // A history_changed event loads again, and the events behind it are applied while that load
  // is out; the changes that come meanwhile make one load after it, none while it is out.
  requests();
  service_->hold("list_history");
  emit({client::MarnEvent::HistoryChanged{}});
  // A status event is put between the changes. If the load held up the events behind it, the new
  // device name would not be there while the answer is still held.
  emit({client::MarnEvent::StatusChanged{protocol::Status{.deviceName = "after the history"}}});
  emit({client::MarnEvent::HistoryChanged{}});
  emit({client::MarnEvent::HistoryChanged{}});
  settle();
  EXPECT_EQ(model_->status.get()->deviceName, "after the history");
  // Three changes so far and one request: the later two are remembered, not sent, while the first
  // load is out.
  EXPECT_EQ(requests(), Strings{"list_history"});
  EXPECT_EQ(rowIds(), Strings{"t-file"});
  service_->release("list_history");
  settle();
  EXPECT_EQ(requests(), Strings{"list_history"});
  // The load that follows brings the page set before, now current, so the rows finally change.
  EXPECT_EQ(rowIds(), Strings{"t-text"});
  // With no load out, the next change loads at once again.
  service_->setHistory(protocol::HistoryPage{{text, file}, 2, 2});
  emit({client::MarnEvent::HistoryChanged{}});
  settle();
  EXPECT_EQ(requests(), Strings{"list_history"});
  EXPECT_EQ(rowIds(), (Strings{"t-text", "t-file"}));
  // A load that fails leaves the next change free to load.
  service_->refuseNext("list_history", code("timeout"));
  // The failed load must not leave the model believing that one is still out. The change after it
  // would then wait for an answer that never comes.
  emit({client::MarnEvent::HistoryChanged{}});
  settle();
  service_->setHistory(protocol::HistoryPage{{text}, 1, 1});
  emit({client::MarnEvent::HistoryChanged{}});
  settle();
  // One request for the load that failed and one for the next change.
  EXPECT_EQ(requests(), (Strings{"list_history", "list_history"}));
  EXPECT_EQ(rowIds(), Strings{"t-text"});
}

TEST_F(HistoryTest, DevicesForTheFilter) {
  ownHistory();
  protocol::TrustedDevice office = device("d1", "Office PC");
  // The name the user gave the device wins over the one recorded with the transfer.
  office.localName = "Work";
  emit({client::MarnEvent::DevicesChanged{{office}}});
  protocol::TransferInfo fromOffice = ended("a", "completed", kStart);
  fromOffice.deviceName = "Office PC";
  protocol::TransferInfo unpaired = ended("b", "completed", kStart);
  unpaired.deviceId = "d3";
  unpaired.deviceName = "Attic 10";
  protocol::TransferInfo unpairedAgain = unpaired;
  unpairedAgain.transferId = "c";
  // The same device under a later name. It must appear once, and the name met first in the list is
  // kept.
  unpairedAgain.deviceName = "Renamed";
  protocol::TransferInfo attic9 = ended("d", "cancelled", kStart);
  attic9.deviceId = "d4";
  attic9.deviceName = "attic 9";
  protocol::TransferInfo guest = ended("e", "completed", kStart);
  guest.deviceId = "g1";
  guest.deviceName = "A guest";
  // Guests are no devices to filter by, so this transfer adds nothing to the list.
  guest.guest = true;
  // Lets the paired devices reach the model before the list is read.
  settle();
  model_->transfers.set({fromOffice, unpaired, unpairedAgain, attic9, guest});
  using Pair = std::pair<std::string, std::string>;
  // Sorted by name without regard to case and with numbers by their value: "attic 9" comes before
  // "Attic 10", though a plain comparison would put the 1 before the 9.
  EXPECT_EQ(model_->historyDevices(), (std::vector<Pair>{{"d4", "attic 9"}, {"d3", "Attic 10"}, {"d1", "Work"}}));
}

TEST_F(HistoryTest, SendingAnEntryAgain) {
  world();
  protocol::HistoryEntry kept = entry("e1", "t-old");
  kept.items = Strings{"report.pdf", "notes.txt"};
  protocol::HistoryEntry bare = entry("e2", "t-bare");
  // An entry with no items, for a message that has no file name to fall back on.
  bare.items.reset();
  service_->setHistory(protocol::HistoryPage{{kept, bare}, 2, 2});
  makeModel();
  model_->start();
  settle();
  requests();

  run(model_->retryFromHistory(kept.transfer()));
  EXPECT_EQ(requests(), Strings{"retry_history_entry"});
  // A retry that works moves on to the transfers, where the new one shows. A refused one stays in
  // the history, as the cases below check.
  EXPECT_EQ(model_->section.get(), SidebarItem{SidebarItem::Transfers{}});
  EXPECT_EQ(model_->problem.get(), std::nullopt);

  // Still in the transfer list: the transfer's own retry, no history request.
  protocol::TransferInfo listed = transfer("t-listed", "send", "failed");
  listed.jobId = "j";
  emit({client::MarnEvent::TransferUpdated{listed}});
  settle();
  requests();
  // The transfer list is looked at first. Only a transfer that is no longer there needs its
  // history entry.
  run(model_->retryFromHistory(listed));
  EXPECT_EQ(requests(), Strings{"retry_transfer"});
  // Not in the history either: nothing.
  run(model_->retryFromHistory(transfer("t-nowhere", "send", "failed")));
  EXPECT_TRUE(requests().empty());

  // Fixes the home directory that paths are shortened against, and puts the old one back at the
  // end of the test.
  marn::test::ScopedEnv home("HOME", "/home/al");
  struct Case {
    protocol::MarnError error;
    const protocol::HistoryEntry* from;
    std::string problem;
  };
  // A path under home is shortened to "~", but only at a whole folder name: "/home/alice" starts
  // with "/home/al" and stays as it is. Without a path the entry's first item is named, and
  // without items nothing follows the colon. A missing entry is explained as a device no longer
  // paired, and other errors get the general text with the device's name.
  const Case cases[] = {
      {{"source_missing", "", "/home/al/Documents/report.pdf"},
       &kept,
       "The file is not where it was any more: ~/Documents/report.pdf"},
      {{"source_missing", "", "/home/alice/x and /home/al"},
       &kept,
       "The file is not where it was any more: /home/alice/x and ~"},
      {{"source_missing", "", std::nullopt}, &kept, "The file is not where it was any more: report.pdf"},
      {{"source_missing", "", std::nullopt}, &bare, "The file is not where it was any more: "},
      {{"not_found", "", std::nullopt}, &kept, strings::L10n::historyRetryUnpaired()},
      {{"unreachable", "", std::nullopt}, &kept, strings::Texts::error(code("unreachable"), "Office PC", "", false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.code + " " + c.error.path.value_or("-"));
    // Starts each case in the history, so that a refused retry which moved away would be noticed.
    model_->section.set(SidebarItem{SidebarItem::History{}});
    service_->refuseNext("retry_history_entry", c.error);
    run(model_->retryFromHistory(c.from->transfer()));
    EXPECT_EQ(model_->problem.get(), c.problem);
    EXPECT_EQ(model_->section.get(), SidebarItem{SidebarItem::History{}});
  }
}

TEST_F(HistoryTest, RetentionChangesThenLoadsEvenWhenRefused) {
  world();
  service_->setHistory(protocol::HistoryPage{});
  makeModel();
  model_->start();
  settle();
  requests();
  // The refusal is shown as a problem, but it does not stop the load that follows the change.
  service_->refuseNext("update_settings", code("invalid_request"));
  run(model_->setHistoryRetention("off", true));
  EXPECT_EQ(requests(), (Strings{"update_settings", "list_history"}));
  EXPECT_TRUE(model_->problem.get().has_value());
}

// Today starts at the local midnight of the user's zone, found in the calendar rather than
// counted back in hours, so days of 23 and 25 hours and zones far from UTC come out right.
TEST_F(HistoryTest, TodayStartsAtLocalMidnight) {
  struct Case {
    const char* zone;
    double now;
    // The first second of the local day, worked out by hand for the zone.
    double midnight;
  };
  // Counting back by the clock's hours goes wrong here. In New York in March it is noon, yet 11
  // hours have passed since midnight (1710086400 - 1710046800 = 39600 seconds); in November it is
  // noon again and 13 have passed (46800 seconds). In Tokyo the date itself is already the next
  // one.
  const Case cases[] = {
      {"UTC", 1710086400, 1710028800},               // 2024-03-10 16:00
      {"Asia/Tokyo", 1710086400, 1710082800},        // 01:00 on the 11th there
      {"America/New_York", 1710086400, 1710046800},  // the 23-hour day: 00:00 EST
      {"America/New_York", 1730653200, 1730606400},  // the 25-hour day: 00:00 EDT
      {"Europe/Berlin", 1711846800, 1711839600},     // 2024-03-31, clocks forward at 02:00
      {"Asia/Beirut", 1711875600, 1711836000},       // 2024-03-31 has no 00:00: the day starts at 01:00
      {"America/Havana", 1730653200, 1730606400},    // 2024-11-03 has 00:00 twice: the first one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.now));
    // Set before the model is made, and still in force when the model is destroyed at the end of
    // the round.
    ZoneFor zone(c.zone);
    ownHistory(c.now);
    // One row on the boundary and one a second before it, so a midnight that is off by even a
    // second shows. The undated row stays, as it does with the week filter.
    model_->transfers.set({ended("at-midnight", "completed", c.midnight),
                           ended("just-before", "completed", c.midnight - 1), ended("undated", "failed", std::nullopt)});
    strings::HistoryFilter today;
    today.period = strings::HistoryFilter::Period::today;
    model_->historyFilter.set(today);
    EXPECT_EQ(rowIds(), (Strings{"at-midnight", "undated"}));
    // The next round makes a new clock, world and model, so this one is stopped and destroyed
    // first, while its zone is still the default.
    run(model_->stop());
    model_.reset();
  }
}

}  // namespace
}  // namespace marn::kit::model

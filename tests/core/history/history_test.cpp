// The node's history operations with the queue and the kept texts stood in for: what a
// finished transfer leaves, listing and paging, the entry view, sending again, and the
// retention by the clock.
#include "daemon/core/history/history.h"

#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/async/run_on.h"
#include "daemon/core/history/history_entries.h"
#include "daemon/core/node/core.h"
#include "daemon/core/node/current_settings.h"
#include "tests/async/io_threads.h"
#include "tests/core/history/samples.h"
#include "tests/core/node/node_fixture.h"
#include "tests/core/node/edit_settings.h"

namespace marn::test {
namespace {

using async::test::run_here;
using history::HistoryStatus;
using history::StoredEntry;
using intake::Category;
using records::Direction;
using records::TransferInfo;
using records::TransferKind;
using records::TransferState;

// Seven days in seconds, 7 × 86400, the age at which days_7 drops an entry.
constexpr std::uint64_t kWeek = 604800;

// A transfer of one file in the given state, which need not be a final one: some tests pass
// transferring or needs_attention. The letter in an id keeps the kinds apart: 'a' for transfers,
// 'b' for jobs, 'e' for history entries.
TransferInfo ended(std::uint32_t n, TransferState state, Direction direction = Direction::send,
                   TransferKind kind = TransferKind::files) {
  TransferInfo info;
  info.transfer_id = hex_id('a', n);
  info.direction = direction;
  info.kind = kind;
  info.device_id = id_of(1);
  info.device_name = "Study";
  info.state = state;
  info.items = {"notes.txt"};
  info.item_count = 1;
  info.entry_count = 1;
  info.started_at = 10;
  info.finished_at = 20;
  return info;
}

// Runs a whole node on a manual clock, with the queue and the kept texts replaced by the maps
// below. A test fills jobs_ and texts_, calls the node's history, and then reads the result from
// memory with entries(), from disk with saved() and from the events with changes().
class HistoryOps : public testing::Test {
protected:
  // parts() runs before fixture_ exists, which works because its functions only capture this and
  // reach for the node when they are called.
  HistoryOps() : fixture_(std::nullopt, clock_, parts()) {
    node().core().trust().add(id_of(1), "Study", "linux", {}, 1);
  }

  history::Links parts() {
    history::Links parts;
    parts.find_job = [this](const std::string& id) -> std::optional<history::QueuedJob> {
      auto it = jobs_.find(id);
      if (it == jobs_.end()) return std::nullopt;
      return it->second;
    };
    parts.kept_text = [this](const std::string& id) -> std::optional<records::TextContent> {
      auto it = texts_.find(id);
      if (it == texts_.end()) return std::nullopt;
      return it->second;
    };
    parts.enqueue = [this](const DeviceId& device,
                           const std::vector<std::filesystem::path>& paths) -> Result<history::Enqueued> {
      // The paths are noted before the device is looked up, so an empty enqueued_ shows that a
      // refusal came from the history itself and that the queue was not reached.
      enqueued_.push_back(paths);
      if (auto known = node().device(device); !known) return std::move(known).error();
      return history::Enqueued{.job_id = hex_id('b', 1), .transfer_ids = {hex_id('c', 1)}};
    };
    return parts;
  }

  const node::Node& node() const { return fixture_.node(); }

  // Sets both values on every call: leaving out excerpt switches the excerpts off again.
  void set_settings(store::HistoryRetention retention, bool excerpt = false) {
    test::edit_settings(node(), [&](store::Settings& s) {
      s.history_retention = retention;
      s.history_text_excerpt = excerpt;
    });
  }

  // Replaces the node's history by these entries, as if the daemon had started with them.
  void start_with(const std::vector<StoredEntry>& entries) {
    // Goes through the file, so the entries pass the same load as at a start. The replacement
    // itself raises no history_changed event.
    place_history(fixture_.data_dir(), entries);
    history::history(node()).entries().replace(history::HistoryStore::load(fixture_.data_dir()));
  }

  std::vector<StoredEntry> entries() const { return history::history(node()).entries().snapshot(); }
  // What the file holds once the writes the node left to its pool have ended.
  std::vector<StoredEntry> saved() {
    // Reading without this wait could find the file as it was before the last write. The node can
    // be used further afterwards, and tests call this between their steps.
    fixture_.end_tasks();
    return history::HistoryStore::load(fixture_.data_dir()).entries();
  }

  // The totals of the "history_changed" events so far; other events are passed over.
  std::vector<std::uint64_t> changes() {
    std::vector<std::uint64_t> totals;
    // Taking the events also removes them, so each call reports only what changed since the one
    // before.
    for (const records::Event& e : fixture_.take_events()) {
      if (auto* changed = std::get_if<records::HistoryChanged>(&e.payload)) totals.push_back(changed->total);
    }
    return totals;
  }

  // The manual clock's wall time in whole seconds, the scale of finished_at, so that tests can
  // place entries at an exact age.
  std::uint64_t now() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock_->wall_now().time_since_epoch()).count());
  }

  // Declared before fixture_, which is built with it. The maps and enqueued_ also come first, so
  // they outlive the node whose functions read them.
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  std::map<std::string, history::QueuedJob> jobs_;
  std::map<std::string, records::TextContent> texts_;
  std::vector<std::vector<std::filesystem::path>> enqueued_;
  NodeFixture fixture_;
  Sandbox files_;
};

TEST_F(HistoryOps, OnlyEndedTransfersOutsideGuestSessionsAreRecorded) {
  // Completed like a transfer that would be recorded, so the guest flag alone keeps it out.
  TransferInfo guest = ended(3, TransferState::completed);
  guest.guest = true;
  for (const TransferInfo& info :
       {ended(1, TransferState::needs_attention), ended(2, TransferState::transferring), guest}) {
    history::history(node()).record(info);
  }
  // With retention off even a completed transfer leaves nothing: no entry, no event and no file.
  set_settings(store::HistoryRetention::off);
  history::history(node()).record(ended(4, TransferState::completed));
  EXPECT_TRUE(entries().empty());
  EXPECT_TRUE(changes().empty());
  fixture_.end_tasks();
  EXPECT_FALSE(std::filesystem::exists(fixture_.data_dir() / "history.json"));

  set_settings(store::HistoryRetention::days_30);
  struct Case {
    TransferState state;
    HistoryStatus status;
  };
  const std::vector<Case> cases = {{TransferState::completed, HistoryStatus::completed},
                                   {TransferState::direct_unavailable, HistoryStatus::failed},
                                   {TransferState::failed, HistoryStatus::failed},
                                   {TransferState::cancelled, HistoryStatus::cancelled}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Ids 10 to 13 differ on purpose, since recording a known transfer id would update its entry
    // instead of adding one.
    history::history(node()).record(ended(10 + static_cast<std::uint32_t>(i), cases[i].state));
    EXPECT_EQ(entries().back().status, cases[i].status) << i;
  }
  // One event for each recorded transfer, carrying the total after it.
  EXPECT_EQ(changes(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(saved(), entries());
}

// Changes on the event loop are written on the node's pool of several threads without a wait:
// once the node's tasks are done, the file holds the entries as the last change left them,
// whichever write ran last.
TEST_F(HistoryOps, WritesOnThePoolLeaveTheFileWithTheLastChange) {
  auto changes = [&]() -> boost::asio::awaitable<void> {
    // There is no suspension between these calls, so the loop can ask for many writes before the
    // first one is done.
    for (std::uint32_t n = 1; n <= 20; ++n) history::history(node()).record(ended(n, TransferState::completed));
    const std::uint64_t cleared = co_await history::history(node()).clear();
    EXPECT_EQ(cleared, 20u);
    for (std::uint32_t n = 21; n <= 23; ++n) history::history(node()).record(ended(n, TransferState::failed));
  };
  fixture_.run(changes());
  ASSERT_EQ(entries().size(), 3u);
  // Of 20 recorded, 20 cleared and 3 recorded, three entries remain. If an older write landed
  // last, the file would show some of the first 20 or nothing.
  EXPECT_EQ(saved(), entries());
}

// The entry is found by its transfer id. Recording 1, 2 and 1 again leaves two entries in the
// order 2, 1: the renewed one moves to the end, keeps its entry id, takes the new status and loses
// the old error.
TEST_F(HistoryOps, RecordingATransferAgainKeepsItsEntry) {
  TransferInfo first = ended(1, TransferState::failed);
  first.error = MarnError::make(ErrorCode::unreachable, "away");
  history::history(node()).record(first);
  const std::string entry_id = entries().at(0).entry_id;
  EXPECT_EQ(entry_id.size(), 32u);
  history::history(node()).record(ended(2, TransferState::completed));
  history::history(node()).record(ended(1, TransferState::completed));

  const std::vector<StoredEntry> now = entries();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[1].transfer_id, first.transfer_id);
  EXPECT_EQ(now[1].entry_id, entry_id);
  EXPECT_EQ(now[1].status, HistoryStatus::completed);
  EXPECT_FALSE(now[1].error);
}

TEST_F(HistoryOps, FinishedAtFallsBackToTheClock) {
  TransferInfo info = ended(1, TransferState::failed);
  info.finished_at.reset();
  history::history(node()).record(info);
  EXPECT_EQ(entries().at(0).finished_at, now());
}

// A job's own paths come first. Without them the category comes from the item names for files, and
// from the job's hint or the kept content for texts.
TEST_F(HistoryOps, CategoryFromTheJobAndTheKeptText) {
  const auto song = files_.write("song.mp3", "x");
  const auto tune = files_.write("tune.ogg", "x");
  // Excerpts have to be switched on here, or every case would come out without one.
  set_settings(store::HistoryRetention::days_30, true);
  auto text_of = [](std::string content, std::string text) {
    records::TextContent kept;
    kept.content = std::move(content);
    kept.text = std::move(text);
    return kept;
  };
  struct Case {
    const char* what;
    TransferInfo info;
    std::optional<history::QueuedJob> job;
    std::optional<records::TextContent> kept;
    Category category;
    std::vector<std::filesystem::path> source_paths;
    std::optional<std::string> excerpt;
  };
  // No saved_as is set, so the category can only come from the two item names, both of them
  // images.
  TransferInfo received_files = ended(5, TransferState::completed, Direction::receive);
  received_files.items = {"a.jpg", "b.png"};
  // A job from the outbox leaves no source paths, and its category falls back to the item
  // notes.txt, hence documents although the job's path is an mp3. Texts follow the same pattern:
  // the excerpt needs a kept text, while the category can do without one and is then text.
  const std::vector<Case> cases = {
      {"sent files of a job",
       ended(1, TransferState::failed),
       history::QueuedJob{.paths = {song, tune}},
       std::nullopt,
       Category::audio,
       {song, tune},
       std::nullopt},
      {"sent files from the outbox",
       ended(2, TransferState::failed),
       history::QueuedJob{.outbox = true, .paths = {song}},
       std::nullopt,
       Category::documents,
       {},
       std::nullopt},
      {"sent files without a job",
       ended(3, TransferState::failed),
       std::nullopt,
       std::nullopt,
       Category::documents,
       {},
       std::nullopt},
      {"received files, nothing placed",
       received_files,
       std::nullopt,
       std::nullopt,
       Category::images,
       {},
       std::nullopt},
      {"a sent link",
       ended(6, TransferState::completed, Direction::send, TransferKind::text),
       history::QueuedJob{.text_hint = "link", .outbox = true},
       text_of("link", "https://x.example "),
       Category::links,
       {},
       "https://x.example"},
      {"a sent text",
       ended(7, TransferState::completed, Direction::send, TransferKind::text),
       history::QueuedJob{.text_hint = "text", .outbox = true},
       std::nullopt,
       Category::text,
       {},
       std::nullopt},
      {"a received link",
       ended(8, TransferState::completed, Direction::receive, TransferKind::text),
       std::nullopt,
       text_of("link", "  hello\n\tworld  "),
       Category::links,
       {},
       "hello  world"},
      {"a received text no longer kept",
       ended(9, TransferState::completed, Direction::receive, TransferKind::text),
       std::nullopt,
       std::nullopt,
       Category::text,
       {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Both lookups must be filled before record(), which asks for them by transfer id.
    if (c.job) jobs_[c.info.transfer_id] = *c.job;
    if (c.kept) texts_[c.info.transfer_id] = *c.kept;
    history::history(node()).record(c.info);
    const StoredEntry e = entries().back();
    EXPECT_EQ(e.category, c.category) << c.what;
    EXPECT_EQ(e.source_paths, c.source_paths) << c.what;
    EXPECT_EQ(e.text_excerpt, c.excerpt) << c.what;
  }

  set_settings(store::HistoryRetention::days_30, false);
  // Transfer 8 still has its kept text and had an excerpt a moment ago, so the setting alone takes
  // it away, even from an entry that is being renewed.
  history::history(node()).record(ended(8, TransferState::completed, Direction::receive, TransferKind::text));
  EXPECT_FALSE(entries().back().text_excerpt);
}

// Checks the bounds of a page: total counts the whole history, matched those that fit the query
// before offset and limit are applied, and the size is what remains after both.
TEST_F(HistoryOps, PagesAreNewestFirstAndBounded) {
  std::vector<StoredEntry> many;
  for (std::uint32_t n = 1; n <= 600; ++n) many.push_back(sample_entry(n));
  many.front().finished_at = 999'999;  // recorded first: the order of recording wins
  start_with(many);
  struct Case {
    const char* what;
    history::HistoryQuery query;
    std::size_t size;
    std::optional<std::uint32_t> first;
    std::uint64_t matched;
  };
  // A limit is held between 1 and 500 and is 100 if not given. ITEM59 fits entry 59 and 590 to
  // 599, eleven in all; skipping the newest, 599, leaves ten from 598 on. The largest offset would
  // wrap round if it were added to the limit. The seven since 1595 include entry 1 with its raised
  // time.
  const std::vector<Case> cases = {
      {"defaults", {}, 100, 600, 600},
      {"limit 0", {.limit = 0}, 1, 600, 600},
      {"limit 1000", {.limit = 1000}, 500, 600, 600},
      {"offset to the last", {.offset = 599}, 1, 1, 600},
      {"offset at the end", {.offset = 600}, 0, std::nullopt, 600},
      {"offset far beyond", {.offset = std::numeric_limits<std::uint64_t>::max()}, 0, std::nullopt, 600},
      {"words and offset", {.query = "ITEM59", .offset = 1}, 10, 598, 11},
      {"since", {.since = 1595}, 7, 600, 7},
  };
  for (const Case& c : cases) {
    const history::HistoryPage page = history::history(node()).list(c.query);
    EXPECT_EQ(page.total, 600u) << c.what;
    EXPECT_EQ(page.matched, c.matched) << c.what;
    // Stops the test on a wrong size, since front() on an empty page is undefined.
    ASSERT_EQ(page.entries.size(), c.size) << c.what;
    if (c.first) {
      EXPECT_EQ(page.entries.front().stored.transfer_id, sample_entry(*c.first).transfer_id) << c.what;
    }
  }
  // Places 101 to 600 of the list, so its end is the oldest recording, entry 1, in spite of its
  // late finished_at.
  const history::HistoryPage all = history::history(node()).list({.limit = 500, .offset = 100});
  EXPECT_EQ(all.entries.back().stored.transfer_id, sample_entry(1).transfer_id);
}

// The view is made from the entry passed in and from the disk at that moment, so the same entry
// gives another view after a file is deleted. Nothing has to be stored for it.
TEST_F(HistoryOps, EntryViewShowsThePlacedItemsAsTheyAreNow) {
  StoredEntry received = sample_entry(1);
  received.direction = Direction::receive;
  received.destination = files_ / "dl";
  received.verified = true;
  // Five more than the view shows: it stops at 20 files.
  for (int i = 0; i < 25; ++i) {
    const std::string name = "n" + std::to_string(i) + ".txt";
    files_.write("dl/" + name, "plain text\n");
    received.saved_as.push_back(name);
  }

  history::HistoryEntry view = history::history(node()).entry(received);
  ASSERT_EQ(view.files.size(), 20u);
  EXPECT_EQ(view.files[3].name, "n3.txt");
  EXPECT_EQ(view.files[3].path, files_ / "dl/n3.txt");
  EXPECT_TRUE(view.files[3].exists);
  // The length of "plain text" and its newline.
  EXPECT_EQ(view.files[3].size, 11u);
  EXPECT_EQ(view.files[3].media_type, "text/plain");
  EXPECT_TRUE(view.opens_safely);
  EXPECT_FALSE(view.can_retry);

  std::filesystem::remove(files_ / "dl/n3.txt");
  view = history::history(node()).entry(received);
  // A deleted file keeps its place in the list, with its name judged no longer: size 0, the
  // general media type and other_files. One such file is enough to turn opens_safely off for the
  // whole view.
  const history::HistoryFile gone = view.files[3];
  EXPECT_FALSE(gone.exists || gone.opens_safely || gone.is_folder);
  EXPECT_EQ(gone.size, 0u);
  EXPECT_EQ(gone.media_type, "application/octet-stream");
  EXPECT_EQ(gone.category, Category::other_files);
  EXPECT_FALSE(view.opens_safely);

  // File 4 is still there and unchanged, so only the missing verification changes its answer.
  received.verified = false;
  EXPECT_FALSE(history::history(node()).entry(received).files[4].opens_safely);
  // Without a destination the saved names lead to no path, and the list stays empty although there
  // are 25 of them.
  received.destination.reset();
  EXPECT_TRUE(history::history(node()).entry(received).files.empty());
}

// Each refused entry differs from the one that can be sent in the point under test, and can_retry
// in the view has to agree with what retry() does.
TEST_F(HistoryOps, SendingAgainAndItsRefusals) {
  const auto a = files_.write("a.txt", "x");
  const auto b = files_.write("b.txt", "x");
  auto sent = [&](std::uint32_t n, HistoryStatus status, std::vector<std::filesystem::path> paths) {
    StoredEntry e = sample_entry(n);
    e.status = status;
    e.source_paths = std::move(paths);
    return e;
  };
  // Failed and with an existing source, as is the text entry below, so that only the direction, or
  // there the kind, can be the reason for the refusal.
  StoredEntry received = sent(3, HistoryStatus::failed, {a});
  received.direction = Direction::receive;
  StoredEntry text = sent(4, HistoryStatus::failed, {a});
  text.kind = TransferKind::text;
  const StoredEntry retryable = sent(1, HistoryStatus::failed, {b, a});
  // Placed in the order of their numbers, because the loop below finds entry n at index n - 1.
  start_with({retryable, sent(2, HistoryStatus::completed, {a}), received, text, sent(5, HistoryStatus::cancelled, {}),
              sent(6, HistoryStatus::failed, {a, files_ / "gone.txt"})});

  struct Case {
    std::uint32_t n;
    bool can_retry;
    ErrorCode code;
    std::string message;
  };
  // Entry 5 was cancelled, which alone would not stop it, but it has no source paths. In entry 6
  // one of two files is gone, and that is enough to refuse the whole transfer. Number 99 is not in
  // the history, so it has no view to check.
  const std::vector<Case> refused = {
      {2, false, ErrorCode::invalid_request, "this transfer was delivered"},
      {3, false, ErrorCode::invalid_request, "only a sent transfer can be sent again"},
      {4, false, ErrorCode::invalid_request, "what was sent is not kept, so it cannot be sent again from here"},
      {5, false, ErrorCode::invalid_request, "what was sent is not kept, so it cannot be sent again from here"},
      {6, false, ErrorCode::source_missing, "deleted, moved or renamed: " + (files_ / "gone.txt").string()},
      {99, false, ErrorCode::not_found, "no such history entry"},
  };
  for (const Case& c : refused) {
    if (c.n != 99) {
      EXPECT_FALSE(history::history(node()).entry(entries().at(c.n - 1)).can_retry) << c.n;
    }
    auto result = history::history(node()).retry(hex_id('e', c.n));
    ASSERT_FALSE(result) << c.n;
    EXPECT_EQ(result.error().code, c.code) << c.n;
    EXPECT_EQ(result.error().message, c.message) << c.n;
  }
  // The missing file is also given apart from the message, as the error's path.
  EXPECT_EQ(history::history(node()).retry(hex_id('e', 6)).error().path, (files_ / "gone.txt").string());
  EXPECT_TRUE(enqueued_.empty());

  EXPECT_TRUE(history::history(node()).entry(retryable).can_retry);
  auto again = history::history(node()).retry(retryable.entry_id);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->job_id, hex_id('b', 1));
  // One call to the queue, with the paths in their recorded order, b before a.
  EXPECT_EQ(enqueued_, (std::vector<std::vector<std::filesystem::path>>{{b, a}}));
  EXPECT_EQ(entries().size(), 6u);  // the old entry stays

  // The entry and its files stay the same: trust in the device is asked for at the time of the
  // view and of the retry, not taken from the record.
  ASSERT_TRUE(node().core().trust().revoke(id_of(1)));
  EXPECT_FALSE(history::history(node()).entry(retryable).can_retry);
  auto unpaired = history::history(node()).retry(retryable.entry_id);
  ASSERT_FALSE(unpaired);
  EXPECT_EQ(unpaired.error().message, "this device is not in the trusted list");
}

// Sending an entry again is never silently unavailable: a node without the queue's step is
// not built at all.
TEST(HistoryWithoutQueue, TheNodeIsNotBuilt) {
  // The other two steps are set, so the missing enqueue is the one gap that can make the
  // constructor throw.
  history::Links links;
  links.find_job = [](const std::string&) { return std::optional<history::QueuedJob>(); };
  links.kept_text = [](const std::string&) { return std::optional<records::TextContent>(); };
  EXPECT_THROW(NodeFixture(std::nullopt, nullptr, links), std::invalid_argument);
}

// Changes that find nothing to change raise no event, and those that do report the total left.
TEST_F(HistoryOps, RemoveClearAndTextSaved) {
  // Clearing an empty history answers 0 and, as checked below, is as silent as removing an unknown
  // entry.
  EXPECT_EQ(run_here(history::history(node()).clear()), 0u);
  auto missing = run_here(history::history(node()).remove(hex_id('e', 1)));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::not_found);
  EXPECT_EQ(missing.error().message, "no such history entry");
  EXPECT_TRUE(changes().empty());

  start_with({sample_entry(1), sample_entry(2), sample_entry(3)});
  ASSERT_TRUE(run_here(history::history(node()).remove(hex_id('e', 2))));
  EXPECT_EQ(changes(), std::vector<std::uint64_t>{2});
  EXPECT_EQ(saved().size(), 2u);

  // This goes by the transfer id, 'a', where remove() above takes the entry id, 'e'. Transfer 9
  // has no entry, so nothing happens.
  history::history(node()).text_saved(hex_id('a', 9), "/elsewhere", "x.txt");
  EXPECT_TRUE(changes().empty());
  history::history(node()).text_saved(hex_id('a', 3), "/saved", "note.txt");
  // Saving the same text twice leaves a single name in saved_as, yet each call reports a change,
  // with the total unchanged at 2.
  history::history(node()).text_saved(hex_id('a', 3), "/saved", "note.txt");
  const StoredEntry saved = entries().back();
  EXPECT_EQ(saved.destination, std::filesystem::path("/saved"));
  EXPECT_EQ(saved.saved_as, std::vector<std::string>{"note.txt"});
  EXPECT_EQ(changes(), (std::vector<std::uint64_t>{2, 2}));

  EXPECT_EQ(run_here(history::history(node()).clear()), 2u);
  EXPECT_EQ(changes(), std::vector<std::uint64_t>{0});
  // The file is removed by a task of the node, so the check has to wait for it.
  fixture_.end_tasks();
  EXPECT_FALSE(std::filesystem::exists(fixture_.data_dir() / "history.json"));
}

TEST_F(HistoryOps, RetentionByTheSetting) {
  auto finished = [](std::uint32_t n, std::uint64_t at) {
    StoredEntry e = sample_entry(n);
    e.finished_at = at;
    return e;
  };
  // Ages at the edges: exactly a week, one second less, and 40 days. days_7 keeps only the second,
  // so an entry goes as soon as it reaches the limit; days_30 drops only the third; days_90 keeps
  // them all.
  const std::vector<StoredEntry> placed = {finished(1, now() - kWeek), finished(2, now() - kWeek + 1),
                                           finished(3, now() - 40 * 86400)};
  struct Case {
    store::HistoryRetention retention;
    std::size_t left;
  };
  const std::vector<Case> cases = {{store::HistoryRetention::forever, 3},
                                   {store::HistoryRetention::days_90, 3},
                                   {store::HistoryRetention::days_30, 2},
                                   {store::HistoryRetention::days_7, 1},
                                   {store::HistoryRetention::off, 0}};
  for (const Case& c : cases) {
    start_with(placed);
    // Throws away events left from the steps so far, so that the check below sees only this case.
    changes();
    set_settings(c.retention);
    history::history(node()).apply_retention();
    EXPECT_EQ(entries().size(), c.left) << static_cast<int>(c.retention);
    // Nothing dropped means no event. Several entries dropped together make one event: with off,
    // all three go and the list is just {0}.
    EXPECT_EQ(changes(), c.left == 3 ? std::vector<std::uint64_t>{} : std::vector<std::uint64_t>{c.left});
    EXPECT_EQ(saved().size(), c.left);
  }
  // The last case was off, which leaves no file behind rather than an empty one.
  fixture_.end_tasks();
  EXPECT_FALSE(std::filesystem::exists(fixture_.data_dir() / "history.json"));
}

// The first tick is the start itself; the next comes a day later.
TEST_F(HistoryOps, RetentionRunsAgainEveryDay) {
  set_settings(store::HistoryRetention::days_7);
  StoredEntry aging = sample_entry(1);
  // An hour short of a week, so this entry survives the first round and is 23 hours over the limit
  // at the next.
  aging.finished_at = now() - kWeek + 3600;
  StoredEntry old = sample_entry(2);
  old.finished_at = now() - kWeek;
  start_with({aging, old});

  // The task and the test's reads on the node's loop, as in the daemon.
  async::test::IoThreads loop(1);
  // Reads on the loop's thread, where the retention changes the entries, so the two cannot
  // overlap.
  const auto held = [&] { return async::run_on(loop.executor(), [&] { return history::history(node()).size(); }); };
  const async::TaskHandle task =
      async::run_on(loop.executor(), [&] { return history::history(node()).start(loop.executor()); });
  EXPECT_EQ(held(), 1u);
  // The task must be asleep before the clock moves. Otherwise its day would be counted from the
  // advanced time and the steps below would miss it. Waits at most 5 s of real time.
  for (int i = 0; i < 500 && clock_->sleepers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(clock_->sleepers(), 1u);
  clock_->advance(std::chrono::seconds(86399));
  // Real time for a task that woke one second early to show itself; without it the check could
  // pass before the loop had run.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(held(), 1u);
  clock_->advance(std::chrono::seconds(1));
  for (int i = 0; i < 500 && held() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(held(), 0u);

  // The retention goes on day after day, so it has to be aborted before the join can return.
  task.abort();
  EXPECT_EQ(loop.run(task.join()), async::TaskEnd::aborted);
}

// The history on its own, with collaborators of the test's: once what holds it has gone, the
// daily retention's next round ends the task and leaves the entries alone.
TEST(HistoryOnItsOwn, TheDailyRetentionEndsOnceItsHolderHasGone) {
  Sandbox box;
  node::CurrentSettings settings(store::Settings{}, std::nullopt, box.path());
  store::Settings days_7 = settings.snapshot();
  days_7.history_retention = store::HistoryRetention::days_7;
  settings.commit(days_7);
  auto trust = identity::TrustStore::load(box.path());
  ASSERT_TRUE(trust);
  const identity::TrustedList trusted(std::move(*trust));
  async::Channel<records::Event> events;
  auto clock = std::make_shared<async::ManualClock>();
  async::test::IoThreads loop(1);
  boost::asio::thread_pool pool(1);
  const node::Runtime runtime{.executor = loop.executor(), .blocking = pool};
  // A task that fails on its own becomes a test failure instead of passing unseen.
  async::TaskGroup tasks{[](const std::string& failure) { ADD_FAILURE() << failure; }};

  StoredEntry aging = sample_entry(1);
  // Due to be dropped at the second round, so if it is still there at the end, that round left it
  // alone.
  aging.finished_at = async::unix_seconds(clock->wall_now()) - kWeek + 3600;
  place_history(box.path(), {aging});
  history::Links links;
  links.find_job = [](const std::string&) { return std::optional<history::QueuedJob>(); };
  links.kept_text = [](const std::string&) { return std::optional<records::TextContent>(); };
  links.enqueue = [](const DeviceId&, const std::vector<std::filesystem::path>&) -> Result<history::Enqueued> {
    return MarnError::make(ErrorCode::internal, "not asked for");
  };
  auto holder = std::make_shared<int>(0);
  // The last argument hands out a weak pointer to holder, through which the history can tell that
  // its holder has gone without keeping it alive. What it is given by reference, such as settings,
  // events and tasks, is declared earlier and so outlives it.
  history::History history(history::HistoryStore::load(box.path()), std::move(links), settings, trusted, events, clock,
                           runtime, tasks, [weak = std::weak_ptr<const void>(holder)] { return weak; });

  const async::TaskHandle task = async::run_on(loop.executor(), [&] { return history.start(loop.executor()); });
  for (int i = 0; i < 500 && clock->sleepers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The first round has passed with the holder still there, and the task now sleeps until the
  // next. Only then is the holder released, and the clock moved after that.
  ASSERT_EQ(clock->sleepers(), 1u);
  holder.reset();
  clock->advance(std::chrono::seconds(86400));
  // Completed, not aborted: the task ended by itself when it woke and found the holder gone.
  EXPECT_EQ(loop.run(task.join()), async::TaskEnd::completed);
  EXPECT_EQ(async::run_on(loop.executor(), [&] { return history.size(); }), 1u);
}

}  // namespace
}  // namespace marn::test

#include "daemon/core/queue/job_queue.h"
#include "daemon/core/queue/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <string>

#include "daemon/core/node/core.h"
#include "daemon/core/sending/hash.h"
#include "daemon/core/sending/scan.h"
#include "tests/core/queue/queue_fixture.h"

namespace marn::queue {
namespace {

namespace fs = std::filesystem;
using test::id_of;
using wire::Entry;
using wire::EntryKind;

Entry file(std::string path, std::uint64_t size = 1, std::optional<std::int64_t> mtime = 1000) {
  return Entry{.path = std::move(path), .kind = EntryKind::file, .size = size, .mtime_ms = mtime};
}
Entry dir(std::string path) {
  return Entry{.path = std::move(path), .kind = EntryKind::dir, .size = 0, .mtime_ms = 1000};
}

struct DifferenceCase {
  std::string name;
  std::vector<Entry> queued;
  std::vector<Entry> current;
  std::optional<std::string> message;  // none: no difference
  ErrorCode code = ErrorCode::source_changed;
  std::string path;
};

TEST(Difference, NamesTheFirstChangedEntry) {
  const std::vector<DifferenceCase> cases = {
      {"same", {dir("d"), file("d/a")}, {dir("d"), file("d/a")}, std::nullopt, {}, {}},
      {"nothing either side", {}, {}, std::nullopt, {}, {}},
      {"touched: same size, new time",
       {dir("d"), file("d/a", 1, 1000)},
       {dir("d"), file("d/a", 1, 2000)},
       "d/a was modified after it was queued",
       ErrorCode::source_changed,
       "d/a"},
      {"a time that went away",
       {file("a", 1, 1000)},
       {file("a", 1, std::nullopt)},
       "a was modified after it was queued",
       ErrorCode::source_changed,
       "a"},
      {"a file became a folder",
       {file("a", 0)},
       {dir("a")},
       "a was modified after it was queued",
       ErrorCode::source_changed,
       "a"},
      {"added at the end",
       {dir("d"), file("d/a")},
       {dir("d"), file("d/a"), file("d/b")},
       "d/b was added after the folder was queued",
       ErrorCode::source_changed,
       "d/b"},
      {"added before a queued file",
       {dir("d"), file("d/b")},
       {dir("d"), file("d/a"), file("d/b")},
       "d/a was added after the folder was queued",
       ErrorCode::source_changed,
       "d/a"},
      {"removed from the end",
       {dir("d"), file("d/a"), file("d/b")},
       {dir("d"), file("d/a")},
       "d/b was deleted, moved or renamed after it was queued",
       ErrorCode::source_missing,
       "d/b"},
      {"removed from the middle",
       {dir("d"), file("d/a"), file("d/b")},
       {dir("d"), file("d/b")},
       "d/a was deleted, moved or renamed after it was queued",
       ErrorCode::source_missing,
       "d/a"},
      {"everything gone",
       {file("a")},
       {},
       "a was deleted, moved or renamed after it was queued",
       ErrorCode::source_missing,
       "a"},
      {"moved behind the end",
       {file("a"), file("b"), file("c")},
       {file("c"), file("a")},
       "c was added after the folder was queued",
       ErrorCode::source_changed,
       "c"},
      {"found only past the end of the new scan",
       {file("a"), file("b"), file("c")},
       {file("a"), file("c")},
       "b was deleted, moved or renamed after it was queued",
       ErrorCode::source_missing,
       "b"},
      {"the queued entry sits earlier in the new scan",
       {file("b"), file("x"), file("a")},
       {file("a"), file("b")},
       "a was added after the folder was queued",
       ErrorCode::source_changed,
       "a"},
      {"renamed in place",
       {file("a")},
       {file("b")},
       "a was deleted, moved or renamed after it was queued",
       ErrorCode::source_missing,
       "a"},
      {"a queued entry found again only past the new scan's end",
       {file("a"), file("b"), file("a")},
       {file("a"), file("b")},
       "a changed after it was queued",
       ErrorCode::source_changed,
       "a"},
  };
  for (const DifferenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = difference(c.queued, c.current);
    if (!c.message) {
      EXPECT_EQ(found, std::nullopt);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->message, *c.message);
    EXPECT_EQ(found->code, c.code);
    EXPECT_EQ(found->path, c.path);
  }
}

TEST(PinChunkSize, SmallestSizeWithAtMostAMillionChunks) {
  constexpr std::uint64_t kTiB = std::uint64_t{1} << 40;
  EXPECT_EQ(pin_chunk_size(0), 1u << 20);
  EXPECT_EQ(pin_chunk_size(kTiB), 1u << 20);
  EXPECT_EQ(pin_chunk_size(kTiB + 1), 1u << 21);
  EXPECT_EQ(pin_chunk_size(16 * kTiB), 1u << 24);
  EXPECT_EQ(pin_chunk_size(16 * kTiB + 1), std::nullopt);
}

struct Prepared : QueueFixture {
  std::shared_ptr<Job> job;

  // A job for device One of a folder "d" holding a.txt and b.txt, before the queue runs; a.txt
  // last changed an hour ago when `a_settled`.
  void queue_folder(bool a_settled = false) {
    const auto a = box().write("src/d/a.txt", "alpha");
    if (a_settled) fs::last_write_time(a, fs::file_time_type::clock::now() - std::chrono::hours(1));
    box().write("src/d/b.txt", "bravo!");
    auto made = queue(node()).enqueue({id_of(1)}, {(box() / "src" / "d").string()}, std::nullopt);
    ASSERT_TRUE(made);
    job = queue::job_queue(node()).jobs().front();
    (void)take_events();
  }
  Snapshot snapshot() {
    return on_loop([&] { return job->snapshot; });
  }
  std::size_t pins() {
    std::lock_guard lock(job->roots->mu);
    return job->roots->roots.size();
  }
  // What a retry of a transfer that needs attention does to the job.
  void raise_revision() {
    on_loop([&] {
      job->revision += 1;
      job->snapshot.reset();
      job->snapshot_unsaved = false;
      std::lock_guard pins(job->roots->mu);
      job->roots->reset(job->revision);
    });
  }
  bool content_pinned() {
    return on_loop([&] { return queue(node()).listing()[0].content_pinned; });
  }
};

TEST_F(Prepared, TheSnapshotIsTakenOncePerRevision) {
  queue_folder();
  using namespace boost::asio::experimental::awaitable_operators;
  // Two attempts reaching the job at once scan it once.
  auto [first, second] = run(queue(node()).ensure_snapshot(job) && queue(node()).ensure_snapshot(job));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  const Snapshot taken = snapshot();
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->size(), 3u);
  EXPECT_EQ((*taken)[1].path, "d/a.txt");

  // The job's stored form claims the snapshot only once its write has ended: a kill while it
  // runs leaves a job that takes its snapshot again, never one whose snapshot is lost.
  EXPECT_FALSE(on_loop([&] { return stored(*job).snapshot_taken; }));
  ASSERT_TRUE(run(queue(node()).snapshot_on_disk(job)));
  EXPECT_TRUE(on_loop([&] { return stored(*job).snapshot_taken; }));
  wait_for_saves();
  const StoredJob saved = queue::job_queue(node()).store().load_all()->front();
  EXPECT_TRUE(saved.snapshot_taken);
  EXPECT_EQ(saved.entry_count, 3u);
  EXPECT_EQ(saved.file_count, 2u);
  EXPECT_EQ(saved.total_bytes, 11u);
  EXPECT_EQ(queue::job_queue(node()).store().load_entries(job->job_id, 0), *taken);
  const records::TransferInfo record = info_of(job->destinations[0].ctl);
  EXPECT_EQ(record.entry_count, 3u);
  EXPECT_EQ(record.file_count, 2u);
  EXPECT_EQ(record.total_bytes, 11u);

  // The record, then the queue.
  std::vector<std::string_view> names;
  for (const auto& e : take_events()) names.push_back(e.name());
  EXPECT_EQ(names, (std::vector<std::string_view>{"transfer_updated", "queue_changed"}));

  // A later change on disk does not replace what was queued...
  box().write("src/d/c.txt", "charlie");
  ASSERT_TRUE(run(queue(node()).ensure_snapshot(job)));
  EXPECT_EQ(snapshot(), taken);
  // ...until a new revision takes the disk as it is then.
  raise_revision();
  ASSERT_TRUE(run(queue(node()).ensure_snapshot(job)));
  ASSERT_TRUE(run(queue(node()).snapshot_on_disk(job)));
  ASSERT_TRUE(snapshot());
  EXPECT_EQ(snapshot()->size(), 4u);
  EXPECT_EQ(queue::job_queue(node()).store().load_entries(job->job_id, 1), *snapshot());
  EXPECT_EQ(queue::job_queue(node()).store().load_entries(job->job_id, 0), std::nullopt);
  wait_for_saves();
  EXPECT_EQ(queue::job_queue(node()).store().load_all()->front().revision, 1u);
}

// A job queued from the loop scans beside its first save, for its first snapshot alone: a
// retry's revision takes the disk as it is then.
TEST_F(Prepared, TheScanStartedWithTheJobServesOnlyItsFirstRevision) {
  box().write("src/d/a.txt", "alpha");
  const std::string folder = (box() / "src" / "d").string();
  auto made = run(queue(node()).enqueue_job_async({id_of(1)}, {folder}, std::nullopt, {}, std::nullopt));
  ASSERT_TRUE(made) << made.error().message;
  job = queue::job_queue(node()).jobs().front();
  box().write("src/d/b.txt", "bravo!");
  raise_revision();
  ASSERT_TRUE(run(queue(node()).ensure_snapshot(job)));
  ASSERT_TRUE(snapshot());
  ASSERT_EQ(snapshot()->size(), 3u);
  EXPECT_EQ((*snapshot())[2].path, "d/b.txt");
}

TEST_F(Prepared, AScanThatFailsLeavesTheJobWithoutASnapshot) {
  queue_folder();
  fs::remove_all(box() / "src");
  auto failed = run(queue(node()).ensure_snapshot(job));
  ASSERT_FALSE(failed);
  EXPECT_FALSE(snapshot());
  EXPECT_FALSE(queue::job_queue(node()).store().load_all()->front().snapshot_taken);

  box().write("src/d/a.txt", "alpha");
  fs::remove_all(data_dir() / "queue");
  box().write("data/queue", "no folder to write the snapshot in");
  // The scan holds, its write fails: the snapshot is dropped, and the next ask takes it again.
  ASSERT_TRUE(run(queue(node()).ensure_snapshot(job)));
  auto unsaved = run(queue(node()).snapshot_on_disk(job));
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().code, ErrorCode::io);
  EXPECT_TRUE(unsaved.error().message.starts_with("writing the queue snapshot: ")) << unsaved.error().message;
  EXPECT_FALSE(snapshot());
  EXPECT_FALSE(on_loop([&] { return stored(*job).snapshot_taken; }));

  fs::remove(data_dir() / "queue");
  fs::create_directory(data_dir() / "queue");
  ASSERT_TRUE(run(queue(node()).ensure_snapshot(job)));
  ASSERT_TRUE(run(queue(node()).snapshot_on_disk(job)));
  ASSERT_TRUE(snapshot());
  EXPECT_EQ(queue::job_queue(node()).store().load_entries(job->job_id, 0), *snapshot());
}

// A job whose paths cannot be read when it is first prepared can never be sent: its
// preparation settles it at once, before any attempt, a paused destination too.
TEST_F(Prepared, APreparationWhoseScanFailsSettlesTheJob) {
  queue_folder();
  fs::remove_all(box() / "src");
  change_info(job->destinations[0].ctl,
              [](records::TransferInfo& info) { info.state = records::TransferState::paused; });
  run(queue(node()).prepare_job(job));
  const records::TransferInfo info = info_of(job->destinations[0].ctl);
  EXPECT_EQ(info.state, records::TransferState::failed);
  ASSERT_TRUE(info.error);
  EXPECT_EQ(info.error->code, ErrorCode::not_found);
  EXPECT_EQ(info.attempts, 0u);
}

TEST_F(Prepared, PreparationPinsEveryFileThenTellsTheQueue) {
  queue_folder(true);
  run(queue(node()).prepare_job(job));
  EXPECT_EQ(pins(), 2u);
  EXPECT_TRUE(content_pinned());
  const auto events = take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name(), "queue_changed");

  // The pins hold the content: a restart reads them back, and the file's own hash matches.
  const JobRoots again = queue::job_queue(node()).store().roots(job->job_id, 0);
  ASSERT_EQ(again.size(), 2u);
  const std::string source = (box() / "src" / "d" / "a.txt").string();
  auto hashes = sending::hash_file(source, 5, 1u << 20);
  ASSERT_TRUE(hashes);
  EXPECT_EQ(again.find(1), (Pin{1u << 20, wire::manifest::file_root(5, 1u << 20, *hashes)}));

  // Beside each pin its chunk hashes stay, for a sender that finds the file as it was then;
  // the stamp vouches for the bytes of the file that had settled when it was hashed.
  const std::vector<std::string> chosen{(box() / "src" / "d").string()};
  const auto scanned = sending::scan(chosen);
  ASSERT_TRUE(scanned);
  const std::optional<sending::FileStamp> stamp = sending::stamp_at(*scanned, 1);
  ASSERT_TRUE(stamp);
  const auto kept = job->roots->kept_hashes(1, 1u << 20, *stamp);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->hashes, *hashes);
  EXPECT_EQ(kept->vouching, stamp);
  const auto written_now = job->roots->kept_hashes(2, 1u << 20, *sending::stamp_at(*scanned, 2));
  ASSERT_TRUE(written_now);
  EXPECT_EQ(written_now->vouching, std::nullopt);
  sending::FileStamp touched = *stamp;
  touched.mtime_ms += 1;
  EXPECT_EQ(job->roots->kept_hashes(1, 1u << 20, touched), std::nullopt);
  EXPECT_EQ(job->roots->kept_hashes(1, 1u << 21, *stamp), std::nullopt);

  // The pass ended having found no change: a send waits for it no longer.
  const sending::PinPass ended = job->roots->pin_pass().get();
  EXPECT_FALSE(ended.running);
  EXPECT_EQ(ended.changed, std::nullopt);

  // Pinning again hashes nothing new and writes nothing.
  const std::string before = test::Sandbox::read(data_dir() / "queue" / (job->job_id + ".roots"));
  run(queue(node()).pin_contents(job));
  EXPECT_EQ(test::Sandbox::read(data_dir() / "queue" / (job->job_id + ".roots")), before);
}

// More files than one trip to the pool hashes: every one is pinned, the pins reach the file
// in one line each, and a file of a later batch has its own root.
TEST_F(Prepared, ManySmallFilesArePinnedBatchByBatch) {
  constexpr int kFiles = 150;
  for (int i = 0; i < kFiles; ++i) box().write("src/d/m" + std::to_string(1000 + i), std::string(1 + i % 7, 'm'));
  queue_folder();
  run(queue(node()).prepare_job(job));
  EXPECT_EQ(pins(), kFiles + 2u);
  const JobRoots again = queue::job_queue(node()).store().roots(job->job_id, 0);
  EXPECT_EQ(again.size(), kFiles + 2u);
  const std::string text = test::Sandbox::read(data_dir() / "queue" / (job->job_id + ".roots"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kFiles + 2);
  // Entries: the folder, a.txt, b.txt, then m1000 on.
  const std::uint32_t late = 3 + 140;
  auto hashes = sending::hash_file((box() / "src" / "d" / "m1140").string(), 1 + 140 % 7, 1u << 20);
  ASSERT_TRUE(hashes);
  EXPECT_EQ(again.find(late), (Pin{1u << 20, wire::manifest::file_root(1 + 140 % 7, 1u << 20, *hashes)}));
}

// The pass ends at the change, and tells the job's sends what changed, as an attempt's scan
// names it: a send that started before the change must not go on with the file.
TEST_F(Prepared, AFileChangedAfterTheSnapshotIsNeverPinned) {
  queue_folder();
  ASSERT_TRUE(run(queue(node()).ensure_snapshot(job)));
  box().write("src/d/b.txt", "BRAVO!");  // same size, new time
  struct timespec later[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (box() / "src" / "d" / "b.txt").c_str(), later, 0), 0);
  run(queue(node()).pin_contents(job));
  // Hashed from the snapshot's own scan: the file before the change is pinned, d/b.txt never.
  EXPECT_EQ(pins(), 1u);
  {
    std::lock_guard lock(job->roots->mu);
    EXPECT_EQ(job->roots->roots.find(2), std::nullopt);
  }
  EXPECT_FALSE(content_pinned());
  const sending::PinPass ended = job->roots->pin_pass().get();
  EXPECT_FALSE(ended.running);
  ASSERT_TRUE(ended.changed);
  EXPECT_EQ(ended.changed->code, ErrorCode::source_changed);
  EXPECT_EQ(ended.changed->message, "d/b.txt was modified after it was queued");

  // A new revision's pass starts without the old finding.
  raise_revision();
  ASSERT_TRUE(run(queue(node()).ensure_snapshot(job)));
  run(queue(node()).pin_contents(job));
  EXPECT_EQ(pins(), 2u);
  const sending::PinPass again = job->roots->pin_pass().get();
  EXPECT_EQ(again.revision, 1u);
  EXPECT_EQ(again.changed, std::nullopt);
}

// A pin pass hashing a large file does not hold up the job's attempts: they take the
// snapshot, connect and offer beside it.
TEST_F(Prepared, TheSnapshotDoesNotWaitForAPinPass) {
  queue_folder();
  const std::optional<async::AsyncMutex::Guard> passing = job->pin_lock.try_lock();
  ASSERT_TRUE(passing);
  ASSERT_TRUE(run(queue(node()).ensure_snapshot(job)));
  EXPECT_TRUE(snapshot());
}

TEST_F(Prepared, PinsOfAnEarlierRevisionDoNotCount) {
  queue_folder();
  run(queue(node()).prepare_job(job));
  ASSERT_EQ(pins(), 2u);
  raise_revision();
  EXPECT_EQ(pins(), 0u);
  {
    std::lock_guard lock(job->roots->mu);
    EXPECT_TRUE(job->roots->kept.empty());
  }
  EXPECT_EQ(queue::job_queue(node()).store().roots(job->job_id, 1).size(), 0u);
  run(queue(node()).prepare_job(job));
  EXPECT_EQ(pins(), 2u);
  EXPECT_EQ(queue::job_queue(node()).store().roots(job->job_id, 1).size(), 2u);
}

TEST_F(Prepared, PinningStopsForAJobWithNowhereLeftToGo) {
  queue_folder();
  ASSERT_TRUE(run(queue(node()).ensure_snapshot(job)));
  change_info(job->destinations[0].ctl,
              [](records::TransferInfo& info) { info.state = records::TransferState::cancelled; });
  run(queue(node()).pin_contents(job));
  EXPECT_EQ(pins(), 0u);
}

}  // namespace
}  // namespace marn::queue

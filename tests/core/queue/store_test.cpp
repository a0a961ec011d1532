/*
 * Checks the queue's form on disk and what the store does with files it did not write itself. A
 * job has up to three files named by its id: the job as JSON, its snapshot entries, and its pins,
 * one appended line each. The tests go both ways, saving through the store and reading the raw
 * text, or planting raw text and loading it. A job file that cannot be read is renamed and kept,
 * while a bad snapshot or pin line merely counts as absent. Snapshot and pins are tied to a
 * revision, so those of an earlier one are not returned for a later one.
 */
#include "daemon/core/queue/store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "tests/core/trust/samples.h"
#include "tests/support/sandbox.h"

namespace marn::queue {
namespace {

namespace fs = std::filesystem;
using test::id_of;
using test::Sandbox;

// Sorts before kOther, which the tests of the load order rely on.
const std::string kJob = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";

// Masks off the file type and keeps the permission bits. A failed stat is reported and gives 0, as
// the struct starts zeroed.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// Fills the members with values other than their defaults, so that one lost on the way to disk and
// back shows up in a comparison. The same path stands there twice because duplicates must survive
// too; finished_at stays empty to show how an absent value is written.
StoredJob sample_job(std::string id, std::uint64_t created_at) {
  StoredJob job;
  job.job_id = std::move(id);
  job.created_at = created_at;
  job.paths = {"/home/u/a.txt", "/home/u/a.txt"};
  job.revision = 2;
  job.snapshot_taken = true;
  job.entry_count = 1;
  job.file_count = 1;
  job.total_bytes = 5;
  job.destinations = {StoredDest{.transfer_id = kOther,
                                 .device_id = id_of(1),
                                 .state = records::TransferState::needs_attention,
                                 .error = MarnError::make(ErrorCode::source_changed, "a was modified"),
                                 .attempts = 3,
                                 .last_attempt_at = 900,
                                 .finished_at = std::nullopt,
                                 .address = AddrPort::v6({0xfe, 0x80, 15, 1}, 47470)}};
  job.meta = JobMeta{
      .kind = records::TransferKind::text, .origin = records::Origin::clipboard, .text_hint = "link", .outbox = true};
  return job;
}

// Repeats one byte, which makes the hex form easy to write down: root_of(0xaa) is 64 times the
// letter a.
wire::manifest::Root root_of(std::uint8_t n) {
  wire::manifest::Root r{};
  r.fill(n);
  return r;
}

// The order of the members matters: the sandbox must exist before the store opens in it, and
// opening is what creates the queue folder.
struct StoreTest : ::testing::Test {
  Sandbox box;
  QueueStore store = *QueueStore::open(box.path());
  fs::path queue = box / "queue";

  // Each pin ends in a newline, so this counts the pins written, repeats for the same entry
  // included.
  std::size_t lines_of(const fs::path& file) {
    const std::string text = Sandbox::read(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

// An id becomes part of a file name, so the check is strict: 31 or 33 digits, upper case, a g or
// an empty string all fail.
TEST(Ids, OnlyThirtyTwoLowerCaseHexDigits) {
  EXPECT_TRUE(is_valid_id(kJob));
  EXPECT_FALSE(is_valid_id(kJob.substr(1)));
  EXPECT_FALSE(is_valid_id(kJob + "0"));
  EXPECT_FALSE(is_valid_id("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(is_valid_id("0123456789abcdeg0123456789abcdef"));
  EXPECT_FALSE(is_valid_id(""));
}

TEST_F(StoreTest, OpenMakesAnExistingFolderPrivate) {
  Sandbox other;
  fs::create_directories(other / "queue");
  ::chmod((other / "queue").c_str(), 0755);
  ASSERT_TRUE(QueueStore::open(other.path()));
  // The folder existed with 0755; opening the store narrows it to its owner.
  EXPECT_EQ(mode_of(other / "queue"), 0700u);

  // A regular file stands where the data folder belongs, so no queue folder can be made below it.
  const fs::path file = other.write("blocked", "a file where the data folder should be");
  auto refused = QueueStore::open(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::io);
  EXPECT_TRUE(refused.error().message.starts_with("creating the queue folder: ")) << refused.error().message;
}

TEST_F(StoreTest, AJobReadsBackAsSavedInPrettyPrivateForm) {
  const StoredJob job = sample_job(kJob, 1000);
  ASSERT_TRUE(store.save(job));
  const fs::path file = queue / (kJob + ".json");
  EXPECT_EQ(mode_of(file), 0600u);
  const std::string text = Sandbox::read(file);
  EXPECT_TRUE(text.starts_with("{\n  \"format\": 1,\n  \"job_id\": \"" + kJob + "\",\n  \"created_at\": 1000,"))
      << text;
  // The text ends at the closing brace, without a newline.
  EXPECT_NE(text.back(), '\n');
  // The address bytes fe 80 0f 01 followed by zeros print as fe80:f01:: in the short IPv6 form,
  // where a group drops its leading zero.
  EXPECT_NE(text.find("\"address\": \"[fe80:f01::]:47470\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"finished_at\": null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"meta\": {\n    \"kind\": \"text\",\n    \"origin\": \"clipboard\",\n    \"text_hint\": "
                      "\"link\",\n    \"outbox\": true\n  }"),
            std::string::npos)
      << text;

  auto loaded = store.load_all();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  // Compares the whole job, so a member added to the stored form but not to its reader fails here
  // once sample_job sets it.
  EXPECT_EQ(loaded->front(), job);
}

TEST_F(StoreTest, SaveRefusals) {
  // One id with upper-case digits and one of 31 digits: both are refused before anything is
  // written.
  for (const std::string& id : {std::string("0123456789ABCDEF0123456789abcdef"), kJob.substr(1)}) {
    auto refused = store.save(sample_job(id, 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), MarnError::make(ErrorCode::internal, "malformed job id"));
  }
  StoredJob bad = sample_job(kJob, 1);
  // The byte 0xff never occurs in UTF-8, so this path cannot be written as a JSON string.
  bad.paths = {"/home/u/\xff.txt"};
  auto refused = store.save(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::invalid_request);
  EXPECT_TRUE(refused.error().message.starts_with("this cannot be stored in the queue: ")) << refused.error().message;
  // Neither refusal may leave a file behind, not even a partial one.
  EXPECT_TRUE(fs::is_empty(queue));
}

TEST_F(StoreTest, MissingOptionalMembersTakeTheirDefaults) {
  // Holds only the members a job must have, plus an unknown one, which is passed over and does not
  // make the file damaged.
  box.write("queue/" + kJob + ".json", R"({"format":1,"job_id":")" + kJob +
                                           R"(","created_at":5,"paths":["/a"],"unknown":[1],)"
                                           R"("destinations":[{"transfer_id":")" +
                                           kOther + R"(","device_id":")" + id_of(2).fmt() + R"(","state":"paused"}]})");
  // Here meta is a list instead of an object: kind, origin and text hint by position, where null
  // leaves the origin at its default.
  box.write("queue/" + kOther + ".json", R"({"format":1,"job_id":")" + kOther +
                                             R"(","created_at":5,"paths":[],"destinations":[],)"
                                             R"("meta":["text",null,"text"]})");
  auto loaded = store.load_all();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 2u);
  // Same second: id order.
  const StoredJob& job = (*loaded)[0];
  EXPECT_EQ(job.job_id, kJob);
  EXPECT_EQ(job.revision, 0u);
  EXPECT_FALSE(job.snapshot_taken);
  EXPECT_EQ(job.total_bytes, 0u);
  EXPECT_EQ(job.meta, JobMeta{});
  ASSERT_EQ(job.destinations.size(), 1u);
  StoredDest expected;
  expected.transfer_id = kOther;
  expected.device_id = id_of(2);
  expected.state = records::TransferState::paused;
  EXPECT_EQ(job.destinations[0], expected);
  JobMeta text;
  text.kind = records::TransferKind::text;
  text.text_hint = "text";
  EXPECT_EQ((*loaded)[1].meta, text);
}

TEST_F(StoreTest, UnreadableJobFilesAreSetAsideAndTheirCompanionsStay) {
  const std::string valid_head = R"({"format":1,"job_id":")";
  struct Case {
    std::string name;
    std::string text;
  };
  // Two cases are easy to misread. The first is well formed but names another job than its file
  // name does. In the fifth, x alone would pass as an unknown member; it is the repeated key that
  // damages the file.
  const std::vector<Case> cases = {
      {"other id", valid_head + kOther + R"(","created_at":1,"paths":[],"destinations":[]})"},
      {"format 2", R"({"format":2,"job_id":")" + kJob + R"(","created_at":1,"paths":[],"destinations":[]})"},
      {"not JSON", "{\"format\":1,"},
      {"no destinations", valid_head + kJob + R"(","created_at":1,"paths":[]})"},
      {"a key twice", valid_head + kJob + R"(","created_at":1,"paths":[],"destinations":[],"x":1,"x":2})"},
      {"a damaged member", valid_head + kJob + R"(","created_at":1,"paths":[],"destinations":[],"meta":{"kind":"x"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, which opening the store creates again.
    fs::remove_all(queue);
    ASSERT_TRUE(QueueStore::open(box.path()));
    box.write("queue/" + kJob + ".json", c.text);
    box.write("queue/" + kJob + ".entries.json", "kept");
    box.write("queue/" + kJob + ".roots", "kept");
    // An earlier damaged copy must not keep the new one from being set aside; it is replaced.
    box.write("queue/" + kJob + ".json.damaged", "an older one");
    auto loaded = store.load_all();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->empty());
    EXPECT_FALSE(fs::exists(queue / (kJob + ".json")));
    // The damaged text is kept byte for byte, and the companion files stay beside it under their
    // own names.
    EXPECT_EQ(Sandbox::read(queue / (kJob + ".json.damaged")), c.text);
    EXPECT_EQ(Sandbox::read(queue / (kJob + ".entries.json")), "kept");
    EXPECT_EQ(Sandbox::read(queue / (kJob + ".roots")), "kept");
  }
}

TEST_F(StoreTest, FilesNotNamedAsJobsArePassedOverUntouched) {
  // Near misses of a job's file name: upper case, a digit short, a snapshot, a temporary file, and
  // a job already set aside, which must not be set aside again.
  const std::vector<std::string> names = {"0123456789ABCDEF0123456789abcdef.json",
                                          kJob.substr(1) + ".json",
                                          kJob + ".entries.json",
                                          "." + kJob + ".json.tmp-77",
                                          "notes.txt",
                                          kJob + ".json.damaged"};
  for (const auto& name : names) box.write("queue/" + name, "not a job");
  auto loaded = store.load_all();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->empty());
  for (const auto& name : names) EXPECT_EQ(Sandbox::read(queue / name), "not a job") << name;

  fs::remove_all(queue);
  auto unlisted = store.load_all();
  // A folder that cannot be listed is an error, not an empty queue, so a caller can tell the two
  // apart.
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(unlisted.error().message.starts_with("reading the queue: ")) << unlisted.error().message;
}

// The order goes by creation time, then by id. Times 10, 20 and 10 are saved in that order; the
// two tens come first, and of these the id starting with 0 precedes the one starting with f.
TEST_F(StoreTest, JobsLoadOldestFirst) {
  ASSERT_TRUE(store.save(sample_job(kOther, 10)));
  ASSERT_TRUE(store.save(sample_job(kJob, 20)));
  const std::string third = "00000000000000000000000000000001";
  ASSERT_TRUE(store.save(sample_job(third, 10)));
  auto loaded = store.load_all();
  ASSERT_TRUE(loaded);
  std::vector<std::string> order;
  for (const auto& job : *loaded) order.push_back(job.job_id);
  EXPECT_EQ(order, (std::vector<std::string>{third, kOther, kJob}));
}

TEST_F(StoreTest, SnapshotReadsBackOnlyForItsRevision) {
  const std::vector<wire::Entry> entries = {
      {.path = "d", .kind = wire::EntryKind::dir, .size = 0, .mtime_ms = std::nullopt},
      {.path = "d/f", .kind = wire::EntryKind::file, .size = 3, .mtime_ms = 1700000000123}};
  ASSERT_TRUE(store.save_entries(kJob, 4, entries));
  const fs::path file = queue / (kJob + ".entries.json");
  EXPECT_EQ(mode_of(file), 0600u);
  // Unlike the job file this one is compact. An entry without a time leaves mtime_ms out, while a
  // size of 0 is written.
  EXPECT_EQ(Sandbox::read(file), R"({"format":1,"revision":4,"entries":[{"path":"d","kind":"dir","size":0},)"
                                 R"({"path":"d/f","kind":"file","size":3,"mtime_ms":1700000000123}]})");
  EXPECT_EQ(store.load_entries(kJob, 4), entries);
  // Another revision gives nothing, so a retried job cannot pick up the list of its earlier
  // attempt.
  EXPECT_EQ(store.load_entries(kJob, 3), std::nullopt);
  EXPECT_EQ(store.load_entries(kOther, 4), std::nullopt);
  box.write("queue/" + kJob + ".entries.json", R"({"format":2,"revision":4,"entries":[]})");
  EXPECT_EQ(store.load_entries(kJob, 4), std::nullopt);
  // A snapshot of unknown format is ignored but left as it is, not renamed as a job file would be.
  EXPECT_EQ(Sandbox::read(file), R"({"format":2,"revision":4,"entries":[]})");
}

TEST_F(StoreTest, PinsFileKeepsOnlyGoodLinesOfTheRevision) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  // For revision 1 only the first and last lines count. The others belong to revision 0, are
  // blank, have an upper-case or short root, or are not JSON; none of them stops the reading. The
  // last line ends in CR LF and is accepted.
  box.write("queue/" + kJob + ".roots", R"({"r":1,"i":3,"cs":1048576,"root":")" + a + "\"}\n" +
                                            R"({"r":0,"i":4,"cs":1048576,"root":")" + a + "\"}\n" + "\n" +
                                            R"({"r":1,"i":5,"cs":1048576,"root":")" + std::string(64, 'A') + "\"}\n" +
                                            R"({"r":1,"i":6,"cs":1048576,"root":"abc"})" + "\n" + "garbage\n" +
                                            R"({"r":1,"i":3,"cs":2097152,"root":")" + b + "\"}\r\n");
  JobRoots roots = store.roots(kJob, 1);
  EXPECT_EQ(roots.revision(), 1u);
  EXPECT_EQ(roots.size(), 1u);
  // Both good lines are for entry 3, and the later one wins: chunk size 2097152 with root bb.
  EXPECT_EQ(roots.find(3), (Pin{2097152, root_of(0xbb)}));
  EXPECT_EQ(store.roots(kJob, 0).find(4), (Pin{1048576, root_of(0xaa)}));
  EXPECT_EQ(store.roots(kOther, 1).size(), 0u);
  // Bytes that are not text at all give no pins instead of an error.
  box.write("queue/" + kJob + ".roots", "\xff\xfe");
  EXPECT_EQ(store.roots(kJob, 1).size(), 0u);
}

TEST_F(StoreTest, PinningAppendsOnlyNewPinsAndRefusesOtherContent) {
  const fs::path file = queue / (kJob + ".roots");
  JobRoots roots = store.roots(kJob, 2);
  ASSERT_TRUE(roots.pin(3, 1048576, root_of(1)));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(Sandbox::read(file), R"({"r":2,"i":3,"cs":1048576,"root":")" + ids::hex(root_of(1)) + "\"}\n");
  // The same pin again succeeds without another line, so repeated passes do not make the file
  // grow.
  ASSERT_TRUE(roots.pin(3, 1048576, root_of(1)));
  EXPECT_EQ(lines_of(file), 1u);

  // Same entry and same chunk size but another root means that the content differs, so the earlier
  // pin stands and nothing is written.
  auto refused = roots.pin(3, 1048576, root_of(2));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            MarnError::make(ErrorCode::source_changed, "a file has other content than when it was queued"));
  EXPECT_EQ(lines_of(file), 1u);
  EXPECT_EQ(roots.find(3), (Pin{1048576, root_of(1)}));

  // With another chunk size a different root proves no change of content, as the root depends on
  // how the file is cut. The new pin replaces the old one in memory and is appended on disk.
  ASSERT_TRUE(roots.pin(3, 4194304, root_of(2)));
  EXPECT_EQ(lines_of(file), 2u);
  // What a restart reads back is what was pinned last.
  EXPECT_EQ(store.roots(kJob, 2).find(3), (Pin{4194304, root_of(2)}));

  // A new revision starts without pins, in memory and on disk.
  roots.reset(3);
  EXPECT_EQ(roots.size(), 0u);
  EXPECT_EQ(roots.revision(), 3u);
  EXPECT_FALSE(fs::exists(file));
  roots.reset(4);  // no file: nothing to say
  EXPECT_EQ(roots.revision(), 4u);
}

// Several pins in one append: those held already are passed over, and the first with other
// content stops the rest, keeping the ones before it, on disk as in memory.
TEST_F(StoreTest, PinningManyAppendsTheNewOnesInOneGoUpToAConflict) {
  const fs::path file = queue / (kJob + ".roots");
  JobRoots roots = store.roots(kJob, 0);
  ASSERT_TRUE(roots.pin(1, 1048576, root_of(1)));
  // The first is held already, the second is new, the third contradicts the first, and the fourth
  // is not reached.
  const JobRoots::NewPin batch[] = {{1, Pin{1048576, root_of(1)}},
                                    {2, Pin{1048576, root_of(2)}},
                                    {1, Pin{1048576, root_of(9)}},
                                    {3, Pin{1048576, root_of(3)}}};
  const JobRoots::PinnedAll pinned = roots.pin_all(batch);
  // Counts the pin held before as well as the new one, so a caller knows how far into the batch it
  // got. The file has 1 + 1 = 2 lines.
  EXPECT_EQ(pinned.held, 2u);
  ASSERT_TRUE(pinned.error);
  EXPECT_EQ(pinned.error->code, ErrorCode::source_changed);
  EXPECT_EQ(lines_of(file), 2u);
  EXPECT_EQ(roots.find(3), std::nullopt);
  const JobRoots again = store.roots(kJob, 0);
  EXPECT_EQ(again.size(), 2u);
  EXPECT_EQ(again.find(2), (Pin{1048576, root_of(2)}));

  // Only the fourth pin is left in this span: after a conflict the same object still takes further
  // pins.
  const JobRoots::PinnedAll rest = roots.pin_all(std::span(batch).subspan(3));
  EXPECT_EQ(rest.held, 1u);
  EXPECT_FALSE(rest.error);
  EXPECT_EQ(store.roots(kJob, 0).find(3), (Pin{1048576, root_of(3)}));
}

// Something else where the pins file should be: a pin holds in memory all the same, and a
// FIFO nobody reads never holds up the pin (it would block an opening for writing).
TEST_F(StoreTest, APinHoldsInMemoryWhenItsFileCannotBeWritten) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = queue / (kJob + ".roots");
    // Clears what the case before left under this name, be it a folder or a FIFO.
    fs::remove_all(file);
    c.make(file);
    // Reading has to get past the obstacle too: a plain open of a FIFO for reading would wait for
    // a writer.
    JobRoots roots = store.roots(kJob, 0);
    ASSERT_TRUE(roots.pin(0, 1048576, root_of(7)));
    EXPECT_EQ(roots.find(0), (Pin{1048576, root_of(7)}));
  }
}

// A job whose snapshot or pins file is not a regular file is set aside as damaged at start-up,
// before anything writes to it; its other files stay.
TEST_F(StoreTest, AJobWithAFileThatIsNotRegularIsSetAside) {
  for (const std::string suffix : {".entries.json", ".roots"}) {
    SCOPED_TRACE(suffix);
    fs::remove_all(queue);
    ASSERT_TRUE(QueueStore::open(box.path()));
    ASSERT_TRUE(store.save(sample_job(kJob, 1)));
    // The job file itself is good here; the companion alone is what condemns the job.
    ASSERT_EQ(::mkfifo((queue / (kJob + suffix)).c_str(), 0600), 0);
    auto loaded = store.load_all();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->empty());
    EXPECT_TRUE(fs::exists(queue / (kJob + ".json.damaged")));
    // The same store object serves both rounds, and the id is listed just once in each.
    EXPECT_EQ(store.damaged_ids(), std::vector<std::string>{kJob});
  }
}

TEST_F(StoreTest, RemoveDeletesTheThreeFilesOfAWellFormedIdOnly) {
  const std::string upper = "0123456789ABCDEF0123456789abcdef";
  for (const std::string& id : {kJob, upper}) {
    // Files are planted under the malformed id too, to show that remove leaves them alone.
    for (const char* suffix : {".json", ".entries.json", ".roots"}) box.write("queue/" + id + suffix, "x");
  }
  box.write("queue/" + kJob + ".json.damaged", "x");
  store.remove(kJob);
  store.remove(upper);
  store.remove(kOther);  // nothing there: nothing to say
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(queue)) left.push_back(e.path().filename());
  // A directory is listed in no fixed order. After sorting, the upper-case names come first, since
  // A sorts before a.
  std::sort(left.begin(), left.end());
  // The copy set aside as damaged is not one of the three files, so it outlives its job.
  EXPECT_EQ(left, (std::vector<std::string>{upper + ".entries.json", upper + ".json", upper + ".roots",
                                            kJob + ".json.damaged"}));
}

}  // namespace
}  // namespace marn::queue

/*
 * Checks how an interrupted transfer is taken up again from its journal. The first tests cover the
 * choice itself: facts about the journal, the asking device and the staging folder go into
 * decide_take_up, which answers with one TakeUp value. The later ones build a journal record and
 * staged files by hand, run plan_resume over them with hash_chunks as the hasher, and compare the
 * returned plan, the journal read back from disk and the files left in staging. Journal and
 * staging must agree afterwards, because a further attempt starts from them.
 */
#include "daemon/core/placement/resume_plan.h"

#include <gtest/gtest.h>

#include "daemon/base/blake3.h"
#include "daemon/base/chunk_hash.h"
#include "daemon/core/placement/destination.h"
#include "tests/core/placement/placement_fixture.h"

namespace marn::placement {
namespace {

namespace fs = std::filesystem;
using test_support::PlacementFixture;
using test_support::kId;

// Larger than the contents staged here, so a test file is one chunk and its root rests on a single
// hash.
constexpr std::uint32_t kPlanChunk = 65536;

// The hasher handed to plan_resume. It hashes the first `size` bytes in pieces of `chunk`, the
// last one possibly shorter: 5 bytes with a chunk of 65536 give one hash, and size 0 gives an
// empty list. `chunk` must not be 0, since the loop advances by it.
Result<std::vector<wire::manifest::Root>> hash_chunks(const fs::path& file, std::uint64_t size, std::uint32_t chunk) {
  const std::string bytes = test::Sandbox::read(file);
  // A file shorter than asked is an error, not a shorter list of hashes; bytes beyond `size` are
  // left out.
  if (bytes.size() < size) return MarnError::make(ErrorCode::source_changed, "shorter");
  std::vector<wire::manifest::Root> out;
  for (std::uint64_t at = 0; at < size; at += chunk) {
    const std::string_view piece = std::string_view(bytes).substr(at, std::min<std::uint64_t>(chunk, size - at));
    out.push_back(hash_chunk(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size())));
  }
  return out;
}

// Builds the done record of a file that fits one chunk: a single hash of the content, and the file
// root made from it with the size and chunk size. Content longer than kPlanChunk would need more
// hashes than the one given here.
placement::journal::Done done_for(std::string_view content) {
  const std::vector<wire::manifest::Root> hashes = {blake3::hash(content)};
  return {kPlanChunk, wire::manifest::file_root(content.size(), kPlanChunk, hashes)};
}

TEST(TakeUp, OnlyTheWritingDeviceEverResumesAJournal) {
  struct Case {
    const char* what;
    std::optional<placement::TakeUpFacts> facts;
    placement::TakeUp expected;
  };
  // The baseline has what a resume needs. Cases built by `with` change a few facts in a copy of
  // it, so their outcome can be put down to those facts.
  const placement::TakeUpFacts resumable{.from_peer = true, .peer_can_resume = true, .same_offer = true, .staging_holds = true};
  auto with = [&](auto change) {
    placement::TakeUpFacts f = resumable;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"no journal", std::nullopt, placement::TakeUp::fresh},
      {"resumable", resumable, placement::TakeUp::resume},
      {"placing under way", with([](auto& f) { f.placing = true; }), placement::TakeUp::finish_placing},
      {"completed", with([](auto& f) {
         // A completed journal is answered even when the stored folder does not hold.
         f.complete = true;
         f.staging_holds = false;
       }),
       placement::TakeUp::answer_complete},
      {"another paired device, even resumable", with([](auto& f) {
         f.from_peer = false;
         f.other_still_paired = true;
       }),
       placement::TakeUp::in_use},
      {"a device no longer paired", with([](auto& f) { f.from_peer = false; }), placement::TakeUp::clear},
      {"another device's completed journal", with([](auto& f) {
         // other_still_paired is not set here, so the other device's journal is cleared and does
         // not count as complete for this peer.
         f.from_peer = false;
         f.complete = true;
       }),
       placement::TakeUp::clear},
      {"offer changed", with([](auto& f) { f.same_offer = false; }), placement::TakeUp::discard},
      {"peer cannot resume", with([](auto& f) { f.peer_can_resume = false; }), placement::TakeUp::discard},
      {"stored folder no longer holds", with([](auto& f) { f.staging_holds = false; }), placement::TakeUp::discard},
      {"placing moved everything, marker missing", with([](auto& f) {
         f.placing = true;
         f.staging_holds = false;
         // staging_gone tells this case from the next: a folder that is gone means placing moved
         // everything out, while one that does not hold without being gone was replaced.
         f.staging_gone = true;
       }),
       placement::TakeUp::finish_placing},
      {"placing under way, folder replaced", with([](auto& f) {
         f.placing = true;
         f.staging_holds = false;
       }),
       placement::TakeUp::discard},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_take_up(c.facts), c.expected) << c.what;
}

TEST(TakeUp, FactsComeFromTheStoredFolderAndTheJournalsDevice) {
  PlacementFixture f;
  placement::journal::Record record;
  record.header = f.header(7);
  // Passing the record's own hash keeps the offer unchanged, so the discard at the end comes from
  // the folder alone.
  const auto& hash = record.header.offer_hash;
  EXPECT_TRUE(placement::facts_of(record, test_support::device(7), true, hash, false).staging_holds);
  // Device 8 asks about a journal of device 7. The last argument says the journal's device is
  // still paired, which makes the answer in_use.
  const auto other = placement::facts_of(record, test_support::device(8), true, hash, true);
  EXPECT_FALSE(other.from_peer);
  EXPECT_EQ(decide_take_up(other), placement::TakeUp::in_use);

  // The receiving folder moved away and a link to it put in its place: the staging folder is
  // still reachable through the link, but the journal is not taken up through it.
  fs::rename(f.folder, f.box / "moved");
  fs::create_directory_symlink(f.box / "moved", f.folder);
  EXPECT_EQ(decide_take_up(placement::facts_of(record, test_support::device(7), true, hash, false)), placement::TakeUp::discard);
}

TEST(PlanResume, ContinuesAtTheFirstFileThatDoesNotHold) {
  const std::vector<wire::Entry> entries = {
      {"a.txt", wire::EntryKind::file, 5, std::nullopt},
      {"dir", wire::EntryKind::dir, 0, std::nullopt},
      {"dir/b.txt", wire::EntryKind::file, 5, std::nullopt},
      {"dir/c.txt", wire::EntryKind::file, 5, std::nullopt},
  };
  // `next` is an index into `entries`, where the directory at 1 counts too; 4 means nothing is
  // left to receive. `name` is set when the file at `next` is continued under its recorded name,
  // and `kept_starts` lists the start records that must survive in the journal.
  struct Case {
    const char* what;
    std::string a, b, c;    // staged contents; "" means not staged
    bool c_done;            // a "done" record for c
    std::uint32_t b_chunk;  // recorded chunk size for b
    std::uint32_t next;
    std::optional<std::string> name;
    std::vector<std::uint32_t> kept_starts;
  };
  // In the second case a's done record has the root of "aaaaa" while "AAAAA" is staged, so the
  // plan goes back to 0 and drops all starts, although b and c are whole. A c without a done
  // record differs: its "cc" stays to be continued, and with nothing staged its start goes too.
  const Case cases[] = {
      {"all complete", "aaaaa", "bbbbb", "ccccc", true, kPlanChunk, 4, std::nullopt, {0, 2, 3}},
      {"a changed after its done record", "AAAAA", "bbbbb", "ccccc", true, kPlanChunk, 0, std::nullopt, {}},
      {"c partly received stays", "aaaaa", "bbbbb", "cc", false, kPlanChunk, 3, "c.txt", {0, 2, 3}},
      {"c started but missing", "aaaaa", "bbbbb", "", false, kPlanChunk, 3, std::nullopt, {0, 2}},
      {"recorded chunk size 0", "aaaaa", "bbbbb", "ccccc", true, 0, 2, std::nullopt, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlacementFixture f;
    placement::journal::Record record;
    record.header = f.header();
    auto stage = [&](std::uint32_t index, const std::string& rel, const std::string& content, bool done,
                     const std::string& recorded) {
      // A start record holds the last path component: "dir/b.txt" gives "b.txt".
      record.starts[index] = fs::path(rel).filename();
      if (!content.empty()) f.stage(rel, content);
      // The root is made from `recorded`, not from what was staged, which is how a file changed
      // after its record is set up.
      if (done) record.dones[index] = {kPlanChunk, done_for(recorded).root};
    };
    stage(0, "a.txt", c.a, true, "aaaaa");
    stage(2, "dir/b.txt", c.b, true, "bbbbb");
    // Must follow the stage call for index 2, which writes the whole record and would undo this
    // change.
    record.dones[2].chunk_size = c.b_chunk;
    stage(3, "dir/c.txt", c.c, c.c_done, "ccccc");
    record.dones[9] = {kPlanChunk, {}};  // no start: dropped

    auto planned = placement::plan_resume(f.data, record, entries, hash_chunks);
    ASSERT_TRUE(planned) << planned.error().message;
    const placement::ResumePlan& plan = planned->first;
    EXPECT_TRUE(plan.resuming);
    EXPECT_EQ(plan.next, c.next);
    EXPECT_EQ(plan.name, c.name);
    // Read back from disk, since the plan in memory would not show whether the journal was trimmed
    // along with it.
    auto reloaded = placement::journal::load(f.data, kId);
    ASSERT_TRUE(reloaded);
    std::vector<std::uint32_t> kept;
    for (const auto& [index, name] : reloaded->starts) kept.push_back(index);
    EXPECT_EQ(kept, c.kept_starts);
    EXPECT_EQ(reloaded->dones, plan.done);
    // Files after `next` must be gone from staging, as no journal line is left for them. Index 1
    // is the directory, which the test leaves open.
    for (std::uint32_t index = c.next + 1; index < 4; ++index) {
      if (index != 1) {
        EXPECT_FALSE(fs::exists(f.staging / entries[index].path)) << entries[index].path;
      }
    }
  }
}

// Small files are written a batch at a time and journalled after it, in one append. A stop
// between the two leaves whole files no line names, and a torn append a "start" line without its
// "done": the transfer continues at the first file not journalled whole.
TEST(PlanResume, ABatchWrittenButNotJournalledIsReceivedAgain) {
  const std::vector<wire::Entry> entries = {
      {"a.txt", wire::EntryKind::file, 5, std::nullopt},
      {"b.txt", wire::EntryKind::file, 5, std::nullopt},
      {"c.txt", wire::EntryKind::file, 5, std::nullopt},
      {"d.txt", wire::EntryKind::file, 5, std::nullopt},
  };
  // Both cases continue at b, index 1, though all four files lie whole in staging: the journal
  // decides, not the files. With b's start line the plan keeps its name; without it b counts as
  // not begun.
  const struct {
    const char* what;
    bool b_started;  // the append got as far as b's "start" line
    std::optional<std::string> name;
    std::vector<std::uint32_t> kept_starts;
  } cases[] = {
      {"no line of the batch", false, std::nullopt, {0}},
      {"the append cut after a start line", true, "b.txt", {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlacementFixture f;
    placement::journal::Record record;
    record.header = f.header();
    record.starts[0] = "a.txt";
    record.dones[0] = done_for("aaaaa");
    if (c.b_started) record.starts[1] = "b.txt";
    // The first letter of a content names its file: "bbbbb" goes to b.txt.
    for (const std::string content : {"aaaaa", "bbbbb", "ccccc", "ddddd"})
      f.stage(std::string(1, content[0]) + ".txt", content);

    auto planned = placement::plan_resume(f.data, record, entries, hash_chunks);
    ASSERT_TRUE(planned) << planned.error().message;
    EXPECT_EQ(planned->first.next, 1u);
    EXPECT_EQ(planned->first.name, c.name);
    auto reloaded = placement::journal::load(f.data, kId);
    ASSERT_TRUE(reloaded);
    std::vector<std::uint32_t> kept;
    for (const auto& [index, name] : reloaded->starts) kept.push_back(index);
    EXPECT_EQ(kept, c.kept_starts);
    // b.txt stays when a start line names it and is removed otherwise; c and d have no line in
    // either case.
    EXPECT_EQ(fs::exists(f.staging / "b.txt"), c.b_started);
    EXPECT_FALSE(fs::exists(f.staging / "c.txt"));
    EXPECT_FALSE(fs::exists(f.staging / "d.txt"));
    EXPECT_EQ(test::Sandbox::read(f.staging / "a.txt"), "aaaaa");
  }
}

}  // namespace
}  // namespace marn::placement

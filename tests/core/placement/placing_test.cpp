/*
 * Checks how received items move from the staging folder into the receiving folder: the names they
 * get under each collision rule, the order in which data, journal lines and moves reach the disk,
 * and how a restart carries on after a stop halfway. Tests stage files through the fixture, run
 * finalize_with or complete_placing, and compare the result with the folder and the journal. To
 * see the disk order, the file replaces three C library calls, which note their names in a shared
 * list while a test listens. The last tests cover the helpers that build, create and remove
 * staging paths.
 */
#include "daemon/core/placement/placing.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "daemon/core/placement/resume_plan.h"
#include "tests/core/placement/placement_fixture.h"

// What this process forces to disk, in order, while a test listens: the C library's calls are
// stood in for here and passed on.
namespace disk_forcing {
// Off except around the call under test, so forcing done while a test sets up its journal and
// files stays out of the list.
inline std::atomic<bool> listening{false};
// The replaced calls can come from more than one thread, so appending to the list is serialised.
inline std::mutex guard;
inline std::vector<std::string> calls;

inline void note(const char* call) {
  if (!listening.load()) return;
  std::lock_guard lock(guard);
  calls.emplace_back(call);
}
}  // namespace disk_forcing

// A definition in the test program is found before the C library's when symbols are resolved, so
// calls made by the code under test arrive here.
extern "C" int syncfs(int fd) {
  disk_forcing::note("syncfs");
  // RTLD_NEXT looks for the symbol after this program in the search order and so yields the C
  // library's own function. Calling syncfs by name would come straight back here. Being static,
  // the pointer is looked up once.
  static auto* real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "syncfs"));
  return real(fd);
}

extern "C" int fsync(int fd) {
  disk_forcing::note("fsync");
  static auto* real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  disk_forcing::note("fdatasync");
  static auto* real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
  return real(fd);
}

namespace marn::placement {
namespace {

namespace fs = std::filesystem;
using store::CollisionRule;
using test_support::PlacementFixture;
using test_support::kId;

// Sorted, because a directory is listed in no particular order and the result is compared with a
// fixed list.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Placing, FollowsTheCollisionRule) {
  struct Case {
    const char* what;
    CollisionRule rule;
    std::vector<std::pair<std::string, std::string>> existing;  // path, content ("/" ends a folder, "->" a link)
    std::vector<std::pair<std::string, std::string>> staged;
    // Names of top-level items only: files inside a received folder are covered by the folder's
    // name.
    std::vector<std::string> saved;
    std::uint32_t skipped, replaced;
    std::vector<std::pair<std::string, std::string>> after;  // path, content expected in the receiving folder
  };
  // The rename rule works on whole top-level items, so "photos" becomes "photos (2)" with
  // everything in it, while skip goes into an existing folder and decides file by file. For files
  // the number goes before the extension, as in "notes (2).txt". Under skip and overwrite, a new
  // name is still used when a link or a folder stands where the item can't merge or replace.
  const Case cases[] = {
      {"nothing in the way", CollisionRule::rename, {}, {{"a.txt", "new"}}, {"a.txt"}, 0, 0, {{"a.txt", "new"}}},
      {"rename keeps an existing folder apart",
       CollisionRule::rename,
       {{"photos/a.jpg", "old"}},
       {{"photos/a.jpg", "new"}},
       {"photos (2)"},
       0,
       0,
       {{"photos/a.jpg", "old"}, {"photos (2)/a.jpg", "new"}}},
      {"skip merges folders and keeps existing files",
       CollisionRule::skip,
       {{"photos/a.jpg", "old"}},
       {{"photos/a.jpg", "new"}, {"photos/b.jpg", "b"}},
       {"photos"},
       1,
       0,
       {{"photos/a.jpg", "old"}, {"photos/b.jpg", "b"}}},
      {"skip of a file leaves nothing saved",
       CollisionRule::skip,
       {{"a.txt", "old"}},
       {{"a.txt", "new"}},
       {},
       1,
       0,
       {{"a.txt", "old"}}},
      {"overwrite replaces a file",
       CollisionRule::overwrite,
       {{"notes.txt", "old"}},
       {{"notes.txt", "new"}},
       {"notes.txt"},
       0,
       1,
       {{"notes.txt", "new"}}},
      {"overwrite never replaces a folder",
       CollisionRule::overwrite,
       {{"notes.txt/inner", "old"}},
       {{"notes.txt", "new"}},
       {"notes (2).txt"},
       0,
       0,
       {{"notes.txt/inner", "old"}, {"notes (2).txt", "new"}}},
      {"a link named like a received folder is never followed",
       CollisionRule::skip,
       {{"outside/keep", "x"}, {"photos", "->outside"}},
       {{"photos/a.jpg", "new"}},
       {"photos (2)"},
       0,
       0,
       {{"outside/keep", "x"}, {"photos (2)/a.jpg", "new"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlacementFixture f;
    for (const auto& [path, content] : c.existing) {
      if (content.starts_with("->")) {
        // substr(2) cuts off the "->" and leaves the target's name in the receiving folder, which
        // the row lists before the link.
        fs::create_directory_symlink(f.folder / content.substr(2), f.folder / path);
      } else {
        f.box.write("Downloads/" + path, content);
      }
    }
    for (const auto& [path, content] : c.staged) f.stage(path, content);
    // With no journal passed, the placing is done without announcing names, so these rows test the
    // collision rule alone.
    auto done = placement::finalize_with(f.folder, kId, c.rule, nullptr);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->saved, c.saved);
    EXPECT_EQ(done->skipped, c.skipped);
    EXPECT_EQ(done->replaced, c.replaced);
    for (const auto& [path, content] : c.after) EXPECT_EQ(test::Sandbox::read(f.folder / path), content) << path;
    // The staging root goes too, even when a skipped file was never moved out of it.
    EXPECT_FALSE(fs::exists(f.folder / ".ondrix-marn-partial"));
  }
}

TEST(Placing, ANameTakenAfterItWasAnnouncedTakesTheNextAndSaysSo) {
  PlacementFixture f;
  f.stage("a.txt", "new");
  auto journal = placement::journal::Journal::write(f.data, f.header(), {}, {});
  ASSERT_TRUE(journal);
  const placement::journal::Placing announced{"a.txt", "a.txt"};
  ASSERT_TRUE(journal->placing(std::span(&announced, 1)));
  f.box.write("Downloads/a.txt", "someone else's");  // taken between announcing and moving

  // The announced names are handed in again, so the first try is "a.txt". It is taken by then, and
  // the item gets the next free name instead of replacing the other file.
  auto done = placement::finalize_with(f.folder, kId, CollisionRule::rename, &*journal, std::span(&announced, 1));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->saved, std::vector<std::string>{"a (2).txt"});
  EXPECT_EQ(test::Sandbox::read(f.folder / "a.txt"), "someone else's");
  auto record = placement::journal::load(f.data, kId);
  ASSERT_TRUE(record);
  // The journal now has two placing lines for the same item, and loading yields one entry with the
  // later name. A restart therefore looks for the file where it really went.
  ASSERT_EQ(record->placing.size(), 1u);
  EXPECT_EQ(record->placing[0].as, "a (2).txt");
}

// A restart takes a placing line for data that are whole on disk, so the received data are
// forced to disk before the first such line, and the moves before the caller's "complete".
// Files forced as they ended leave only the staging folders' entries (staged item's folder,
// staging folder, staging root, receiving folder) to force, not the whole file system; a few
// that were not are forced one by one first.
TEST(Placing, ForcesTheDataToDiskBeforeAnnouncingThem) {
  // With one staged file, the last two calls are the same in each row: fdatasync for the placing
  // line and fsync for the receiving folder after the move. Before them come one syncfs for
  // unforced data, or the four folder entries for forced data. A few unforced files add their own
  // fdatasync in front, so the rows have 3, 7 and 6 calls.
  const std::pair<placement::StagedData, std::vector<std::string>> cases[] = {
      {placement::StagedData::unforced, {"syncfs", "fdatasync", "fsync"}},
      {placement::StagedData::few_unforced, {"fdatasync", "fsync", "fsync", "fsync", "fsync", "fdatasync", "fsync"}},
      {placement::StagedData::forced, {"fsync", "fsync", "fsync", "fsync", "fdatasync", "fsync"}},
  };
  for (const auto& [staged, forcing] : cases) {
    SCOPED_TRACE(static_cast<int>(staged));
    PlacementFixture f;
    f.stage("photos/a.jpg", "new");
    auto journal = placement::journal::Journal::write(f.data, f.header(), {{0, "a.jpg"}}, {});
    ASSERT_TRUE(journal);
    // Cleared per row, after the journal has been written, so the list starts empty for the one
    // call being observed.
    disk_forcing::calls.clear();
    disk_forcing::listening = true;
    auto done = finalize_with(f.folder, kId, CollisionRule::rename, &*journal, {}, std::nullopt, staged);
    // Switched off before any ASSERT can leave the test, or later tests would go on filling the
    // list.
    disk_forcing::listening = false;
    ASSERT_TRUE(done) << done.error().message;
    // the data, the placing line, then the moves
    EXPECT_EQ(disk_forcing::calls, forcing);
  }
}

// A folder merged into one already there holds entries of its own that "complete" describes.
TEST(Placing, ForcesEveryFolderItMovedInto) {
  PlacementFixture f;
  f.box.write("Downloads/photos/old.jpg", "old");
  f.stage("photos/a.jpg", "new");
  disk_forcing::calls.clear();
  disk_forcing::listening = true;
  // No journal is passed, so no fdatasync for a placing line appears. The six calls are the four
  // staged entries and then the two folders that received something: the existing "photos" and the
  // receiving folder.
  auto done = finalize_with(f.folder, kId, CollisionRule::skip, nullptr, {}, std::nullopt, placement::StagedData::forced);
  disk_forcing::listening = false;
  ASSERT_TRUE(done) << done.error().message;
  // the staged entries, then "photos" and the receiving folder after the moves
  EXPECT_EQ(disk_forcing::calls, (std::vector<std::string>{"fsync", "fsync", "fsync", "fsync", "fsync", "fsync"}));
  EXPECT_EQ(test::Sandbox::read(f.folder / "photos/a.jpg"), "new");
}

// A receiver that stops between moving items and writing "complete" finishes the placing on
// its next start instead of receiving the transfer again as "name (2)".
TEST(Placing, ARestartBetweenPlacingAndTheMarkerCompletesWithoutDuplicates) {
  // The points at which the process may end: after the first move, after both moves, and after the
  // staging folder was cleaned up as well.
  enum class Stop { one_moved, all_moved, staging_removed };
  for (Stop stop : {Stop::one_moved, Stop::all_moved, Stop::staging_removed}) {
    SCOPED_TRACE(static_cast<int>(stop));
    PlacementFixture f;
    // An older file of the same name makes the announced name "x (2).txt", so a second placing by
    // mistake would show up as yet another number.
    f.box.write("Downloads/x.txt", "an older x");
    f.stage("dir/y.txt", "y");
    f.stage("x.txt", "x");
    {
      auto journal = placement::journal::Journal::write(f.data, f.header(), {{0, "y.txt"}, {1, "x.txt"}}, {});
      ASSERT_TRUE(journal);
      const placement::journal::Placing items[] = {{"dir", "dir"}, {"x.txt", "x (2).txt"}};
      ASSERT_TRUE(journal->placing(items));
      // The moves are made by hand, in the announced order, to leave the folder as a process would
      // that stopped partway. No complete line is written.
      fs::rename(f.staging / "dir", f.folder / "dir");
      if (stop != Stop::one_moved) fs::rename(f.staging / "x.txt", f.folder / "x (2).txt");
      if (stop == Stop::staging_removed) fs::remove_all(f.folder / ".ondrix-marn-partial");
    }  // the process ends here

    auto record = placement::journal::load(f.data, kId);
    ASSERT_TRUE(record);
    ASSERT_FALSE(record->complete);
    auto facts = placement::facts_of(*record, test_support::device(7), true, record->header.offer_hash, false);
    ASSERT_EQ(decide_take_up(facts), placement::TakeUp::finish_placing);
    // Works from the loaded record: an item still in staging is moved to its announced name, and
    // one that has left staging is taken as placed. All three stops therefore give the same
    // result.
    auto done = placement::complete_placing(f.data, *record, CollisionRule::rename);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->saved, (std::vector<std::string>{"dir", "x (2).txt"}));
    // The list leaves no room for an "x (3).txt" or a leftover staging root. "x (2).txt" sorts
    // before "x.txt" because a space comes before a dot.
    EXPECT_EQ(listing(f.folder), (std::vector<std::string>{"dir", "x (2).txt", "x.txt"}));
    EXPECT_EQ(test::Sandbox::read(f.folder / "dir/y.txt"), "y");

    auto marker = placement::journal::load(f.data, kId);
    ASSERT_TRUE(marker);
    // Completing the placing also reduced the journal to its marker, so the same transfer offered
    // again is answered as complete and not placed a second time.
    EXPECT_EQ(marker->complete, std::vector<std::string>{});
    EXPECT_EQ(decide_take_up(placement::facts_of(*marker, test_support::device(7), true, marker->header.offer_hash, false)),
              placement::TakeUp::answer_complete);
  }
}

TEST(Placing, PlacesNothingFromAStagingFolderThatWasReplaced) {
  PlacementFixture f;
  auto made = placement::destination::create_staging(f.folder, kId);
  ASSERT_TRUE(made);
  fs::rename(f.staging, f.box / "aside");  // kept so the new folder gets a new inode
  f.stage("planted.txt", "x");
  // The identity taken when the folder was made is passed in. The path is the same, but the folder
  // now standing there is another one, so the call must refuse before moving anything.
  auto done = placement::finalize_with(f.folder, kId, CollisionRule::rename, nullptr, {}, made->identity);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, ErrorCode::unsafe_path);
  EXPECT_FALSE(fs::exists(f.folder / "planted.txt"));
}

TEST(StagedPath, RefusesTraversalAndReservedNames) {
  const fs::path staging = "/r/.ondrix-marn-partial/id";
  // The folders come from the path and the file name from the separate argument, which replaces
  // the path's last part: "a.jpg" becomes "a (2).jpg".
  EXPECT_EQ(placement::staged_path(staging, "photos/2024/a.jpg", "a (2).jpg"),
            fs::path("/r/.ondrix-marn-partial/id/photos/2024/a (2).jpg"));
  // The path and the name are checked separately: an innocent "a/b" is still refused when the name
  // is ".." or holds a slash. An absolute path, an empty one and one starting with the staging
  // root's own name are refused too.
  for (auto [path, name] : std::vector<std::pair<std::string_view, std::string_view>>{{"../x", "x"},
                                                                                      {"a/../../b", "b"},
                                                                                      {"/etc/passwd", "passwd"},
                                                                                      {"a/b", ".."},
                                                                                      {"a/b", "c/d"},
                                                                                      {".ondrix-marn-partial/x", "x"},
                                                                                      {"", "x"}}) {
    EXPECT_FALSE(placement::staged_path(staging, path, name)) << path << " " << name;
  }
}

TEST(CreateDirsChecked, NeverGoesThroughALinkOrAFileInTheStagingFolder) {
  PlacementFixture f;
  fs::create_directory(f.box / "outside");
  fs::create_directory_symlink(f.box / "outside", f.staging / "linked");
  f.stage("file", "x");

  ASSERT_TRUE(placement::create_dirs_checked(f.staging, f.staging / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(f.staging / "a/b/c"));
  auto through_link = placement::create_dirs_checked(f.staging, f.staging / "linked/sub");
  ASSERT_FALSE(through_link);
  // The message names the part that blocks the way, "linked", and not the full path asked for. The
  // empty folder checked next shows that nothing was made behind the link.
  EXPECT_EQ(through_link.error().message, (f.staging / "linked").native() + " is in the way and is not a folder");
  EXPECT_TRUE(fs::is_empty(f.box / "outside"));
  auto through_file = placement::create_dirs_checked(f.staging, f.staging / "file/sub");
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error().code, ErrorCode::io);
  // A target that does not lie below the given base is reported as an internal error, apart from
  // the io error used for obstacles on disk.
  EXPECT_EQ(placement::create_dirs_checked(f.staging, f.box / "elsewhere").error().code, ErrorCode::internal);
}

TEST(RemoveStaging, RemovesLinksWithoutFollowingThemAndKeepsOtherTransfers) {
  PlacementFixture f;
  f.box.write("outside/keep", "x");
  fs::create_directory_symlink(f.box / "outside", f.staging / "link");
  f.box.write("Downloads/.ondrix-marn-partial/fedcba9876543210fedcba9876543210/other", "y");
  // The staging root is shared between transfers, so it stays as long as another transfer has a
  // folder in it. Removing that last folder further down takes the root along.
  placement::remove_staging(f.staging);
  EXPECT_FALSE(fs::exists(f.staging));
  EXPECT_TRUE(fs::exists(f.box / "outside/keep"));
  EXPECT_TRUE(fs::exists(f.folder / ".ondrix-marn-partial/fedcba9876543210fedcba9876543210/other"));
  placement::remove_staging(f.folder / ".ondrix-marn-partial/fedcba9876543210fedcba9876543210");
  EXPECT_FALSE(fs::exists(f.folder / ".ondrix-marn-partial"));
}

// The receiving folder moved away and a link put in its place: the staging folder made in it
// is found through the folder as it was opened then, and the link's target is left alone.
TEST(RemoveStaging, FollowsTheReceivingFolderItWasMadeIn) {
  PlacementFixture f;
  auto made = placement::destination::create_staging(f.folder, kId);
  ASSERT_TRUE(made) << made.error().message;
  f.stage("sub/f.bin", "staged");
  // Puts a folder at the same relative path behind the link that is about to be made, so a removal
  // that went by path would delete this file.
  f.box.write("elsewhere/.ondrix-marn-partial/" + std::string(kId) + "/keep", "x");
  fs::rename(f.folder, f.box / "aside");
  fs::create_directory_symlink(f.box / "elsewhere", f.folder);
  // The open receiving folder still refers to the directory after its rename to "aside", so the
  // removal works there. Its being empty afterwards shows that the staging root went as well.
  placement::remove_staging(made->folder, made->receiving.get());
  EXPECT_TRUE(fs::is_empty(f.box / "aside"));
  EXPECT_TRUE(fs::exists(f.box / "elsewhere/.ondrix-marn-partial" / kId / "keep"));
}

}  // namespace
}  // namespace marn::placement

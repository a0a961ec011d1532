/*
 * Tests the file helpers against real files in a sandbox: atomic replacement, private folders,
 * renames that never overwrite, free space, and bounded reads. Failures that are hard to cause for
 * real are armed with testing::fail_next just before the call under test and cleared afterwards,
 * as they are shared state outside the test. Most write tests end by listing the folder, which
 * shows a temporary file left behind as well as a wrong target. Errors are compared by kind or
 * code where callers branch on them, and by text where the wording is fixed.
 */
#include "daemon/platform/fsx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/base/system_error.h"
#include "daemon/platform/fsx_testing.h"
#include "tests/support/run_command.h"
#include "tests/support/sandbox.h"

namespace marn::fsx {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Uses lstat, so a symbolic link would report its own mode and not that of its target.
unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sorted because a folder is listed in no fixed order. Names starting with a dot are included,
// which is what makes leftover temporaries visible.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// The temporary name for a target in this process: devices.json under process id 42 gives
// .devices.json.tmp-42.
std::string tmp_name(const std::string& target) { return "." + target + ".tmp-" + std::to_string(::getpid()); }

// Sets the umask for one scope and restores it even when an ASSERT leaves the test early. The
// umask is shared by all threads of the process.
class ScopedUmask {
public:
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }

private:
  mode_t old_;
};

TEST(WriteAtomic, ReplacesContentWithThePrivateMode) {
  test::Sandbox box;
  auto target = box.write("settings.json", "old content");
  ::chmod(target.c_str(), 0644);
  // The old file is 0644 and the result 0600: the mode follows the private flag, not the file
  // being replaced.
  ASSERT_TRUE(write_atomic(target, std::string_view("new"), true).ok());
  EXPECT_EQ(test::Sandbox::read(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(box.path()), std::vector<std::string>{"settings.json"});

  // Fixed so that the expected 0644 does not depend on the umask of whoever runs the tests.
  ScopedUmask umask(022);
  ASSERT_TRUE(write_atomic(box / "public", std::string_view("x"), false).ok());
  EXPECT_EQ(mode_of(box / "public"), 0644u);

  // Empty content is a valid save and leaves an empty file, not a missing one.
  ASSERT_TRUE(write_atomic(target, std::string_view(), true).ok());
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(WriteAtomic, RelativeTargetStaysInTheCurrentFolder) {
  test::Sandbox box;
  auto cwd = fs::current_path();
  fs::current_path(box.path());
  // A bare file name has an empty parent path, which has to mean the current folder here and not
  // an error.
  auto written = write_atomic("settings.json", std::string_view("{}"), true);
  fs::current_path(cwd);
  ASSERT_TRUE(written.ok()) << written.error().message();
  EXPECT_EQ(test::Sandbox::read(box / "settings.json"), "{}");
  EXPECT_EQ(names_in(box.path()), std::vector<std::string>{"settings.json"});
}

TEST(WriteAtomic, RemovesALeftoverOfTheSameProcessId) {
  test::Sandbox box;
  // A crashed process with the same id could have left this name behind, so its presence must not
  // make the save fail.
  box.write(tmp_name("devices.json"), "leftover");
  ASSERT_TRUE(write_atomic(box / "devices.json", std::string_view("{}"), true).ok());
  EXPECT_EQ(names_in(box.path()), std::vector<std::string>{"devices.json"});
}

TEST(WriteAtomic, RefusesTargetsWithoutFolderOrNameBeforeTouchingAnything) {
  test::Sandbox box;
  // The last path is built with the s suffix, which keeps the NUL and the y after it; a plain
  // literal would end at /x and name a valid file.
  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {"/", "path has no parent folder"},
      {"", "path has no parent folder"},
      {(box / "a" / "..").string(), "path has no file name"},
      {(box / ".").string(), "path has no file name"},
      {box.path().string() + "/x\0y"s, "file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    auto written = write_atomic(c.path, std::string_view("x"), true);
    ASSERT_FALSE(written.ok()) << c.path;
    EXPECT_EQ(system_error_text(written.error()), c.text) << c.path;
  }
  // The paths under the sandbox must be refused before any file is created, so it is still empty.
  EXPECT_TRUE(names_in(box.path()).empty());
}

TEST(WriteAtomic, MissingFolderIsNotFoundAndCreatesNothing) {
  test::Sandbox box;
  auto written = write_atomic(box / "nope" / "settings.json", std::string_view("x"), true);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(io_kind(written.error()), IoKind::not_found);
  EXPECT_EQ(system_error_text(written.error()), "No such file or directory (os error 2)");
  EXPECT_TRUE(names_in(box.path()).empty());
}

// Every failing step leaves the old file whole and no temporary file behind.
TEST(WriteAtomic, InjectedFailuresLeaveTheOldFileAndNoTemporary) {
  using testing::Step;
  // The write case with error 0 has no errno to report, so it expects the message about an
  // incomplete write instead of a system text.
  struct Case {
    Step step;
    int error;
    std::string text;
  } cases[] = {
      {Step::create, EACCES, "Permission denied (os error 13)"},
      {Step::write, EIO, "Input/output error (os error 5)"},
      {Step::write, ENOSPC, "No space left on device (os error 28)"},
      {Step::write, 0, "failed to write whole buffer"},
      {Step::flush, EIO, "Input/output error (os error 5)"},
      {Step::rename, EXDEV, "Invalid cross-device link (os error 18)"},
  };
  for (const auto& c : cases) {
    test::Sandbox box;
    auto target = box.write("queue.json", "the old content");
    testing::fail_next(c.step, c.error);
    auto written = write_atomic(target, std::string_view("the new content"), true);
    // Cleared before the assertions, so that a failing one cannot leave a failure armed for a
    // later test.
    testing::clear_failures();
    ASSERT_FALSE(written.ok()) << c.text;
    EXPECT_EQ(system_error_text(written.error()), c.text);
    EXPECT_EQ(test::Sandbox::read(target), "the old content");
    EXPECT_EQ(names_in(box.path()), std::vector<std::string>{"queue.json"}) << c.text;
  }
}

TEST(WriteAtomic, RealRenameFailureKeepsTheTarget) {
  test::Sandbox box;
  box.write("target/inside", "x");  // a non-empty folder cannot be replaced by a file
  // Here the system itself refuses the rename, which checks the cleanup without an injected error.
  EXPECT_FALSE(write_atomic(box / "target", std::string_view("new"), true).ok());
  EXPECT_EQ(test::Sandbox::read(box / "target" / "inside"), "x");
  EXPECT_EQ(names_in(box.path()), std::vector<std::string>{"target"});
}

// Once renamed, the target holds the new content: a failed folder flush must not make the
// caller believe the old content is still there.
TEST(WriteAtomic, FolderFlushFailureAfterTheReplacementIsNoFailure) {
  test::Sandbox box;
  auto target = box.write("history.json", "old");
  testing::fail_next(testing::Step::folder_flush, EIO);
  auto written = write_atomic(target, std::string_view("new"), true);
  testing::clear_failures();
  EXPECT_TRUE(written.ok());
  EXPECT_EQ(test::Sandbox::read(target), "new");
  EXPECT_EQ(names_in(box.path()), std::vector<std::string>{"history.json"});
}

// Several tasks saving one file at once: every save succeeds, readers only ever see a
// whole version, and no temporary file stays.
TEST(WriteAtomic, ConcurrentWritersOfOneTargetAreSafe) {
  test::Sandbox box;
  auto target = box / "devices.json";
  // One letter repeated, with a length of its own for each writer and round: writer 2 in round 7
  // writes 4096 + 200 + 7 = 4303 times 'c'. A mix of two writers' content shows as a second
  // letter.
  auto version = [](int writer, int round) {
    return std::string(4096 + writer * 100 + round, static_cast<char>('a' + writer));
  };
  // The file must exist before the reader starts, since an empty read counts as torn.
  ASSERT_TRUE(write_atomic(target, version(0, 0), true).ok());
  constexpr int kWriters = 6, kRounds = 25;
  std::atomic<int> failures{0}, torn{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    // The round limit ends the reader even if done is never set.
    for (int i = 0; i < 100000 && !done; ++i) {
      std::string seen = test::Sandbox::read(target);
      // The emptiness check comes first because seen[0] is read later in the same expression.
      bool whole = !seen.empty() && seen.size() >= 4096 && seen.find_first_not_of(seen[0]) == std::string::npos;
      if (!whole) ++torn;
    }
  });
  std::vector<std::thread> writers;
  // Relative and absolute spellings of one target share its lock.
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      // Odd writers use the plain path and even ones a spelling with an extra dot, so a lock keyed
      // on the raw text would not hold them apart.
      auto path = w % 2 ? target : box.path() / "." / "devices.json";
      for (int r = 0; r < kRounds; ++r)
        if (!write_atomic(path, version(w, r), true).ok()) ++failures;
    });
  // The writers are joined before done is set, so the reader can overlap all their rounds. Both
  // counters are read only after every thread has ended.
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(names_in(box.path()), std::vector<std::string>{"devices.json"});
}

TEST(CreatePrivateDir, MakesOrTightensTheFolderOnly) {
  test::Sandbox box;
  ScopedUmask umask(022);
  auto deep = box / "a" / "b" / "c";
  // Only the last folder is private. The parents made on the way get the usual mode, 0777 without
  // 022, which is 0755.
  ASSERT_TRUE(create_private_dir(deep).ok());
  EXPECT_EQ(mode_of(deep), 0700u);
  EXPECT_EQ(mode_of(box / "a"), 0755u);

  fs::create_directory(box / "open");
  ::chmod((box / "open").c_str(), 0755);
  // A folder that already exists is tightened from 0755 to 0700.
  ASSERT_TRUE(create_work_dir(box / "open").ok());
  EXPECT_EQ(mode_of(box / "open"), 0700u);

  EXPECT_EQ(io_kind(create_private_dir("").error()), IoKind::not_found);
  box.write("file", "x");
  // A file in the folder's place is an error and is not taken for an existing folder.
  EXPECT_EQ(io_kind(create_private_dir(box / "file").error()), IoKind::already_exists);
}

TEST(RenameNoreplace, MovesOnlyOntoAFreeName) {
  test::Sandbox box;
  auto from = box.write("from", "1");
  ASSERT_TRUE(rename_noreplace(from, box / "to").ok());
  EXPECT_EQ(test::Sandbox::read(box / "to"), "1");
  EXPECT_FALSE(fs::exists(from));

  box.write("a", "a");
  box.write("b", "b");
  // A plain rename would silently replace b here.
  EXPECT_EQ(io_kind(rename_noreplace(box / "a", box / "b").error()), IoKind::already_exists);
  // A check that follows links would call this name free, as the link's target does not exist. The
  // name is still taken and must not be replaced.
  fs::create_symlink(box / "nowhere", box / "dangling");
  EXPECT_EQ(io_kind(rename_noreplace(box / "a", box / "dangling").error()), IoKind::already_exists);
  EXPECT_EQ(test::Sandbox::read(box / "a"), "a");
  EXPECT_EQ(test::Sandbox::read(box / "b"), "b");
  EXPECT_EQ(system_error_text(rename_noreplace(box / "a", box.path().string() + "/c\0"s).error()),
            "data provided contains a nul byte");
}

// Where the volume has no exclusive rename, a file still never replaces a name that is taken.
TEST(RenameNoreplace, FallbackWithoutExclusiveRenameNeverOverwrites) {
  test::Sandbox box;
  using testing::Step;
  box.write("file", "f");
  box.write("taken", "t");
  box.write("folder/inside", "i");

  // EINVAL and, further down, EOPNOTSUPP both stand for a volume that lacks the exclusive rename,
  // and both must lead to the fallback. The failure is armed again before each rename.
  testing::fail_next(Step::exclusive_rename, EINVAL);
  auto moved = rename_noreplace(box / "file", box / "taken");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(io_kind(moved.error()), IoKind::already_exists);
  // This text has no system error number, unlike the messages that come from an errno.
  EXPECT_EQ(system_error_text(moved.error()), "entity already exists");
  EXPECT_EQ(test::Sandbox::read(box / "taken"), "t");

  testing::fail_next(Step::exclusive_rename, EOPNOTSUPP);
  ASSERT_TRUE(rename_noreplace(box / "file", box / "moved").ok());
  EXPECT_EQ(test::Sandbox::read(box / "moved"), "f");
  EXPECT_FALSE(fs::exists(box / "file"));

  testing::fail_next(Step::exclusive_rename, EINVAL);
  // Folders go through the fallback as well, with the same rule: a taken name is refused, and a
  // free one receives the folder with its content.
  EXPECT_EQ(io_kind(rename_noreplace(box / "folder", box / "taken").error()), IoKind::already_exists);
  testing::fail_next(Step::exclusive_rename, EINVAL);
  ASSERT_TRUE(rename_noreplace(box / "folder", box / "folder2").ok());
  EXPECT_EQ(test::Sandbox::read(box / "folder2" / "inside"), "i");
  testing::clear_failures();
}

TEST(FreeSpace, AgreesWithDf) {
  if (!test::have_program("df")) GTEST_SKIP() << "df is missing";
  test::Sandbox box;
  auto free = free_space(box.path());
  ASSERT_TRUE(free.ok());
  const std::uint64_t ours = *free;
  auto r = test::run_command({"df", "-B1", "--output=avail", box.path().string()});
  ASSERT_EQ(r.exit_status, 0);
  // The first line of df is the column title, so the number is taken from after the first line
  // feed; stoull skips the padding before it.
  auto line = r.out.substr(r.out.find('\n') + 1);
  auto theirs = std::stoull(line);
  // Other work on the machine writes meanwhile.
  auto diff = ours > theirs ? ours - theirs : theirs - ours;
  // The limit is 256 MiB. The difference is taken larger minus smaller, since the values are
  // unsigned and would wrap otherwise.
  EXPECT_LT(diff, 256ull << 20) << ours << " vs " << theirs;

  auto missing = free_space(box / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(io_kind(missing.error()), IoKind::not_found);
  // 2^40 blocks of 2^30 bytes would be 2^70, which does not fit in 64 bits, so the result stays at
  // the maximum instead of wrapping to a small number.
  EXPECT_EQ(available_bytes(1ull << 40, 1ull << 30), UINT64_MAX);
  EXPECT_EQ(available_bytes(3, 4096), 12288u);
}

TEST(ReadFile, RefusesWhatCannotBeADataFileWithoutBlocking) {
  test::Sandbox box;
  box.write("small", "12345");
  ASSERT_EQ(::mkfifo((box / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", box / "zero");
  fs::create_symlink(box / "small", box / "link");
  fs::create_directory(box / "folder");

  // The limit is inclusive: 5 bytes pass with a limit of 5 and fail with 4.
  EXPECT_EQ(read_file(box / "small", 5).value(), "12345");
  EXPECT_EQ(read_file(box / "small", 4).error(), IoErrc::file_too_large);
  EXPECT_EQ(read_file(box / "fifo", 1 << 20).error(), IoErrc::not_regular_file);
  EXPECT_EQ(read_file(box / "folder", 1 << 20).error(), errno_code(EISDIR));
  // Links are refused by default, whatever they point to. When followed, the target is judged by
  // its own type, so /dev/zero fails as a device and small is read.
  EXPECT_EQ(read_file(box / "zero", 1 << 20).error(), errno_code(ELOOP));
  EXPECT_EQ(read_file(box / "zero", 1 << 20, Links::follow).error(), IoErrc::not_regular_file);
  EXPECT_EQ(read_file(box / "link", 1 << 20).error(), errno_code(ELOOP));
  EXPECT_EQ(read_file(box / "link", 1 << 20, Links::follow).value(), "12345");
  EXPECT_EQ(system_error_text(read_file(box / "fifo", 1).error()), "not a regular file");
  EXPECT_EQ(system_error_text(read_file(box / "small", 1).error()), "file too large");
}

// The head of a file costs its bytes only, whatever the file's size (here 1 GiB without data
// on disk); what cannot be a data file is refused as when read whole.
TEST(ReadHead, ReadsTheFirstBytesOfWhatCanBeADataFile) {
  test::Sandbox box;
  box.write("small", "12345");
  const fs::path big = box.write("big", "head\nrest");
  // Extends the file to 1 GiB with a hole, after the 9 bytes already written.
  ASSERT_EQ(::truncate(big.c_str(), off_t{1} << 30), 0);
  ASSERT_EQ(::mkfifo((box / "fifo").c_str(), 0600), 0);
  fs::create_symlink(box / "small", box / "link");

  // The second argument bounds the file's size and the third the bytes wanted. Asking for 64 bytes
  // of a 5-byte file gives the 5 there are.
  EXPECT_EQ(read_head(box / "small", 5, 64).value(), "12345");
  EXPECT_EQ(read_head(box / "small", 5, 3).value(), "123");
  EXPECT_EQ(read_head(big, std::uint64_t{1} << 30, 9).value(), "head\nrest");
  // The bound applies to the whole file even though only 9 bytes are asked for, so one byte under
  // its size is refused.
  EXPECT_EQ(read_head(big, (std::uint64_t{1} << 30) - 1, 9).error(), IoErrc::file_too_large);
  EXPECT_EQ(read_head(box / "fifo", 1 << 20, 4).error(), IoErrc::not_regular_file);
  EXPECT_EQ(read_head(box / "link", 1 << 20, 4).error(), errno_code(ELOOP));
}

// Lines come whole across the pieces a file is read in (a megabyte each), the last one also
// without its line feed; a line past its bound comes as none, however long, and the lines
// after it are read as before. The bound is asked with the line's start.
TEST(ReadLines, HandsOutEachLineWithinItsBound) {
  test::Sandbox box;
  // These 1.5 MiB start at byte 6 and end in the second piece, under the 2 MiB bound for lines
  // that do not start with L.
  const std::string across(1536 << 10, 'a');  // crosses the first piece's end
  const std::string too_long(3 << 20, 'L');   // spans whole pieces
  const fs::path file = box.write("lines", "short\n" + across + "\n" + too_long + "\n\nlast");
  std::vector<std::optional<std::string>> got;
  auto bound = [](std::string_view start) -> std::size_t { return start.starts_with("L") ? 10 : 2 << 20; };
  // The line is copied into a string because the view need not stay valid after the callback
  // returns.
  auto take = [&](std::optional<std::string_view> line) {
    got.push_back(line ? std::optional<std::string>(*line) : std::nullopt);
  };
  ASSERT_TRUE(read_lines(file, 8 << 20, bound, take));
  // The too-long line comes as none and the blank one after it as an empty string, so the two stay
  // distinct.
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"short", across, std::nullopt, "", "last"}));

  got.clear();
  // The file is over 4 MiB, so a 1 MiB limit refuses it before any line is handed out; got stays
  // empty.
  EXPECT_EQ(read_lines(file, 1 << 20, bound, take).error(), IoErrc::file_too_large);
  ASSERT_EQ(::mkfifo((box / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_lines(box / "fifo", 1 << 20, bound, take).error(), IoErrc::not_regular_file);
  EXPECT_TRUE(got.empty());
}

TEST(InterfaceIndex, KnowsLoopbackOnly) {
  EXPECT_TRUE(interface_index("lo"));
  EXPECT_FALSE(interface_index("marn-no-such0"));
  // Cut at the NUL, this name would be lo and find the loopback interface, so it has to be refused
  // as a whole.
  EXPECT_FALSE(interface_index("lo\0x"s));
}

}  // namespace
}  // namespace marn::fsx

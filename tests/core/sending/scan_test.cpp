/*
 * Builds small trees in a sandbox, scans them and compares the flat list of entries that would be
 * offered. Entries and sources run in parallel, so tests read both by one index; a folder has an
 * entry but no source. What cannot be sent inside a chosen folder is counted in skipped, while a
 * bad chosen path fails the scan with a fixed code and message. The limits on size, depth and
 * number of items are tested at the last allowed value and just past it.
 */
#include "daemon/core/sending/scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>

#include "tests/support/sandbox.h"

namespace marn::sending {
namespace {

namespace fs = std::filesystem;
using wire::EntryKind;

// Keeps the scan's order, which is part of what the tests check.
std::vector<std::string> paths_of(const Scan& s) {
  std::vector<std::string> out;
  for (const auto& e : s.entries) out.push_back(e.path);
  return out;
}

Result<Scan> scan_one(const fs::path& p) {
  std::vector<std::string> paths{p.string()};
  return scan(paths);
}

// Its ASSERT_FALSE leaves this helper and not the calling test, so a loop over cases goes on after
// a failure.
void expect_refused(const Result<Scan>& s, ErrorCode code, const std::string& message) {
  ASSERT_FALSE(s) << message;
  EXPECT_EQ(s.error().code, code) << message;
  EXPECT_EQ(s.error().message, message);
}

// A folder's own files come before its subfolders, each group in byte order. So "B.txt" sorts
// before "b.txt", and "top/z.txt" comes before "top/Cap" although C sorts before z.
TEST(Scan, WalksDepthFirstFilesBeforeFoldersInByteOrder) {
  test::Sandbox box;
  box.write("top/b.txt", "bb");
  box.write("top/B.txt", "B");
  box.write("top/z.txt", "zzz");
  box.write("top/m/inner.txt", "i");
  box.write("top/m/deep/x", "");
  box.write("top/Cap/y", "yy");
  // A folder without content must still appear, or the receiver could not recreate it.
  fs::create_directories(box / "top/empty");

  auto s = scan_one(box / "top");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_THAT(paths_of(*s),
              testing::ElementsAre("top", "top/B.txt", "top/b.txt", "top/z.txt", "top/Cap", "top/Cap/y", "top/empty",
                                   "top/m", "top/m/inner.txt", "top/m/deep", "top/m/deep/x"));
  // The six files hold 2 + 1 + 3 + 1 + 0 + 2 = 9 bytes; folders add nothing.
  EXPECT_EQ(s->total_bytes, 9u);
  EXPECT_EQ(s->file_count, 6u);
  EXPECT_EQ(s->skipped, 0u);
  ASSERT_EQ(s->sources.size(), s->entries.size());
  for (std::size_t i = 0; i < s->entries.size(); ++i) {
    const auto& e = s->entries[i];
    if (e.kind == EntryKind::dir) {
      EXPECT_FALSE(s->sources[i]);
      EXPECT_EQ(e.size, 0u);
      EXPECT_FALSE(e.mtime_ms);
    } else {
      // The entry path is relative and starts with the chosen folder's name; the source is the
      // absolute path to read from.
      EXPECT_EQ(*s->sources[i], (box.path() / e.path).string());
      EXPECT_TRUE(e.mtime_ms);
    }
  }
}

// Names that differ in case alone would collide on a receiver that ignores case, so later ones get
// a number before the extension. The comparison also covers letters outside ASCII.
TEST(Scan, TopLevelNamesDifferingOnlyInCaseGetAlternatives) {
  test::Sandbox box;
  auto first = box.write("one/Report.pdf", "1");
  auto second = box.write("two/report.PDF", "2");
  auto third = box.write("three/RÉSUMÉ", "3");
  auto fourth = box.write("four/résumé", "4");
  // The first file is chosen twice. "Report.pdf" keeps its name, "report.PDF" takes (2) and the
  // repeat takes (3), counted over all names that match.
  std::vector<std::string> paths{first, second, first, third, fourth};
  auto s = scan(paths);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_THAT(paths_of(*s),
              testing::ElementsAre("Report.pdf", "report (2).PDF", "Report (3).pdf", "RÉSUMÉ", "résumé (2)"));
  // A renamed entry still reads from the original path.
  EXPECT_EQ(*s->sources[2], first.string());
}

// Links are passed over whether chosen directly or found inside a folder, so nothing from
// "elsewhere" can get into the list.
TEST(Scan, LinksAndSpecialFilesAreCountedNotFollowed) {
  test::Sandbox box;
  box.write("dir/file", "x");
  fs::create_directories(box / "elsewhere");
  box.write("elsewhere/secret", "s");
  fs::create_symlink(box / "elsewhere", box / "dir/folder-link");
  fs::create_symlink(box / "elsewhere/secret", box / "dir/file-link");
  ASSERT_EQ(::mkfifo((box / "dir/pipe").c_str(), 0600), 0);
  fs::create_symlink(box / "dir", box / "chosen-link");

  std::vector<std::string> paths{(box / "chosen-link").string(), (box / "dir").string()};
  auto s = scan(paths);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_THAT(paths_of(*s), testing::ElementsAre("dir", "dir/file"));
  // The chosen link, the two links inside and the pipe make four.
  EXPECT_EQ(s->skipped, 4u);

  // With nothing left after skipping, the scan fails instead of giving an empty transfer.
  std::vector<std::string> only_links{(box / "chosen-link").string(), (box / "dir/file-link").string()};
  expect_refused(scan(only_links), ErrorCode::invalid_request,
                 "there is nothing to send (links and special files are not sent)");
}

TEST(Scan, ReadsFoldersDownToSixtyFourComponents) {
  test::Sandbox box;
  fs::path p = box / "d1";
  // Builds d1/d2/.../d70, six levels more than are read.
  for (int i = 2; i <= 70; ++i) p /= "d" + std::to_string(i);
  fs::create_directories(p);
  auto s = scan_one(box / "d1");
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_EQ(s->entries.size(), 64u);
  // 63 separators mean 64 components. The 64th folder is listed, but its child is not.
  EXPECT_EQ(std::count(s->entries.back().path.begin(), s->entries.back().path.end(), '/'), 63);
  EXPECT_EQ(s->skipped, 1u);  // d65, inside the 64th folder
}

// Over the size limit only by its length: the file is never read.
TEST(Scan, SparseFilesUpToTheSizeLimit) {
  test::Sandbox box;
  fs::path dir = box.path();
  auto make = [&](const char* name, std::uint64_t size) {
    // Creates the file and sets its length without writing data, so it takes almost no disk space.
    // The lambda returns 0 or the errno of the failing call.
    int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    int rc = fd < 0 ? -1 : ::ftruncate(fd, static_cast<off_t>(size));
    // Saved before close, which could overwrite errno.
    int err = errno;
    if (fd >= 0) ::close(fd);
    return rc == 0 ? 0 : err;
  };
  // Some file systems stop just short of 2^44 bytes; memory-backed ones do not.
  std::optional<test::Sandbox> shm;
  if (make("limit", std::uint64_t{1} << 44) == EFBIG) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no file system here holds a 2^44-byte file";
    // Borrows the sandbox's folder name so that runs side by side do not share a folder.
    dir = fs::path("/dev/shm") / box.path().filename();
    fs::create_directories(dir);
    ASSERT_EQ(make("limit", std::uint64_t{1} << 44), 0);
  }
  // The folder in /dev/shm lies outside the sandbox. The destructor also runs when a failed ASSERT
  // leaves the test early.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{dir};

  auto s = scan_one(dir / "limit");
  ASSERT_TRUE(s) << s.error().message;
  // 2^44 bytes are 16 TiB, the largest length chunk_size_for accepts, so what passes the scan can
  // also be cut into chunks.
  EXPECT_EQ(s->total_bytes, std::uint64_t{1} << 44);

  ASSERT_EQ(make("over", (std::uint64_t{1} << 44) + 1), 0);
  expect_refused(scan_one(dir / "over"), ErrorCode::invalid_request, "over is larger than this version can send");
}

TEST(Scan, AHundredThousandEntriesAndNoMore) {
  test::Sandbox box;
  fs::create_directories(box / "many");
  auto touch = [&](int i) {
    int fd = ::open((box / "many" / std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  };
  // 99,999 files and the folder itself make exactly 100,000 entries.
  for (int i = 0; i < 99'999; ++i) touch(i);
  auto s = scan_one(box / "many");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->entries.size(), 100'000u);
  EXPECT_EQ(s->file_count, 99'999u);

  // A new name, and with it entry 100,001.
  touch(99'999);
  expect_refused(scan_one(box / "many"), ErrorCode::invalid_request, "more than 100000 items in one transfer");
}

TEST(Scan, TimesBeforeTheEpochAreNegative) {
  test::Sandbox box;
  auto file = box.write("old", "x");
  // UTIME_OMIT leaves the access time alone. A time before 1970 has negative seconds and a
  // positive nanosecond part: -2 s + 0.5005 s = -1.4995 s.
  const timespec times[2] = {{0, UTIME_OMIT}, {-2, 500'500'000}};  // 1.4995 s before 1970
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  auto s = scan_one(file);
  ASSERT_TRUE(s) << s.error().message;
  // -1499.5 ms is cut toward zero. Rounding down would give -1500.
  EXPECT_EQ(s->entries[0].mtime_ms, -1499);

  struct Case {
    std::int64_t sec, nsec;
    std::optional<std::int64_t> ms;
  };
  // Nanoseconds outside 0 to 999,999,999 give no time, and neither do seconds that would overflow
  // 64 bits when multiplied by 1000.
  const Case cases[] = {
      {0, 0, 0},
      {1, 999'999'999, 1999},
      {-1, 0, -1000},
      {-1, 999'999'999, 0},  // one nanosecond before the epoch
      {-1, 1, -999},
      {1, 1'000'000'000, std::nullopt},
      {1, -1, std::nullopt},
      {INT64_MAX / 1000 + 1, 0, std::nullopt},
      {INT64_MIN / 1000 - 1, 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mtime_ms(c.sec, c.nsec), c.ms) << c.sec << " s " << c.nsec << " ns";
}

// A path chosen by the user fails the whole scan, unlike a bad name found inside a folder. "/" and
// a path ending in ".." are absolute but have no last component to offer as a name.
TEST(Scan, ChosenPathFailures) {
  test::Sandbox box;
  auto file = box.write("f", "x");
  box.write("folder/x", "x");
  struct Case {
    std::string path;
    ErrorCode code;
    std::string message;
  };
  const std::string missing = (box / "missing").string();
  const Case cases[] = {
      {"", ErrorCode::invalid_request, "not an absolute path: "},
      {"relative/path", ErrorCode::invalid_request, "not an absolute path: relative/path"},
      {"/", ErrorCode::unsafe_path, "/ has no sendable name"},
      {(box / "folder/..").string(), ErrorCode::unsafe_path, (box / "folder/..").string() + " has no sendable name"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> paths{c.path};
    expect_refused(scan(paths), c.code, c.message);
  }

  std::vector<std::string> gone{missing};
  auto s = scan(gone);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, ErrorCode::not_found);
  EXPECT_EQ(s.error().path, missing);
  // Just the prefix is compared, since the rest is not fixed by this test.
  EXPECT_THAT(s.error().message, testing::StartsWith(missing + ": "));

  // A trailing "/" or "/." names the folder itself.
  for (const char* suffix : {"/", "/.", "//./"}) {
    std::vector<std::string> paths{(box / "folder").string() + suffix};
    auto named = scan(paths);
    ASSERT_TRUE(named) << suffix;
    EXPECT_EQ(named->entries[0].path, "folder");
  }

  // A control character makes the name unsendable; the message shows the name and not the full
  // path.
  auto bad = box.write("tab\tname", "x");
  std::vector<std::string> paths{bad.string()};
  auto refused = scan(paths);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::unsafe_path);
  EXPECT_THAT(refused.error().message, testing::StartsWith("tab\tname cannot be sent: "));
}

TEST(Scan, BadNamesAndUnreadableFoldersInsideAreSkipped) {
  test::Sandbox box;
  box.write("top/good", "g");
  box.write("top/\xff\xfe", "not utf-8");
  box.write("top/bad\x01name", "control");
  box.write("top/locked/hidden", "h");
  // Takes away all rights, so listing this folder fails for an ordinary user.
  fs::permissions(box / "top/locked", fs::perms::none);
  auto s = scan_one(box / "top");
  // Given back before the first ASSERT, which could otherwise leave behind a folder that cannot be
  // emptied.
  fs::permissions(box / "top/locked", fs::perms::owner_all);
  ASSERT_TRUE(s) << s.error().message;
  if (::geteuid() == 0) {
    // root lists any folder
    EXPECT_THAT(paths_of(*s), testing::ElementsAre("top", "top/good", "top/locked", "top/locked/hidden"));
    // The two bad names.
    EXPECT_EQ(s->skipped, 2u);
  } else {
    EXPECT_THAT(paths_of(*s), testing::ElementsAre("top", "top/good", "top/locked"));
    // The two bad names and the folder that could not be read. That folder keeps its own entry,
    // though its content is missing.
    EXPECT_EQ(s->skipped, 3u);
  }
}

}  // namespace
}  // namespace marn::sending

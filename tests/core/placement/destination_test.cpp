/*
 * Checks the folder side of receiving: how a destination is named, created or refused, how a
 * transfer gets its staging folder, and whether both are still the same at the end. A default
 * folder is only computed, while resolving creates what is missing and follows links, except for a
 * stored folder, where a link is refused. create_staging returns a path together with an identity,
 * and verify_unchanged takes both back later to notice a swap in between. Every test works on real
 * directories in a sandbox of its own and compares exact paths, and refusals mostly by their full
 * message.
 */
#include "daemon/core/placement/destination.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace marn::placement::destination {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";

struct Folders {
  test::Sandbox box;
  // Declared after `box`, whose path it needs: members are initialised in the order of
  // declaration. The path is made canonical because results come back with links resolved, and a
  // temporary directory behind a link would break the comparisons.
  fs::path base = fs::canonical(box.path());
};

TEST(ReceiveFolder, DefaultFolderIsBelowTheCanonicalBaseAndCreatesNothing) {
  Folders f;
  fs::create_directory(f.base / "real");
  fs::create_directory_symlink(f.base / "real", f.base / "link");
  EXPECT_EQ(placement::destination::default_folder(f.base / "link"), f.base / "real" / "Ondrix Marn");
  // The part that exists is resolved through the link and the missing rest is appended unchanged.
  EXPECT_EQ(placement::destination::default_folder(f.base / "link/missing"), f.base / "real/missing/Ondrix Marn");
  EXPECT_FALSE(fs::exists(f.base / "real/missing"));
}

TEST(ReceiveFolder, ResolveCreatesFollowsAndRefuses) {
  Folders f;
  auto relative = resolve("Downloads");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message, "the destination must be an absolute path");

  EXPECT_EQ(resolve(f.base / "a/b").value(), f.base / "a/b");
  EXPECT_TRUE(fs::is_directory(f.base / "a/b"));
  fs::create_directory_symlink(f.base / "a", f.base / "to-a");
  // The result is the real path behind the link, not the path as it was given.
  EXPECT_EQ(resolve(f.base / "to-a/b").value(), f.base / "a/b");

  f.box.write("file", "x");
  auto file = resolve(f.base / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().code, ErrorCode::unsafe_path);
  EXPECT_EQ(file.error().message, "the receiving folder " + (f.base / "file").native() + " is not a folder");
}

TEST(ReceiveFolder, AStoredFolderIsNeverFollowedThroughANewLink) {
  Folders f;
  const fs::path stored = f.base / "Downloads";
  fs::create_directory(stored);
  // A trailing slash is no change of folder, and the result comes back without it.
  EXPECT_EQ(placement::destination::resolve_stored(stored.native() + "/").value(), stored);

  fs::create_directory(f.base / "elsewhere");
  // Works because the folder is empty. The link then takes over the very same path, which
  // `resolve` would have followed to `elsewhere`.
  fs::remove(stored);
  fs::create_directory_symlink(f.base / "elsewhere", stored);
  auto moved = placement::destination::resolve_stored(stored);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, ErrorCode::unsafe_path);
  EXPECT_EQ(moved.error().message, "the receiving folder " + stored.native() +
                                       " is not the folder that was chosen any more: it, or a folder above it, is a "
                                       "link now (to " +
                                       (f.base / "elsewhere").native() +
                                       "). Nothing was saved. Choose the receiving folder again.");
}

// A staging folder an earlier attempt of the same id left behind (a file it received, a link
// put there) is not taken over: the new attempt starts from an empty, private one.
TEST(ReceiveFolder, StagingIsPrivateFreshAndNeverALink) {
  Folders f;
  auto first = placement::destination::create_staging(f.base, kId);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->folder, f.base / ".ondrix-marn-partial" / kId);
  ::chmod(first->folder.c_str(), 0755);
  // Together with the widened mode and the link below, this is what an earlier attempt may leave:
  // a nested file, a way out of the folder, and access for others.
  test::Sandbox::write_pseudo_random(first->folder / "sub" / "f.bin", 10, 1);
  fs::create_directory(f.base / "outside");
  fs::create_directory_symlink(f.base / "outside", first->folder / "link");
  auto again = placement::destination::create_staging(f.base, kId);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->folder, first->folder);
  EXPECT_TRUE(fs::is_empty(again->folder));
  // Clearing the old folder removed the link itself and did not reach through to its target.
  EXPECT_TRUE(fs::exists(f.base / "outside"));
  struct stat st {};
  ASSERT_EQ(::stat(again->folder.c_str(), &st), 0);
  // The mask drops the file type bits. The mode is 0700 again although the folder left behind had
  // been opened to 0755.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Folders g;
  fs::create_directory(g.base / "outside");
  // Here the link stands in place of the staging root, one level higher. It is not cleared away
  // like old contents but refused, and nothing is created behind it.
  fs::create_directory_symlink(g.base / "outside", g.base / ".ondrix-marn-partial");
  auto linked = placement::destination::create_staging(g.base, kId);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message,
            (g.base / ".ondrix-marn-partial").native() + " is a link or not a folder; nothing is written through it");
  EXPECT_TRUE(fs::is_empty(g.base / "outside"));
}

TEST(ReceiveFolder, VerifyUnchangedNoticesEveryReplacement) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, as the lambdas capture nothing. `base` lies outside the
    // receiving folder, so a case can move things there.
    void (*change)(const fs::path& base, const fs::path& folder);
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&, const fs::path&) {}},
      {"staging folder recreated",
       [](const fs::path& base, const fs::path& folder) {
         // Kept aside so that the new folder cannot reuse its inode number.
         fs::rename(folder / ".ondrix-marn-partial" / kId, base / "old");
         // The path is the same as before and it is a real folder, so only the identity taken at
         // creation can give the swap away.
         fs::create_directory(folder / ".ondrix-marn-partial" / kId);
       }},
      {"staging root replaced by a link",
       [](const fs::path& base, const fs::path& folder) {
         fs::rename(folder / ".ondrix-marn-partial", base / "moved");
         // The link leads back to the original staging folder, so following the path would find
         // the right identity. The change shows only if the link itself is noticed.
         fs::create_directory_symlink(base / "moved", folder / ".ondrix-marn-partial");
       }},
      {"receiving folder moved and a link put in its place",
       [](const fs::path& base, const fs::path& folder) {
         fs::rename(folder, base / "moved");
         // The same trick one level up: every path below still reaches the original folders, now
         // through a link.
         fs::create_directory_symlink(base / "moved", folder);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f;
    const fs::path folder = f.base / "in";
    fs::create_directory(folder);
    auto staging = placement::destination::create_staging(folder, kId);
    ASSERT_TRUE(staging);
    c.change(f.base, folder);
    auto checked = verify_unchanged(folder, staging->folder, staging->identity);
    if (std::string_view(c.what) == "unchanged") {
      EXPECT_TRUE(checked);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message,
                "the receiving folder " + folder.native() + " changed during the transfer; nothing was saved");
    }
  }
}

TEST(ReceiveFolder, FreeSpaceBelowTheTotalIsNoSpace) {
  Folders f;
  // Exactly enough is enough: 100 needed with 100 free passes, and 101 is the first total refused.
  EXPECT_TRUE(placement::destination::check_free_space(f.base, 100, 100));
  auto short_of = placement::destination::check_free_space(f.base, 101, 100);
  ASSERT_FALSE(short_of);
  EXPECT_EQ(short_of.error().code, ErrorCode::no_space);
  EXPECT_EQ(short_of.error().message, "not enough free space in the destination: 101 bytes needed, 100 free");
  // Without a figure for the free space the call has to find it out itself, so this line needs at
  // least one free byte on the disk.
  EXPECT_TRUE(placement::destination::check_free_space(f.base, 1));
}

}  // namespace
}  // namespace marn::placement::destination

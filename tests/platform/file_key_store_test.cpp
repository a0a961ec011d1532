/*
 * Tests a key store that keeps the key's bytes in one file: round trips, file and folder modes,
 * and the kind and text of errors. A load ends in an error, in success without a key, or in
 * success with one, so the tests check ok() first and then the optional inside. The umask and the
 * current folder belong to the whole process, so a test that changes one puts it back.
 */
#include "daemon/platform/file_key_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "tests/support/sandbox.h"

namespace marn::keystore {
namespace {

namespace fs = std::filesystem;

// The mask 07777 keeps the setuid, setgid and sticky bits too, so a comparison with 0600 also
// fails on a stray special bit.
unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The zero byte in the middle would cut the key short if it were handled as a C string.
const std::vector<std::uint8_t> kKey = {0x30, 0x51, 0x02, 0x01, 0x01, 0x00, 0xff};

TEST(FileKeyStore, StoresLoadsAndRemoves) {
  test::Sandbox box;
  FileKeyStore store(box / "data" / "device-key");
  EXPECT_EQ(store.backend(), "file");
  // Neither the file nor its folder exists yet, and that is success without a key, not an error.
  auto missing = store.load();
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(*missing);

  ASSERT_TRUE(store.store(kKey).ok());
  EXPECT_EQ(mode_of(box / "data" / "device-key"), 0600u);
  auto loaded = store.load();
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(std::vector<std::uint8_t>((*loaded)->span().begin(), (*loaded)->span().end()), kKey);

  // The new key is shorter than the old one (3 bytes against 7), so a tail left from the old
  // content would show in the size.
  std::vector<std::uint8_t> other = {1, 2, 3};
  ASSERT_TRUE(store.store(other).ok());
  EXPECT_EQ(store.load().value()->size(), 3u);

  EXPECT_TRUE(store.remove().ok());
  // Removing a key that is already gone succeeds, so callers may repeat it.
  EXPECT_TRUE(store.remove().ok());
  EXPECT_FALSE(store.load().value());
}

TEST(FileKeyStore, EmptyFileIsAnEmptyKeyNotNone) {
  test::Sandbox box;
  box.write("device-key", "");
  auto loaded = FileKeyStore(box / "device-key").load();
  ASSERT_TRUE(loaded.ok() && *loaded);
  EXPECT_TRUE((*loaded)->empty());
}

// A folder made for the key is private; one that was there (a home folder) keeps its mode.
TEST(FileKeyStore, ChangesOnlyTheModeOfAFolderItCreated) {
  test::Sandbox box;
  // With umask 022 a folder made with the default 0777 becomes 0755. That is what the outer folder
  // gets; only the key's direct parent becomes 0700.
  auto old_umask = ::umask(022);
  ASSERT_TRUE(FileKeyStore(box / "new" / "keys" / "device-key").store(kKey).ok());
  EXPECT_EQ(mode_of(box / "new" / "keys"), 0700u);
  EXPECT_EQ(mode_of(box / "new"), 0755u);

  fs::create_directory(box / "home");
  ::chmod((box / "home").c_str(), 0755);
  ASSERT_TRUE(FileKeyStore(box / "home" / "device-key").store(kKey).ok());
  EXPECT_EQ(mode_of(box / "home"), 0755u);
  EXPECT_EQ(mode_of(box / "home" / "device-key"), 0600u);
  ::umask(old_umask);
}

TEST(FileKeyStore, StoreFailures) {
  test::Sandbox box;
  auto root = FileKeyStore("/").store(kKey);
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().kind, KeyStoreErrorKind::failed);
  EXPECT_EQ(root.error().message, "key file has no parent folder");

  auto cwd = fs::current_path();
  fs::current_path(box.path());
  auto bare = FileKeyStore("device-key").store(kKey);
  // The folder is restored before the assertions, since a failing ASSERT leaves the test at once.
  fs::current_path(cwd);
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(box / "device-key"));
}

TEST(FileKeyStore, TheDataFolderKeyIsARegularFileAndEveryKeyIsBounded) {
  test::Sandbox box;
  // Opening a FIFO that has no writer normally blocks, so this load would hang if the file type
  // were not dealt with.
  ASSERT_EQ(::mkfifo((box / "fifo").c_str(), 0600), 0);
  // /dev/zero never ends. With the data_folder origin the link itself is refused; with the default
  // origin it is followed and the size bound stops the read.
  fs::create_symlink("/dev/zero", box / "zero");
  auto fifo = FileKeyStore(box / "fifo", FileKeyStore::Origin::data_folder).load();
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().message, "not a regular file");
  auto link = FileKeyStore(box / "zero", FileKeyStore::Origin::data_folder).load();
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().message, "Too many levels of symbolic links (os error 40)");
  auto named = FileKeyStore(box / "zero").load();
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error().message, "file too large");
}

TEST(FileKeyStore, LoadFailuresByKind) {
  test::Sandbox box;
  fs::create_directory(box / "folder");
  auto folder = FileKeyStore(box / "folder").load();
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().kind, KeyStoreErrorKind::failed);
  EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");

  auto locked = box.write("locked", "key");
  ::chmod(locked.c_str(), 0);
  // Gives a number instead of using EXPECT because it also runs in the forked child, whose test
  // results the parent would not see. The exit status carries the number back.
  auto denied_kind = [&]() -> int {
    auto denied = FileKeyStore(locked).load();
    if (denied.ok()) return 1;
    if (denied.error().kind != KeyStoreErrorKind::unavailable) return 2;
    if (denied.error().message != "Permission denied (os error 13)") return 3;
    return 0;
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(denied_kind(), 0);
    return;
  }
  // Root reads every file: ask as an unprivileged user in a child.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since after setuid the process may no longer change it. Status 9 stays
    // apart from the results 0 to 3 of denied_kind, and _exit skips the exit handlers copied from
    // the parent.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
    ::_exit(denied_kind());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace marn::keystore

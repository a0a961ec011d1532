/*
 * Checks how the download folder is found, first by parsing user-dirs text against a given home,
 * then through the environment. In the second part the file under XDG_CONFIG_HOME wins, and a
 * Downloads folder in the home is the fallback. Its scopes share one sandbox, so a user-dirs file
 * written in one has to be removed before the next.
 */
#include "daemon/platform/dirs.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/support/sandbox.h"
#include "tests/support/scoped_env.h"

namespace marn::dirs {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;

TEST(UserDirs, ReadsTheDownloadEntry) {
  std::optional<fs::path> home = fs::path("/home/ann");
  // The second text holds T\"el\\e between its quotes, and dropping the escaping backslashes gives
  // T"el\e. $HOMEX must not be read as $HOME with an X after it.
  struct Case {
    std::string text;
    std::optional<std::string> dir;
  } cases[] = {
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/ann/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/T\\\"el\\\\e\"\n", "/home/ann/T\"el\\e"},
      {"XDG_DOWNLOAD_DIR=\"/srv/incoming\"", "/srv/incoming"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/ann"},
      {"XDG_DOWNLOAD_DIR=\"relative/dir\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/dir\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unclosed\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", "/second"},
  };
  for (const auto& c : cases) {
    auto got = download_dir_from_user_dirs(c.text, home);
    if (c.dir)
      EXPECT_EQ(got, fs::path(*c.dir)) << c.text;
    else
      EXPECT_FALSE(got) << c.text;
  }
  // A value built on $HOME gives none when there is no home to put in.
  EXPECT_FALSE(download_dir_from_user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/D\"", std::nullopt));
}

TEST(DownloadsDir, FollowsUserDirsThenHome) {
  test::Sandbox box;
  ScopedEnv config("XDG_CONFIG_HOME", (box / "config").string());
  {
    ScopedEnv home("HOME", "/home/bob");
    EXPECT_EQ(downloads_dir(), fs::path("/home/bob/Downloads"));
    box.write("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    EXPECT_EQ(downloads_dir(), fs::path("/home/bob/Fetched"));
    fs::remove(box / "config" / "user-dirs.dirs");
  }
  {
    // A relative HOME gives none, with no fallback to the password database.
    ScopedEnv home("HOME", "relative/home");
    EXPECT_FALSE(downloads_dir());
  }
  {
    // An empty HOME counts as unset, so the user's password entry supplies the home.
    ScopedEnv home("HOME", "");
    struct passwd* pw = ::getpwuid(::getuid());
    ASSERT_TRUE(pw);
    EXPECT_EQ(downloads_dir(), fs::path(pw->pw_dir) / "Downloads");
  }
}

}  // namespace
}  // namespace marn::dirs

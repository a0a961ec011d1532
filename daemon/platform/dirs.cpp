/*
 * Finds the user's home and download folders from the environment, the account database and the
 * user-dirs.dirs file. downloads_dir looks up the home first, because it locates the default
 * config folder, replaces "$HOME" in the file and holds the final fallback.
 */
#include "daemon/platform/dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace marn::dirs {

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fixed size. The record's strings
  // point into this buffer, so the path is built while it is alive.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir)
    return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> download_dir_from_user_dirs(std::string_view text,
                                                                 const std::optional<std::filesystem::path>& home) {
  std::optional<std::filesystem::path> result;
  std::size_t pos = 0;
  // The last line sets pos to size + 1, which ends the loop even when the text has no final
  // newline.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    if (line.size() < 2 || line.front() != '"') continue;
    // The value is a quoted shell word: "$HOME/..." or an absolute path, backslash escapes.
    std::string value;
    bool closed = false;
    for (std::size_t i = 1; i < line.size(); ++i) {
      // The character after a backslash is taken literally, so an escaped quote does not end the
      // value.
      if (line[i] == '\\' && i + 1 < line.size()) {
        value.push_back(line[++i]);
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value.push_back(line[i]);
      }
    }
    // Skipping a malformed line keeps the result of an earlier one, whereas a complete but
    // relative value such as "Downloads" reaches the end of the loop and clears it.
    if (!closed) continue;
    std::optional<std::filesystem::path> dir;
    if (value.starts_with("$HOME")) {
      std::string rest = value.substr(5);
      // "$HOME/Files" with the home /home/u gives /home/u/Files, while "$HOMEX" names another
      // variable and is skipped.
      if (!rest.empty() && rest.front() != '/') continue;
      if (home) dir = std::filesystem::path(home->native() + rest);
    } else if (value.starts_with("/")) {
      dir = std::filesystem::path(value);
    }
    // The last assignment wins, as when the shell reads the file.
    result = dir && dir->native().starts_with("/") ? dir : std::nullopt;
  }
  return result;
}

std::optional<std::filesystem::path> downloads_dir() {
  auto home = home_dir();
  std::filesystem::path config;
  const char* xdg_config = std::getenv("XDG_CONFIG_HOME");
  if (xdg_config && xdg_config[0] == '/')
    config = xdg_config;
  else if (home)
    config = *home / ".config";
  if (!config.empty()) {
    std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      if (auto dir = download_dir_from_user_dirs(text.str(), home)) return dir;
    }
  }
  if (!home) return std::nullopt;
  auto dir = *home / "Downloads";
  // HOME is taken as it is set, so it can be relative.
  if (!dir.native().starts_with("/")) return std::nullopt;
  return dir;
}

}  // namespace marn::dirs

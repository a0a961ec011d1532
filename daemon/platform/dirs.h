#pragma once
// The user's folders.
#include <filesystem>
#include <optional>

namespace marn::dirs {

// The user's home: "HOME" when set and not empty, else the account record's home folder.
std::optional<std::filesystem::path> home_dir();

// The XDG download folder (XDG_DOWNLOAD_DIR in user-dirs.dirs), else "Downloads" in the
// home folder; absent unless the result is an absolute path. The folder need not exist.
std::optional<std::filesystem::path> downloads_dir();

// The value of XDG_DOWNLOAD_DIR in the text of a user-dirs.dirs file, with "$HOME" replaced
// by `home`; absent when the file does not set it or sets it to a relative path.
std::optional<std::filesystem::path> download_dir_from_user_dirs(std::string_view text,
                                                                 const std::optional<std::filesystem::path>& home);

}  // namespace marn::dirs

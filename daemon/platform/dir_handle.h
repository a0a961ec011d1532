#pragma once
// An open folder and the operations on names inside it. Working relative to the open
// descriptor means a check made on the folder still holds when the next call runs, even if
// its path is meanwhile replaced by a link or another folder.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/platform/io_error.h"
#include "daemon/platform/unique_fd.h"

namespace marn::fsx {

class DirHandle {
public:
  DirHandle() = default;

  // Opens a folder; the last component must not be a link (loop error otherwise).
  static IoResult<DirHandle> open(const std::filesystem::path& path);

  int fd() const { return fd_.get(); }
  explicit operator bool() const { return static_cast<bool>(fd_); }

  // The folder's own metadata.
  IoResult<struct stat> stat() const;

  // Metadata of a name inside, never following a link.
  IoResult<struct stat> lstat_at(std::string_view name) const;
  // A folder inside, never through a link.
  IoResult<DirHandle> open_dir(std::string_view name) const;
  // Creates one folder inside (mode 0777 before the umask); an existing one is already_exists.
  IoResult<> make_dir(std::string_view name) const;
  // Moves a name of this folder to `to_name` in `to`, only when nothing is there.
  IoResult<> rename_noreplace(std::string_view name, const DirHandle& to, std::string_view to_name) const;
  // Moves a name of this folder to `to_name` in `to`, replacing what is there.
  IoResult<> rename_replace(std::string_view name, const DirHandle& to, std::string_view to_name) const;
  // Deletes a file or link inside.
  IoResult<> unlink(std::string_view name) const;
  // Deletes an empty folder inside.
  IoResult<> rmdir(std::string_view name) const;
  // Deletes a name inside with everything below it; links are removed, never followed.
  IoResult<> remove_tree(std::string_view name) const;
  // The UTF-8 and non-UTF-8 names inside, "." and ".." left out, in the order listed.
  IoResult<std::vector<std::string>> names() const;
  // A regular file inside, opened to read or force its data; never through a link.
  IoResult<UniqueFd> open_file(std::string_view name) const;
  // Forces the folder's entries to disk.
  IoResult<> sync() const;
  // Forces everything written on the folder's file system to disk, data and entries alike.
  IoResult<> sync_filesystem() const;

private:
  explicit DirHandle(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

}  // namespace marn::fsx

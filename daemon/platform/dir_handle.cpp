/*
 * Runs file operations relative to an open folder descriptor instead of a full path. Names come in
 * as string views and are copied into strings, because the system calls need a terminating NUL.
 * Failures come back as values built from errno. remove_tree is put together from lstat_at,
 * open_dir, names, unlink and rmdir, so each step of a deletion acts on a folder that is already
 * open.
 */
#include "daemon/platform/dir_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace marn::fsx {
namespace {

// O_NOFOLLOW covers only the last component of a path; links in earlier components are still
// followed by open().
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Has to wrap the system call directly, since it reads errno and any call in between could change
// it.
IoResult<> check(int rc) {
  if (rc != 0) return last_error();
  return {};
}

// With RENAME_NOREPLACE the kernel checks and moves in one step, so a name created in the meantime
// is not overwritten; flags of 0 replace the target.
IoResult<> rename_at(int from, std::string_view name, int to, std::string_view to_name, unsigned flags) {
  const std::string a(name), b(to_name);
  return check(::renameat2(from, a.c_str(), to, b.c_str(), flags));
}

}  // namespace

IoResult<DirHandle> DirHandle::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), kDirFlags);
  if (fd < 0) return last_error();
  return DirHandle(fd);
}

IoResult<struct stat> DirHandle::stat() const {
  struct stat st {};
  if (::fstat(fd(), &st) != 0) return last_error();
  return st;
}

IoResult<struct stat> DirHandle::lstat_at(std::string_view name) const {
  struct stat st {};
  if (::fstatat(fd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  return st;
}

IoResult<DirHandle> DirHandle::open_dir(std::string_view name) const {
  int child = ::openat(fd(), std::string(name).c_str(), kDirFlags);
  if (child < 0) return last_error();
  return DirHandle(child);
}

IoResult<> DirHandle::make_dir(std::string_view name) const {
  return check(::mkdirat(fd(), std::string(name).c_str(), 0777));
}

IoResult<> DirHandle::rename_noreplace(std::string_view name, const DirHandle& to, std::string_view to_name) const {
  return rename_at(fd(), name, to.fd(), to_name, RENAME_NOREPLACE);
}

IoResult<> DirHandle::rename_replace(std::string_view name, const DirHandle& to, std::string_view to_name) const {
  return rename_at(fd(), name, to.fd(), to_name, 0);
}

IoResult<> DirHandle::unlink(std::string_view name) const {
  return check(::unlinkat(fd(), std::string(name).c_str(), 0));
}

IoResult<> DirHandle::rmdir(std::string_view name) const {
  return check(::unlinkat(fd(), std::string(name).c_str(), AT_REMOVEDIR));
}

IoResult<std::vector<std::string>> DirHandle::names() const {
  // The stream takes its own descriptor so this handle stays usable.
  int self = ::openat(fd(), ".", kDirFlags);
  if (self < 0) return last_error();
  // On success the stream owns the descriptor and closedir closes it. Only a failed fdopendir
  // leaves it to be closed by hand.
  DIR* dir = ::fdopendir(self);
  if (dir == nullptr) {
    // Read before close(), which may change errno.
    auto error = last_error();
    ::close(self);
    return error;
  }
  std::vector<std::string> out;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared again after each entry because storing the name may set it.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
    errno = 0;
  }
  auto error = errno;
  ::closedir(dir);
  if (error != 0) return errno_code(error);
  return out;
}

// Walks depth first. pending_rmdir holds one name fewer than the stack has levels: with the
// folders top, b and c open it holds b and c. When c is empty its level is popped first, and b's
// handle then removes the name c.
IoResult<> DirHandle::remove_tree(std::string_view name) const {
  auto st = lstat_at(name);
  if (!st) return st.error();
  if (!S_ISDIR(st->st_mode)) return unlink(name);
  // An explicit stack of open folders keeps deep trees off the call stack.
  struct Level {
    DirHandle dir;
    std::vector<std::string> names;
  };
  auto top = open_dir(name);
  if (!top) return top.error();
  auto listed = top->names();
  if (!listed) return listed.error();
  std::vector<Level> stack;
  stack.push_back({std::move(*top), std::move(*listed)});
  std::vector<std::string> pending_rmdir;  // names to remove in the parent once a level is empty
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.names.empty()) {
      stack.pop_back();
      // The top folder has no open parent on the stack, so its name is removed after the loop
      // through this handle.
      if (stack.empty()) break;
      if (auto r = stack.back().dir.rmdir(pending_rmdir.back()); !r) return r.error();
      pending_rmdir.pop_back();
      continue;
    }
    std::string child = std::move(level.names.back());
    level.names.pop_back();
    auto child_st = level.dir.lstat_at(child);
    if (!child_st) {
      // A name that has vanished since the listing counts as deleted.
      if (io_kind(child_st.error()) == IoKind::not_found) continue;
      return child_st.error();
    }
    if (!S_ISDIR(child_st->st_mode)) {
      if (auto r = level.dir.unlink(child); !r && io_kind(r.error()) != IoKind::not_found) return r.error();
      continue;
    }
    auto sub = level.dir.open_dir(child);
    if (!sub) return sub.error();
    auto sub_names = sub->names();
    if (!sub_names) return sub_names.error();
    pending_rmdir.push_back(child);
    // May move the stack's storage, so `level` must not be used after this. Each level keeps a
    // descriptor open until it is popped.
    stack.push_back({std::move(*sub), std::move(*sub_names)});
  }
  return rmdir(name);
}

IoResult<UniqueFd> DirHandle::open_file(std::string_view name) const {
  // O_NONBLOCK keeps the open from waiting when the name is a FIFO without a writer.
  int file = ::openat(fd(), std::string(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (file < 0) return last_error();
  return UniqueFd(file);
}

IoResult<> DirHandle::sync() const { return check(::fsync(fd())); }

IoResult<> DirHandle::sync_filesystem() const { return check(::syncfs(fd())); }

}  // namespace marn::fsx

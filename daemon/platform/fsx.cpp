/*
 * Replaces files atomically, opens and reads files under a size bound, creates folders, renames
 * without overwriting, and looks up free space and interface indexes. write_atomic locks its
 * target against other writers in this process, fills and flushes a temporary file beside it, then
 * renames it into place. The reading functions all start from open_bounded, which checks the
 * opened descriptor and not the path. Tests can plant one error per step, which the next pass
 * through that step consumes.
 */
#include "daemon/platform/fsx.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "daemon/platform/fsx_testing.h"

namespace marn::fsx {

namespace testing {
namespace {
// Zero cannot mean "nothing planted", because write_all takes a planted 0 as a write that accepts
// no bytes.
constexpr int kNone = INT_MIN;
// Indexed by the value of Step. Each slot is spelled out because a slot left to default would hold
// 0, which is a planted result; a new step needs a new slot here.
std::array<std::atomic<int>, 6> pending = {kNone, kNone, kNone, kNone, kNone, kNone};
}  // namespace

void fail_next(Step step, int error) { pending[static_cast<std::size_t>(step)] = error; }
void clear_failures() {
  for (auto& p : pending) p = kNone;
}

// The injected error of `step`, or kNone; consumes it.
static int take(Step step) { return pending[static_cast<std::size_t>(step)].exchange(kNone); }
}  // namespace testing

namespace {

using testing::Step;

// The system calls stop at the first NUL, so a path with one inside would silently act on a
// shorter name.
bool has_nul(const std::filesystem::path& p) { return p.native().find('\0') != std::string::npos; }

// One lock per target (folder inode and file name): the temporary name is per process, so
// two writers of one target in this process must not overlap.
class TargetLocks {
public:
  using Key = std::tuple<dev_t, ino_t, std::string>;

  struct Entry {
    // Shared by the writers of one target: the loop, the blocking pool's threads.
    std::mutex lock;
    // Counts the holder and the waiters, and is read and changed only under table_lock_.
    int users = 0;
  };

  // The user is counted under the table lock before waiting on the entry, so the entry cannot be
  // erased while a thread is blocked on it.
  Entry& acquire(const Key& key) {
    Entry* entry;
    {
      std::lock_guard guard(table_lock_);
      entry = &table_[key];
      ++entry->users;
    }
    // Taken after the table lock is dropped. Waiting with it held would stop the current holder
    // from getting through release(), and neither thread would go on.
    entry->lock.lock();
    return *entry;
  }

  // With one writer holding and one waiting, users is 2; the first release leaves 1 and keeps the
  // entry, the second reaches 0 and erases it. The mutex is unlocked first because erasing
  // destroys it, and this thread's own count keeps the entry alive until then.
  void release(const Key& key, Entry& entry) {
    entry.lock.unlock();
    std::lock_guard guard(table_lock_);
    if (--entry.users == 0) table_.erase(key);
  }

private:
  // Shared by every thread that writes a file: the loop, the blocking pool's threads.
  std::mutex table_lock_;
  std::map<Key, Entry> table_;  // nodes stay put while others are added or removed
};

TargetLocks& target_locks() {
  static TargetLocks locks;
  return locks;
}

class TargetGuard {
public:
  TargetGuard(TargetLocks::Key key) : key_(std::move(key)), entry_(target_locks().acquire(key_)) {}
  ~TargetGuard() { target_locks().release(key_, entry_); }
  TargetGuard(const TargetGuard&) = delete;
  TargetGuard& operator=(const TargetGuard&) = delete;

private:
  // Must stay declared before entry_: members are initialised in this order, and acquire() reads
  // key_.
  TargetLocks::Key key_;
  TargetLocks::Entry& entry_;
};

class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    // Lets write_atomic close the file early without the destructor closing the same number again,
    // which another thread may have been given by then.
    fd_ = -1;
  }

private:
  int fd_;
};

IoResult<> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The cap only splits very large buffers; the loop writes the remainder.
    std::size_t chunk = std::min<std::size_t>(bytes.size() - done, INT_MAX);
    ssize_t n;
    int injected = testing::take(Step::write);
    if (injected == 0) {
      n = 0;
    } else if (injected != testing::kNone) {
      errno = injected;
      n = -1;
    } else {
      n = ::write(fd, bytes.data() + done, chunk);
    }
    if (n < 0) {
      // A planted EINTR takes this path too, and the next round then does a real write because the
      // planted error is used up.
      if (errno == EINTR) continue;
      return last_error();
    }
    // Without this a write that accepts nothing would repeat forever.
    if (n == 0) return make_error_code(IoErrc::write_zero);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Reports a planted error the way fsync does, through errno and -1, so callers handle both alike.
int fsync_retrying(int fd, Step step) {
  int injected = testing::take(step);
  if (injected != testing::kNone) {
    errno = injected;
    return -1;
  }
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

// Works on the text alone and ignores repeated slashes: "/a/b//" gives folder "/a" and name "b",
// "/key" gives folder "/", and "key" gives an empty folder, which write_atomic reads as the
// current one.
IoResult<Target> split_target(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '/') --end;
  if (end == 0) return make_error_code(IoErrc::no_parent);  // empty, or a root
  std::size_t slash = text.rfind('/', end - 1);
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  Target out;
  out.name = text.substr(name_start, end - name_start);
  if (out.name == "." || out.name == "..") return make_error_code(IoErrc::no_file_name);
  if (slash != std::string::npos) {
    std::size_t folder_end = slash;
    while (folder_end > 0 && text[folder_end - 1] == '/') --folder_end;
    out.folder = folder_end == 0 ? "/" : text.substr(0, folder_end);
  }
  return out;
}

// A reader of the path sees the old content or the new content, never a part of it. Up to the
// rename a failure leaves the target untouched; after it the call reports success.
IoResult<> write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool private_file) {
  if (has_nul(path)) return make_error_code(IoErrc::nul_in_file_name);
  auto target = split_target(path);
  if (!target) return target.error();
  const Target& split = *target;
  std::string folder = split.folder.empty() ? "." : split.folder;

  // The folder descriptor gives the lock key and later flushes the rename to disk.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat dir_stat;
  if (dir.get() >= 0) {
    if (::fstat(dir.get(), &dir_stat) != 0) return last_error();
  } else if (errno == EACCES) {
    // A folder we may write but not list: no folder flush is possible.
    if (::stat(folder.c_str(), &dir_stat) != 0) return last_error();
  } else {
    return last_error();
  }
  // Device and inode identify the folder however the path is spelled, so "/data/key" and
  // "/data/./key" share one lock. Held until the function returns, since the temporary name is
  // shared as well.
  TargetGuard guard({dir_stat.st_dev, dir_stat.st_ino, split.name});

  std::string tmp = split.folder.empty() ? std::string() : split.folder;
  if (!tmp.empty() && tmp.back() != '/') tmp += '/';
  // The temporary sits in the target's folder because rename cannot cross file systems. For
  // "/data/key" in process 412 it is "/data/.key.tmp-412".
  tmp += "." + split.name + ".tmp-" + std::to_string(::getpid());
  // A leftover of an earlier process with the same id.
  ::unlink(tmp.c_str());

  // Takes the error by value, so the close and the unlink cannot change what is reported.
  auto fail = [&](std::error_code ec, Fd* file) -> IoResult<> {
    if (file) file->reset();
    ::unlink(tmp.c_str());
    return ec;
  };

  int injected = testing::take(Step::create);
  if (injected != testing::kNone) return errno_code(injected);
  // O_EXCL refuses a name that reappeared after the unlink, a link included. Setting the mode here
  // means a private file is never open to other users, not even briefly.
  Fd file(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_file ? 0600 : 0644));
  if (file.get() < 0) return last_error();
  if (auto written = write_all(file.get(), bytes); !written) return fail(written.error(), &file);
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // a file whose content is missing.
  if (fsync_retrying(file.get(), Step::flush) != 0) return fail(last_error(), &file);
  file.reset();

  injected = testing::take(Step::rename);
  if (injected != testing::kNone) return fail(errno_code(injected), nullptr);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(last_error(), nullptr);

  // The target already holds the new bytes: a failed flush here only makes them less
  // durable, and reporting it would make callers act as if the old content were still there.
  if (dir.get() >= 0) (void)fsync_retrying(dir.get(), Step::folder_flush);
  return {};
}

IoResult<> write_atomic(const std::filesystem::path& path, std::string_view bytes, bool private_file) {
  return write_atomic(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), private_file);
}

// The type and size are checked on the open descriptor, so swapping the path afterwards changes
// nothing. O_NONBLOCK lets a FIFO be opened and refused without waiting for a writer.
IoResult<UniqueFd> open_bounded(const std::filesystem::path& path, std::uint64_t max_bytes, Links links) {
  if (has_nul(path)) return make_error_code(IoErrc::nul_in_file_name);
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return last_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return errno_code(EISDIR);  // what reading it would have said
  if (!S_ISREG(st.st_mode)) return make_error_code(IoErrc::not_regular_file);
  // Holds for this moment only. The file can still grow, so read_file and read_lines count again
  // as they read.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return make_error_code(IoErrc::file_too_large);
  return fd;
}

IoResult<UniqueFd> open_appending(const std::filesystem::path& path, std::optional<unsigned> create_mode) {
  if (has_nul(path)) return make_error_code(IoErrc::nul_in_file_name);
  // Opening a FIFO that has no reader fails at once with O_NONBLOCK instead of waiting. O_APPEND
  // makes the kernel place each write at the current end of the file.
  const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create_mode ? O_CREAT : 0);
  UniqueFd fd(::open(path.c_str(), flags, create_mode.value_or(0)));
  if (!fd) return last_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return make_error_code(IoErrc::not_regular_file);
  return fd;
}

IoResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes, Links links) {
  auto fd = open_bounded(path, max_bytes, links);
  if (!fd) return fd.error();
  std::string out;
  // Room for the whole file at once: growing by doubling would copy a large file over and
  // hold up to twice its size meanwhile.
  if (struct stat st {}; ::fstat(fd->get(), &st) == 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) return out;
    // Checked before appending, so the result never goes past max_bytes.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return make_error_code(IoErrc::file_too_large);
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// max_bytes limits the whole file although only its start is read. A 100-byte file with head_bytes
// 512 gives 100 bytes.
IoResult<std::string> read_head(const std::filesystem::path& path, std::uint64_t max_bytes, std::size_t head_bytes) {
  auto fd = open_bounded(path, max_bytes, Links::refuse);
  if (!fd) return fd.error();
  std::string out(head_bytes, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd->get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// Calls `take` once per line, without its newline, or with nothing for a line past its bound. With
// a bound of 4, "ab", "abcdef" and "cd" arrive as "ab", nothing and "cd". The view points into a
// buffer that is reused, so `take` must copy what it wants to keep.
IoResult<> read_lines(const std::filesystem::path& path, std::uint64_t max_bytes,
                      const std::function<std::size_t(std::string_view start)>& bound,
                      const std::function<void(std::optional<std::string_view> line)>& take) {
  auto fd = open_bounded(path, max_bytes, Links::refuse);
  if (!fd) return fd.error();
  std::string line;
  bool passing_over = false;  // the line so far went past its bound
  std::uint64_t total = 0;
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd->get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Lines handed to `take` before this point are not taken back, so a caller must expect an
    // error after some lines have arrived.
    if (total > max_bytes) return make_error_code(IoErrc::file_too_large);
    std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    while (!piece.empty()) {
      const std::size_t end = piece.find('\n');
      if (!passing_over) {
        line.append(piece.substr(0, end));
        // `bound` sees the line as gathered so far and may choose the limit by how it starts. It
        // is asked after each append, so a line overshoots by at most one buffer before it is
        // dropped.
        if (line.size() > bound(line)) {
          passing_over = true;
          // Swapping with an empty string releases the memory, which clear() would keep.
          std::string().swap(line);
        }
      }
      if (end == std::string_view::npos) break;
      take(passing_over ? std::nullopt : std::optional<std::string_view>(line));
      line.clear();
      passing_over = false;
      piece.remove_prefix(end + 1);
    }
  }
  // Delivers a last line that has no newline; a file that ends in one gives no extra empty line.
  if (passing_over || !line.empty()) take(passing_over ? std::nullopt : std::optional<std::string_view>(line));
  return {};
}

// Returns true only when this call made the last folder. For "/a/b/c" with just "/a" present, the
// first mkdir says ENOENT, the recursion makes "/a/b", and the second mkdir makes "c".
IoResult<bool> create_dir_all(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.empty()) return errno_code(ENOENT);
  if (has_nul(path)) return make_error_code(IoErrc::nul_in_file_name);
  auto exists_as_dir = [&]() {
    struct stat st;
    // stat follows links, so a link to a folder counts as one.
    return ::stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  if (::mkdir(text.c_str(), 0777) == 0) return true;
  if (errno == EEXIST) return exists_as_dir() ? IoResult<bool>(false) : errno_code(EEXIST);
  if (errno != ENOENT) return last_error();

  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '/') --end;
  std::size_t slash = end ? text.rfind('/', end - 1) : std::string::npos;
  if (slash != std::string::npos && slash > 0) {
    if (auto parents = create_dir_all(text.substr(0, slash)); !parents) return parents.error();
  } else if (slash == std::string::npos) {
    return errno_code(ENOENT);  // a relative single level whose mkdir said ENOENT
  }
  if (::mkdir(text.c_str(), 0777) == 0) return true;
  // Another process may have made the folder since the first try. That is success, but false,
  // because it was not made here.
  if (errno == EEXIST && exists_as_dir()) return false;
  return last_error();
}

IoResult<> create_private_dir(const std::filesystem::path& path) {
  if (auto made = create_dir_all(path); !made) return made.error();
  // Applies to a folder that already existed too, whose mode is changed.
  if (::chmod(path.c_str(), 0700) != 0) return last_error();
  return {};
}

namespace {

// Fallback where the volume cannot rename exclusively. A hard link fails atomically when
// the name is taken, so nothing created in between is ever overwritten.
IoResult<> rename_by_link(const std::string& from, const std::string& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) {
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
      if (::unlink(from.c_str()) == 0) return {};
      auto ec = last_error();
      ::unlink(to.c_str());
      return ec;
    }
    if (errno == EEXIST) return make_error_code(IoErrc::already_exists);
    // These two errors mean that links are not possible here; other errors are final.
    if (errno != EPERM && errno != EOPNOTSUPP) return last_error();
    // No hard links here: claim the name with an empty placeholder, then replace it.
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? make_error_code(IoErrc::already_exists) : last_error();
    ::close(fd);
  } else {
    // A folder replaces an empty folder atomically: claim the name with one.
    if (::mkdir(to.c_str(), 0700) != 0) return errno == EEXIST ? make_error_code(IoErrc::already_exists) : last_error();
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  auto ec = last_error();
  // Takes the placeholder away again so the name is free. rmdir removes only an empty folder, so
  // content that arrived meanwhile stays.
  if (S_ISDIR(st.st_mode))
    ::rmdir(to.c_str());
  else
    ::unlink(to.c_str());
  return ec;
}

}  // namespace

IoResult<> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (has_nul(from) || has_nul(to)) return make_error_code(IoErrc::nul_in_data);
  int rc;
  int injected = testing::take(Step::exclusive_rename);
  if (injected != testing::kNone) {
    errno = injected;
    rc = -1;
  } else {
    rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  }
  if (rc == 0) return {};
  // Errors that a file system without exclusive renames gives. Others, such as EEXIST for a taken
  // name, go to the caller.
  if (errno == EINVAL || errno == EOPNOTSUPP) return rename_by_link(from.native(), to.native());
  return last_error();
}

std::uint64_t available_bytes(std::uint64_t blocks, std::uint64_t block_size) {
  std::uint64_t product;
  // Caps the result instead of wrapping: 2^60 blocks of 4096 bytes would be 2^72, and wrapped to
  // 64 bits that is 0, a full disk.
  if (__builtin_mul_overflow(blocks, block_size, &product)) return UINT64_MAX;
  return product;
}

IoResult<std::uint64_t> free_space(const std::filesystem::path& path) {
  if (has_nul(path)) return make_error_code(IoErrc::nul_in_data);
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return last_error();
  // f_bavail leaves out blocks reserved for the superuser, and it counts in units of f_frsize, not
  // f_bsize.
  return available_bytes(st.f_bavail, st.f_frsize);
}

std::optional<std::uint32_t> interface_index(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(name);
  unsigned index = ::if_nametoindex(text.c_str());
  // if_nametoindex returns 0 for an unknown name, and no interface has that index.
  if (index == 0) return std::nullopt;
  return index;
}

}  // namespace marn::fsx

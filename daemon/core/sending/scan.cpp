/*
 * Walks the chosen paths and builds a flat list of entries with a source path and file identity
 * beside each. Every top-level path is checked, given a name unique within the transfer, and then
 * added as a file or walked as a folder. Problems with a chosen path itself mostly end the scan
 * with an error, while unsuitable things found inside a folder are counted as skipped. The scan
 * can also run on a pool thread, with its result handed over through a one-shot.
 */
#include "daemon/core/sending/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <unordered_set>

#include <boost/asio/post.hpp>

#include "daemon/base/utf8.h"
#include "daemon/common/ids.h"
#include "daemon/core/intake/paths.h"

namespace marn::sending {
namespace {

using wire::Entry;
using wire::EntryKind;

// The last name of a path, ignoring repeated "/" and "." components; none for "/" and
// for a path ending in "..".
std::optional<std::string_view> last_name(std::string_view path) {
  // "/a/b/./" gives "b" and "/a/../b" gives "b", but "/a/.." gives none, since the name it leads
  // to is not in the text.
  std::optional<std::string_view> last;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") last = part;
    pos = slash + 1;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

std::optional<intake::PathError> bad_name(std::string_view name) {
  auto checked = intake::paths::validate_component(name, /*portable=*/false);
  if (checked) return std::nullopt;
  return checked.error();
}

MarnError fail(ErrorCode code, std::string message) { return MarnError::make(code, std::move(message)); }

Result<void> push(Scan& scan, Entry entry, std::optional<std::string> source,
                  std::optional<SourceIdentity> identity = std::nullopt) {
  // Tested before the path length, so once the list is full even an entry that would be skipped
  // ends the scan.
  if (scan.entries.size() >= wire::manifest::kMaxEntries)
    return fail(ErrorCode::invalid_request,
                "more than " + std::to_string(wire::manifest::kMaxEntries) + " items in one transfer");
  // Skipping counts as success. When a folder is skipped here, walk still lists it, and its
  // contents, having longer paths still, are skipped one by one.
  if (entry.path.size() > intake::paths::kMaxPathBytes) {
    ++scan.skipped;
    return {};
  }
  scan.total_bytes += entry.size;
  if (entry.kind == EntryKind::file) ++scan.file_count;
  // The three lists grow together, so one index names the same entry in each; stamp_at depends on
  // this.
  scan.entries.push_back(std::move(entry));
  scan.sources.push_back(std::move(source));
  scan.identities.push_back(identity);
  return {};
}

Result<void> push_file(Scan& scan, std::string relative, std::string source, const struct stat& st) {
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Fails the whole scan rather than skipping the file, also for a file deep inside a folder.
  if (size > wire::manifest::kMaxFileSize)
    return fail(ErrorCode::invalid_request, relative + " is larger than this version can send");
  Entry entry{std::move(relative), EntryKind::file, size, mtime_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
  return push(scan, std::move(entry), std::move(source),
              SourceIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
}

// A folder waiting to be listed. The depth counts the components of its relative path, so a
// top-level folder has 1.
struct Pending {
  std::string source;
  std::string relative;
  std::size_t depth;
};

// Owns an open folder. After fdopendir succeeds the stream owns the descriptor and closedir closes
// both; only when it fails is the descriptor closed by hand. fd must stay declared before dir,
// because the initializer of dir reads it.
struct Dir {
  explicit Dir(const std::string& path)
      : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), dir(fd >= 0 ? ::fdopendir(fd) : nullptr) {
    if (!dir && fd >= 0) ::close(fd);
  }
  ~Dir() {
    if (dir) ::closedir(dir);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;

  int fd;
  DIR* dir;
};

// The names of a folder in byte order; none when it cannot be listed.
std::optional<std::vector<std::string>> list(Dir& d) {
  if (!d.dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* rec = ::readdir(d.dir)) {
    std::string_view name = rec->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // char_traits<char> compares as unsigned bytes, a prefix first.
  std::sort(names.begin(), names.end());
  return names;
}

// Goes depth first with an explicit stack instead of recursion. A folder's entry comes first, then
// its files, then its subfolders with their contents: for "a" holding "b/" and the file "c", the
// order is a, a/c, a/b.
Result<void> walk(Scan& scan, std::string source, std::string top_name) {
  std::vector<Pending> stack;
  stack.push_back({std::move(source), std::move(top_name), 1});
  std::vector<Pending> folders;
  while (!stack.empty()) {
    Pending folder = std::move(stack.back());
    stack.pop_back();
    // Added before the folder is opened, so one that cannot be listed is still sent as an empty
    // folder and also counted as skipped.
    if (auto pushed = push(scan, Entry{folder.relative, EntryKind::dir, 0, std::nullopt}, std::nullopt); !pushed)
      return pushed;

    Dir d(folder.source);
    auto names = list(d);
    if (!names) {
      ++scan.skipped;
      continue;
    }
    folders.clear();
    for (std::string& name : *names) {
      // A folder at depth 63 is still read, giving children of 64 components. One at depth 64 is
      // kept as an entry, but each of its children is counted as skipped.
      if (!utf8::is_valid(name) || folder.depth > kMaxListedDepth || bad_name(name)) {
        ++scan.skipped;
        continue;
      }
      struct stat st;
      // Looks the name up relative to the open folder and does not follow a link, which is then
      // neither a regular file nor a folder and ends in the skipped branch.
      if (::fstatat(d.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ++scan.skipped;
        continue;
      }
      std::string relative = folder.relative + "/" + name;
      std::string child = folder.source + "/" + name;
      if (S_ISREG(st.st_mode)) {
        if (auto pushed = push_file(scan, std::move(relative), std::move(child), st); !pushed) return pushed;
      } else if (S_ISDIR(st.st_mode)) {
        folders.push_back({std::move(child), std::move(relative), folder.depth + 1});
      } else {
        ++scan.skipped;
      }
    }
    // Pushed in reverse because the stack gives back the last one first: "x" and "y" go on as y,
    // x, so "x" and everything under it comes out before "y".
    std::move(folders.rbegin(), folders.rend(), std::back_inserter(stack));
  }
  return {};
}

}  // namespace

std::optional<FileStamp> stamp_at(const Scan& scan, std::size_t index) {
  if (index >= scan.entries.size() || index >= scan.identities.size()) return std::nullopt;
  const wire::Entry& entry = scan.entries[index];
  const std::optional<SourceIdentity>& file = scan.identities[index];
  if (entry.kind != wire::EntryKind::file || !file || !entry.mtime_ms) return std::nullopt;
  return FileStamp{*file, entry.size, *entry.mtime_ms};
}

std::optional<std::int64_t> mtime_ms(std::int64_t seconds, std::int64_t nanoseconds) {
  if (nanoseconds < 0 || nanoseconds >= 1'000'000'000) return std::nullopt;
  // Truncated toward the epoch: before it, a part of a millisecond rounds up to zero.
  const std::int64_t part = seconds >= 0 ? nanoseconds / 1'000'000 : (nanoseconds + 999'999) / 1'000'000;
  std::int64_t ms = 0;
  // The builtins report overflow instead of wrapping. Just before the epoch, -1 s with 999,500,000
  // ns has a part of 1,000, and -1,000 + 1,000 gives 0.
  if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &ms) || __builtin_add_overflow(ms, part, &ms))
    return std::nullopt;
  return ms;
}

Result<Scan> scan(std::span<const std::string> paths) {
  Scan scan;
  std::unordered_set<std::string> taken;
  for (const std::string& path : paths) {
    if (path.empty() || path.front() != '/') return fail(ErrorCode::invalid_request, "not an absolute path: " + path);
    struct stat st;
    // Examines a link itself rather than its target, so a chosen link is counted as skipped below.
    if (::lstat(path.c_str(), &st) != 0) {
      MarnError e = MarnError::io_errno(path, errno);
      e.code = ErrorCode::not_found;
      e.path = path;
      return e;
    }
    auto name = last_name(path);
    if (!name || !utf8::is_valid(*name)) return fail(ErrorCode::unsafe_path, path + " has no sendable name");
    // Unlike in walk, a bad name here is an error, since the user picked this item directly.
    if (auto bad = bad_name(*name))
      return fail(ErrorCode::unsafe_path,
                  std::string(*name) + " cannot be sent: " + std::string(intake::path_error_text(*bad)));

    std::string top(*name);
    // Compared in lower case: after "A.txt", a chosen "a.txt" counts as taken and tries
    // alternatives from 2 upward until one is free. The lower-case form only guards uniqueness;
    // the entry keeps its own spelling.
    if (!taken.insert(lower_unicode(top)).second) {
      for (std::uint32_t n = 2;; ++n) {
        std::string alt = intake::paths::alternative_name(*name, n);
        if (taken.insert(lower_unicode(alt)).second) {
          top = std::move(alt);
          break;
        }
      }
    }

    if (S_ISREG(st.st_mode)) {
      if (auto pushed = push_file(scan, std::move(top), path, st); !pushed) return std::move(pushed).error();
    } else if (S_ISDIR(st.st_mode)) {
      if (auto walked = walk(scan, path, std::move(top)); !walked) return std::move(walked).error();
    } else {
      ++scan.skipped;
    }
  }
  // Reached when every chosen path was skipped, or when no paths were given.
  if (scan.entries.empty())
    return fail(ErrorCode::invalid_request, "there is nothing to send (links and special files are not sent)");
  return scan;
}

ScanAhead::ScanAhead(boost::asio::thread_pool& pool, std::vector<std::string> paths) {
  boost::asio::post(pool, [paths = std::move(paths), done = done_]() mutable {
    std::shared_ptr<Result<Scan>> out;
    try {
      out = std::make_shared<Result<Scan>>(scan(paths));
    } catch (const std::exception& e) {
      // Turned into a result here so that the waiter gets an error and the exception does not
      // leave the pool's task.
      out = std::make_shared<Result<Scan>>(MarnError::make(ErrorCode::internal, e.what()));
    }
    done.set(std::move(out));
  });
}

boost::asio::awaitable<Result<Scan>> ScanAhead::take() const {
  const std::optional<std::shared_ptr<Result<Scan>>> done = co_await done_.wait();
  if (!done || !*done) co_return MarnError::make(ErrorCode::internal, "the scan ended without a result");
  // Moves the scan out of the object the one-shot shares, so a second take would find it already
  // emptied.
  co_return std::move(**done);
}

}  // namespace marn::sending

/*
 * Opens a source file, checks that it is still the expected one, and reads it at absolute offsets.
 * The checks look at the open descriptor and not at the path, so they concern the very file that
 * is read later, even if the path is replaced in between. A SourceFile owns its descriptor from
 * open until it is moved from or destroyed. The error builders share one helper, which puts the
 * name both in the text and in the path field.
 */
#include "daemon/core/sending/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

#include "daemon/core/sending/scan.h"

namespace marn::sending {

Result<SourceFile> SourceFile::open(const std::string& path, std::uint64_t size,
                                    const std::optional<SourceIdentity>& seen) {
  const auto changed = [&path] { return not_as_chosen(path); };
  // A link put in its place would send the link's target; a pipe would block the read for good.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // With O_NOFOLLOW a link as the last part of the path fails with ELOOP, which counts as a
  // changed source and not as an I/O error.
  if (fd < 0) return errno == ELOOP ? changed() : MarnError::io_errno(path, errno);
  // From here the object owns the descriptor, so every early return below closes it.
  SourceFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return MarnError::io_errno(path, errno);
  // Without blocking, a pipe opens at once, and a directory opens for reading too; both are turned
  // away here. Without an identity in seen, any regular file passes.
  if (!S_ISREG(st.st_mode) ||
      (seen && *seen != SourceIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}))
    return changed();
  // Only a shorter file is refused. For an expected size of 80, a file of 100 bytes opens and one
  // of 79 does not.
  if (static_cast<std::uint64_t>(st.st_size) < size) return became_shorter(path);
  return file;
}

namespace {

// An error about the file at `path`, which it names and carries.
MarnError named_error(ErrorCode code, const std::string& path, std::string_view what) {
  // The texts passed in begin with a space, since nothing is put between them and the path.
  MarnError e = MarnError::make(code, path + std::string(what));
  e.path = path;
  return e;
}

}  // namespace

MarnError became_shorter(const std::string& path) {
  return named_error(ErrorCode::source_changed, path, " became shorter while it was read");
}

MarnError not_as_chosen(const std::string& path) {
  return named_error(ErrorCode::source_changed, path, " is not the file that was chosen any more");
}

MarnError modified_after_queued(const std::string& entry_path) {
  return named_error(ErrorCode::source_changed, entry_path, " was modified after it was queued");
}

MarnError gone_after_queued(const std::string& entry_path) {
  return named_error(ErrorCode::source_missing, entry_path, " was deleted, moved or renamed after it was queued");
}

MarnError added_after_queued(const std::string& entry_path) {
  return named_error(ErrorCode::source_changed, entry_path, " was added after the folder was queued");
}

MarnError changed_after_queued(const std::string& entry_path) {
  return named_error(ErrorCode::source_changed, entry_path, " changed after it was queued");
}

std::int64_t wall_ms_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

// The source is left with -1, which the destructor and the assignment pass over, so a descriptor
// is closed only once.
SourceFile::SourceFile(SourceFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
  // Without this test, assigning an object to itself would close the descriptor it goes on using.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

SourceFile::~SourceFile() {
  if (fd_ >= 0) ::close(fd_);
}

SourceFile::ReadResult SourceFile::read_at(std::span<std::uint8_t> into, std::uint64_t offset) const {
  std::size_t done = 0;
  while (done < into.size()) {
    // Each round asks for what is still missing: if 10 bytes are wanted at offset 100 and 4
    // arrive, the next call asks for 6 at 104.
    ssize_t n = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return {Read::failed, std::error_code(errno, std::system_category())};
    }
    // Zero means the end of the file, as the length asked for is never zero here. What was read
    // before it stays in the buffer, but its length is not reported.
    if (n == 0) return {Read::ended_early, {}};
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::optional<FileStamp> SourceFile::stamp() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  // A modification time that mtime_ms gives no value for yields no stamp at all, rather than one
  // with a made-up time.
  const std::optional<std::int64_t> mtime = mtime_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (!mtime) return std::nullopt;
  return FileStamp{{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                   static_cast<std::uint64_t>(st.st_size),
                   *mtime};
}

void SourceFile::expect_sequential() const {
  // Only advice: a refusal changes nothing but the read-ahead.
  (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace marn::sending

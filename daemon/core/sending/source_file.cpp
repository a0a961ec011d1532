#include "daemon/core/sending/source_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace marn::transfer {

Result<SourceFile> SourceFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MarnError::io_errno(path, errno);
  return SourceFile(fd);
}

SourceFile::SourceFile(SourceFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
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
    ssize_t n = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return {Read::failed, std::error_code(errno, std::system_category())};
    }
    if (n == 0) return {Read::ended_early, {}};
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void SourceFile::expect_sequential() const {
  // Only advice: a refusal changes nothing but the read-ahead.
  (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace marn::transfer

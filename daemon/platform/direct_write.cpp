/*
 * Writes file chunks with O_DIRECT where the file system reports a fitting alignment, and through
 * the page cache otherwise. start_direct_writes switches the descriptor first; write_direct then
 * pads each chunk from the spare zeroed room of an AlignedBytes.
 */
#include "daemon/platform/direct_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "daemon/platform/io_error.h"

namespace marn::fsx {

namespace {

// Rounds up to whole blocks: 1 gives 4096, 4096 stays, 4097 gives 8192.
std::size_t rounded(std::size_t n) { return (n + kDirectAlign - 1) / kDirectAlign * kDirectAlign; }

bool set_direct(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

}  // namespace

AlignedBytes::AlignedBytes(std::size_t size)
    : bytes_(static_cast<std::uint8_t*>(::operator new[](rounded(size), std::align_val_t(kDirectAlign)))), size_(size) {
  // The padding goes to the disk before the file is cut back: no stale heap bytes there.
  std::memset(bytes_.get(), 0, rounded(size));
}

std::size_t AlignedBytes::capacity() const { return rounded(size_); }

void AlignedBytes::Free::operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t(kDirectAlign)); }

std::error_code pwrite_fully(int fd, std::span<const std::uint8_t> bytes, std::uint64_t at) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

bool start_direct_writes(int fd) {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) != 0 || (info.stx_mask & STATX_DIOALIGN) == 0) return false;
  const std::uint32_t memory = info.stx_dio_mem_align;
  const std::uint32_t offset = info.stx_dio_offset_align;
  // Both alignments must divide 4096: 512 passes, 8192 leaves the descriptor buffered.
  if (memory == 0 || offset == 0 || kDirectAlign % memory != 0 || kDirectAlign % offset != 0) return false;
  return set_direct(fd, true);
}

std::error_code write_direct(int fd, const AlignedBytes& buffer, std::size_t n, std::uint64_t at) {
  const std::size_t padded = rounded(n);
  std::error_code e = pwrite_fully(fd, {buffer.data(), padded}, at);
  // The retry starts over at `at` without padding, and the flag stays off for later calls.
  if (e == std::errc::invalid_argument && set_direct(fd, false)) e = pwrite_fully(fd, {buffer.data(), n}, at);
  if (e) return e;
  // Only the file's last chunk may be short, because the cut drops whatever follows: 5000 bytes at
  // 8192 are written as 8192, then cut at 13192.
  if (padded != n && ::ftruncate(fd, static_cast<off_t>(at + n)) != 0) return last_error();
  return {};
}

}  // namespace marn::fsx

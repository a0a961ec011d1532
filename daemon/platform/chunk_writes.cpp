/*
 * Makes zeroed, page-aligned buffers and writes byte spans at a given file offset until nothing is
 * left.
 */
#include "daemon/platform/chunk_writes.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "daemon/platform/io_error.h"

namespace marn::fsx {

AlignedBytes::AlignedBytes(std::size_t size)
    : bytes_(static_cast<std::uint8_t*>(::operator new[](size, std::align_val_t(kBufferAlign)))), size_(size) {
  std::memset(bytes_.get(), 0, size);
}

void AlignedBytes::Free::operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t(kBufferAlign)); }

std::error_code pwrite_fully(int fd, std::span<const std::uint8_t> bytes, std::uint64_t at) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // After a short write both ends move together: 6000 of 10000 bytes taken at offset 4096 leaves
    // 4000 to write at 10096.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace marn::fsx

#pragma once
// Writing a large received file past the page cache: the bytes go from the caller's buffer to
// the device, with no copy into cached pages that a later flush must write out anyway.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <system_error>

namespace marn::fsx {

// The alignment every buffer of this file is made with; a file system that asks for more
// is written through the page cache.
inline constexpr std::size_t kDirectAlign = 4096;

// Bytes aligned for a direct write, their count rounded up to kDirectAlign.
class AlignedBytes {
public:
  AlignedBytes() = default;
  explicit AlignedBytes(std::size_t size);

  std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  // Room for the padding that a direct write of a short tail adds.
  std::size_t capacity() const;
  std::span<std::uint8_t> first(std::size_t n) const { return {bytes_.get(), n}; }

private:
  struct Free {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t[], Free> bytes_;
  std::size_t size_ = 0;
};

// Writes all of `bytes` at `at`, again after a short or interrupted write.
std::error_code pwrite_fully(int fd, std::span<const std::uint8_t> bytes, std::uint64_t at);

// Switches `fd` to direct writes where its file system takes them with buffers, offsets and
// lengths aligned to kDirectAlign; false when it stays buffered.
bool start_direct_writes(int fd);

// Writes `n` bytes of `buffer` at `at` (a multiple of kDirectAlign) on a descriptor that
// start_direct_writes switched. A short tail is written padded and the file cut back to its
// end. A file system that refuses the write after all takes it, and the rest, buffered.
std::error_code write_direct(int fd, const AlignedBytes& buffer, std::size_t n, std::uint64_t at);

}  // namespace marn::fsx

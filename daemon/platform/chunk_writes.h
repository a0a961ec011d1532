#pragma once
// Writing a received file's bytes: page-aligned buffers for its chunks, and a positioned
// write that ends only once every byte is written.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <system_error>

namespace marn::fsx {

inline constexpr std::size_t kBufferAlign = 4096;

// Bytes aligned to a page, zeroed as they are made.
class AlignedBytes {
public:
  AlignedBytes() = default;
  explicit AlignedBytes(std::size_t size);

  std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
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

}  // namespace marn::fsx

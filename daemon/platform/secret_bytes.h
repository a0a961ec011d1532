#pragma once
// Bytes of a secret (key material): every buffer that held them is zeroed before release.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace marn {

class SecretBytes {
public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);  // zero-filled
  explicit SecretBytes(std::span<const std::uint8_t> bytes);
  SecretBytes(const SecretBytes& other);
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }
  std::span<std::uint8_t> span() { return {data_.get(), size_}; }

  // Grows by `bytes`; the old buffer is zeroed.
  void append(std::span<const std::uint8_t> bytes);

  // Content comparison in constant time for equal sizes.
  bool operator==(const SecretBytes& other) const;

private:
  void wipe();

  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// Zeroes memory in a way the compiler cannot drop.
void secure_zero(void* data, std::size_t size);

}  // namespace marn

/*
 * Holds bytes in one owned heap buffer that is zeroed before it is freed. Copy assignment and
 * append build a second buffer and move it in, so the old one is released through wipe(). The
 * pointer is null exactly when the size is 0.
 */
#include "daemon/platform/secret_bytes.h"

#include <string.h>

#include <algorithm>

#include "daemon/base/constant_time.h"

namespace marn {

void secure_zero(void* data, std::size_t size) {
  if (data && size) ::explicit_bzero(data, size);
}

SecretBytes::SecretBytes(std::size_t size) : data_(size ? new std::uint8_t[size]() : nullptr), size_(size) {}

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : SecretBytes(bytes.size()) {
  std::copy(bytes.begin(), bytes.end(), data_.get());
}

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.span()) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    SecretBytes copy(other);
    *this = std::move(copy);
  }
  return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) {
  // Moving nulls only the pointer; a size left behind would make span() cover memory that is gone.
  other.size_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // Must come before the pointer is taken over, since that assignment would free the old buffer
    // unzeroed.
    wipe();
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe() {
  secure_zero(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

void SecretBytes::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  // The old buffer lives until the move below, so `bytes` may be a part of this object's own
  // content.
  SecretBytes grown(size_ + bytes.size());
  std::copy(span().begin(), span().end(), grown.data());
  std::copy(bytes.begin(), bytes.end(), grown.data() + size_);
  *this = std::move(grown);
}

bool SecretBytes::operator==(const SecretBytes& other) const {
  return equal_constant_time(span(), other.span());
}

}  // namespace marn

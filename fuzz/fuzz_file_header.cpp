// Any 72 bytes either decode or fail with "not a file stream"; what decodes encodes back to
// the same bytes, and the geometry check never trips on the values a header can carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "daemon/core/wire/file_header.h"
#include "daemon/core/wire/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using marn::wire::FileHeader;
  using marn::wire::kFileHeaderSize;
  if (size < kFileHeaderSize) return -1;
  std::span<const std::uint8_t, kFileHeaderSize> bytes(data, kFileHeaderSize);
  auto header = FileHeader::decode(bytes);
  if (!header.ok()) {
    if (header.error().message != marn::wire::kNotAFileStream) std::abort();
    return 0;
  }
  auto again = header->encode();
  if (std::memcmp(again.data(), data, kFileHeaderSize) != 0) std::abort();
  (void)marn::wire::manifest::validate_geometry(header->size, header->chunk_size, header->chunk_count);
  (void)marn::wire::resume_offset(header->size, header->chunk_size, header->chunk_count);
  return 0;
}

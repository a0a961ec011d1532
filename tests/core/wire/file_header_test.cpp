/*
 * Fixes the binary header of a file stream: its byte layout, the refusal of a wrong magic, and the
 * offset at which a resumed file continues. One sample header serves the layout, round-trip and
 * magic tests. The layout is compared with a written-out text, because a round trip alone would
 * miss a mistake that encode() and decode() share.
 */
#include "daemon/core/wire/file_header.h"

#include <gtest/gtest.h>

#include <string>

namespace marn::wire {
namespace {

// Neighbouring bytes of the id, the index and the root differ, so a swapped or shifted byte
// changes the encoding. The count fits the size: 1,048,576 / 65,536 = 16.
FileHeader sample_header() {
  FileHeader h;
  for (std::size_t i = 0; i < h.transfer_id.size(); ++i) h.transfer_id[i] = static_cast<std::uint8_t>(0xa0 + i);
  h.file_index = 0x01020304;
  h.size = 1'048'576;
  h.chunk_size = 65'536;
  h.chunk_count = 16;
  for (std::size_t i = 0; i < h.file_root.size(); ++i) h.file_root[i] = static_cast<std::uint8_t>(i);
  return h;
}

std::string hex_of(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    // The high half comes first: 0xa0 gives "a0".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(FileHeader, EncodesTheGoldenLayout) {
  auto bytes = sample_header().encode();
  // The fields follow each other without padding: 4 + 16 + 4 + 8 + 4 + 4 + 32 = 72 bytes.
  EXPECT_EQ(hex_of(bytes),
            "4d4d4631"                          // "MMF1"
            "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"  // transfer id
            "01020304"                          // file index
            "0000000000100000"                  // size 1,048,576, big-endian
            "00010000"                          // chunk size 65,536
            "00000010"                          // chunk count 16
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}

TEST(FileHeader, DecodesWhatItEncodes) {
  auto h = sample_header();
  auto bytes = h.encode();
  auto back = FileHeader::decode(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, h);
}

TEST(FileHeader, DecodesAnyFieldValuesOnceTheMagicIsRight) {
  FileHeader h;
  h.transfer_id.fill(0xff);
  h.file_index = UINT32_MAX;
  h.size = UINT64_MAX;
  h.chunk_size = 0;  // refused later by the geometry check, not here
  h.chunk_count = UINT32_MAX;
  h.file_root.fill(0xee);
  auto back = FileHeader::decode(h.encode());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, h);
}

TEST(FileHeader, RefusesAnotherMagic) {
  for (const char* magic : {"MMF2", "mmf1", "MMF\0", "\0\0\0\0", "FMM1"}) {
    auto bytes = sample_header().encode();
    // Copies four bytes whatever they are, so the magics with zero bytes are tested in full and
    // not cut at the first zero.
    std::copy(magic, magic + 4, bytes.begin());
    auto r = FileHeader::decode(bytes);
    ASSERT_FALSE(r.ok()) << magic;
    EXPECT_EQ(r.error().code, ErrorCode::protocol);
    EXPECT_EQ(r.error().message, "not a file stream");
    EXPECT_FALSE(r.error().path.has_value());
  }
}

TEST(FileHeader, ResumeOffsetStopsAtTheEndOfTheFile) {
  // 3,000,000 bytes in chunks of 1 MiB: resuming at chunk 2 sends the last 902,848 bytes.
  EXPECT_EQ(resume_offset(3'000'000, 1'048'576, 2), 2'097'152u);
  EXPECT_EQ(3'000'000 - resume_offset(3'000'000, 1'048'576, 2), 902'848u);
  // Three chunks would end at 3,145,728, past the file, so the offset is the file size.
  EXPECT_EQ(resume_offset(3'000'000, 1'048'576, 3), 3'000'000u);
  EXPECT_EQ(resume_offset(0, 65'536, 0), 0u);
  // The product needs 64 bits; computed in 32 it would wrap.
  EXPECT_EQ(resume_offset(UINT64_MAX, UINT32_MAX, UINT32_MAX), std::uint64_t{UINT32_MAX} * UINT32_MAX);
}

}  // namespace
}  // namespace marn::wire

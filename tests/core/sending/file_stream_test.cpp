/*
 * Checks the calculations behind one outgoing file without disk or network: the chunk size for a
 * length, the header, the cutting of the chunk list into writes, and the byte offset of a resume
 * point. Expected values come from small tables or from the wire::manifest helpers, which ties
 * this layer to the geometry of the wire format.
 */
#include "daemon/core/sending/file_stream.h"

#include <gtest/gtest.h>

#include <cstring>

namespace marn::sending {
namespace {

constexpr std::uint64_t kOneMiB = 1u << 20;
constexpr std::uint64_t kOneGiB = kOneMiB << 10;
constexpr std::uint64_t kTiB = kOneGiB << 10;

// The chunk doubles once one more byte would need chunk 1,048,577: 1 TiB / 1 MiB is exactly
// 1,048,576, so 1 TiB + 1 moves to 2 MiB.
TEST(ChunkSize, SmallestSizeKeepingAMillionChunks) {
  struct Case {
    std::uint64_t size;
    std::uint32_t chunk;
  };
  const Case cases[] = {
      {0, kOneMiB},
      {1, kOneMiB},
      {3 * kOneGiB, kOneMiB},
      {kTiB, kOneMiB},
      {kTiB + 1, 2 * kOneMiB},
      {2 * kTiB, 2 * kOneMiB},
      {8 * kTiB + 1, 16 * kOneMiB},
      {16 * kTiB, 16 * kOneMiB},
  };
  for (const auto& c : cases) {
    auto chunk = chunk_size_for(c.size);
    ASSERT_TRUE(chunk) << c.size;
    EXPECT_EQ(*chunk, c.chunk) << c.size;
    EXPECT_LE(wire::manifest::chunk_count_for(c.size, *chunk), wire::manifest::kMaxChunkCount);
  }
  EXPECT_EQ(wire::manifest::chunk_count_for(16 * kTiB, 16 * kOneMiB), 1'048'576u);

  auto too_large = chunk_size_for(16 * kTiB + 1);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().code, ErrorCode::internal);
  EXPECT_EQ(too_large.error().message, "file too large");
}

// Each hash starts with its own index and is zero after that, so a lost or swapped hash changes
// the joined bytes.
std::vector<ChunkHash> numbered_hashes(std::size_t n) {
  std::vector<ChunkHash> out(n);
  for (std::size_t i = 0; i < n; ++i) std::memcpy(out[i].data(), &i, sizeof i);
  return out;
}

TEST(FileStream, HeaderCarriesGeometryAndRoot) {
  TransferId id{};
  id[0] = 0xab;
  const auto hashes = numbered_hashes(3);
  // The single byte past 2 MiB needs a third chunk, which is why three hashes go in.
  const auto h = file_header(id, 7, 2 * kOneMiB + 1, kOneMiB, hashes);
  EXPECT_EQ(h.transfer_id, id);
  EXPECT_EQ(h.file_index, 7u);
  EXPECT_EQ(h.size, 2 * kOneMiB + 1);
  EXPECT_EQ(h.chunk_size, kOneMiB);
  EXPECT_EQ(h.chunk_count, 3u);
  EXPECT_EQ(h.file_root, wire::manifest::file_root(2 * kOneMiB + 1, kOneMiB, hashes));
  // what goes out is what a receiver reads back
  const auto bytes = h.encode();
  auto back = wire::FileHeader::decode(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, h);
}

TEST(FileStream, ChunkListGoesOutInWritesOfAtMost4096Hashes) {
  EXPECT_TRUE(chunk_list_writes({}).empty());
  for (std::size_t n : {1u, 4096u, 4097u, 10'000u}) {
    const auto hashes = numbered_hashes(n);
    const auto writes = chunk_list_writes(hashes);
    // Rounds up: 4097 hashes take two writes, 10,000 take three.
    ASSERT_EQ(writes.size(), (n + 4095) / 4096) << n;
    std::vector<std::uint8_t> joined;
    for (const auto& w : writes) {
      // 4096 hashes of 32 bytes are 131,072 bytes.
      EXPECT_LE(w.size(), 131'072u);
      joined.insert(joined.end(), w.begin(), w.end());
    }
    ASSERT_EQ(joined.size(), n * 32);
    EXPECT_EQ(std::memcmp(joined.data(), hashes.data(), joined.size()), 0);
  }
}

TEST(FileStream, ResumePoint) {
  // 2.5 MiB in 1 MiB chunks: two full ones and a half. Resuming at chunk 3, the count, must
  // therefore give the file's size and not 3 MiB.
  const auto h = file_header({}, 2, 5 * kOneMiB / 2, kOneMiB, numbered_hashes(3));
  struct Case {
    std::uint32_t file_index, chunk;
    std::optional<std::uint64_t> offset;
  };
  const Case cases[] = {
      {2, 0, 0},
      {2, 1, kOneMiB},
      {2, 3, 5 * kOneMiB / 2},  // the whole file is there already
      {2, 4, std::nullopt},
      {1, 0, std::nullopt},
      {3, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    auto offset = resume_offset(wire::msg::ResumeAt{c.file_index, c.chunk}, h);
    if (c.offset) {
      ASSERT_TRUE(offset) << c.file_index << "/" << c.chunk;
      EXPECT_EQ(*offset, *c.offset);
    } else {
      ASSERT_FALSE(offset) << c.file_index << "/" << c.chunk;
      EXPECT_EQ(offset.error().code, ErrorCode::protocol);
      EXPECT_EQ(offset.error().message, "unexpected resume point");
    }
  }
}

}  // namespace
}  // namespace marn::sending

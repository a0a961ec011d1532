/*
 * Checks offer_batches, which cuts a manifest into consecutive spans, each sent as one
 * OfferEntries message. A batch ends at 500 entries or before its estimated size, path length plus
 * 64 per entry, would pass 524,288 bytes. The later tests encode the batches to show that the
 * entries come back in order and that the real frames keep to the limit the estimate stands in
 * for.
 */
#include "daemon/core/wire/transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/wire/frame.h"

namespace marn::wire {
namespace {

std::vector<Entry> files(std::size_t count, std::size_t path_bytes, char fill = 'p') {
  std::vector<Entry> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string path = std::to_string(i);
    // The index in front keeps paths distinct, and resize makes the length exact, so the estimates
    // can be worked out by hand: index 12 at 10 bytes gives "12pppppppp". A length shorter than
    // the index would cut it off and allow duplicates.
    path.resize(path_bytes, fill);
    out.push_back(Entry{path, EntryKind::file, 1, 1});
  }
  return out;
}

std::vector<std::size_t> sizes(const std::vector<std::span<const Entry>>& batches) {
  std::vector<std::size_t> out;
  for (const auto& b : batches) out.push_back(b.size());
  return out;
}

TEST(OfferBatches, CutsAtFiveHundredEntries) {
  auto manifest = files(1001, 10);
  EXPECT_EQ(sizes(offer_batches(manifest)), (std::vector<std::size_t>{500, 500, 1}));
  // The spans point into the temporary manifest, which lives until the end of this statement, so
  // they must be read within it. Exactly 500 entries leave no empty batch behind.
  EXPECT_EQ(sizes(offer_batches(files(500, 10))), (std::vector<std::size_t>{500}));
  EXPECT_TRUE(offer_batches({}).empty());
}

TEST(OfferBatches, CutsBeforeTheEstimateWouldPassTheLimit) {
  // 129 × (4,000 + 64) = 524,256; a 130th entry would make 528,320.
  EXPECT_EQ(sizes(offer_batches(files(300, 4000))), (std::vector<std::size_t>{129, 129, 42}));
  // Exactly at the limit is allowed: 8 × 65,536 = 524,288.
  EXPECT_EQ(sizes(offer_batches(files(9, 65'536 - 64))), (std::vector<std::size_t>{8, 1}));
  // One entry alone over the limit still travels, alone.
  EXPECT_EQ(sizes(offer_batches(files(2, 600'000))), (std::vector<std::size_t>{1, 1}));
}

TEST(OfferBatches, BatchesReadBackAsTheManifest) {
  auto manifest = files(1200, 30);
  // Adds what files() does not make: a directory, a missing last field and a name with multi-byte
  // characters.
  manifest[7] = Entry{"d\xc3\xa9j\xc3\xa0", EntryKind::dir, 0, std::nullopt};
  std::vector<Entry> received;
  for (auto batch : offer_batches(manifest)) {
    auto frame = encode_frame(Msg::OfferEntries{{batch.begin(), batch.end()}});
    ASSERT_TRUE(frame.ok());
    // Steps over the 4 bytes that precede the message text in a frame.
    auto msg = decode_msg(std::string_view(reinterpret_cast<const char*>(frame->data()) + 4, frame->size() - 4));
    ASSERT_TRUE(msg.ok());
    const auto* entries = msg->get<Msg::OfferEntries>();
    ASSERT_NE(entries, nullptr);
    received.insert(received.end(), entries->entries.begin(), entries->entries.end());
  }
  EXPECT_EQ(received, manifest);
}

// The heaviest paths the path rules let through: quotation marks (escaped to two bytes) and
// non-ASCII (written as UTF-8, never as \u escapes), with the widest numbers.
TEST(OfferBatches, WorstCaseBatchesStayUnderTheFrameLimit) {
  std::vector<std::vector<Entry>> manifests;
  for (const std::string& unit : {std::string("\""), std::string("\xe6\x9d\xb1"), std::string("\xc3\xa9"),
                                  std::string("\xf0\x9f\x98\x80"), std::string("a")}) {
    // 4,096 bytes reaches the size limit first, at 126 entries (126 × 4,160 = 524,160); the short
    // lengths reach 500 entries first. With quotation marks, those 126 paths double to 1,032,192
    // bytes once escaped.
    for (std::size_t path_bytes : {std::size_t{4096}, std::size_t{1}, std::size_t{100}}) {
      std::vector<Entry> manifest;
      for (std::size_t i = 0; i < 600; ++i) {
        std::string path;
        while (path.size() + unit.size() <= path_bytes) path += unit;
        // At a length of 1 a multi-byte unit does not fit, and the path would stay empty.
        if (path.empty()) path = "x";
        // Both numbers take 20 characters when written out.
        manifest.push_back(Entry{path, EntryKind::file, UINT64_MAX, INT64_MIN});
      }
      manifests.push_back(std::move(manifest));
    }
  }
  for (const auto& manifest : manifests) {
    for (auto batch : offer_batches(manifest)) {
      auto frame = encode_frame(Msg::OfferEntries{{batch.begin(), batch.end()}});
      ASSERT_TRUE(frame.ok()) << manifest.front().path.substr(0, 8) << ": " << frame.error().message;
      EXPECT_LE(frame->size(), kFrameLengthSize + kMaxFrameBody);
    }
  }
}

}  // namespace
}  // namespace marn::wire

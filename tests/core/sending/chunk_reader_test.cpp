#include "daemon/core/sending/chunk_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/async/io_threads.h"
#include "tests/core/transfer/random_bytes.h"
#include "tests/support/sandbox.h"

namespace marn::transfer {
namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t kChunk = 1u << 20;

using test_data::random_bytes;

struct Source {
  test::Sandbox box;
  std::string data = random_bytes(3 * kChunk + 123, 11);
  fs::path file = box.write("src", data);

  ChunkReader::File described() const {
    auto hashes = hash_file(file, data.size(), kChunk);
    EXPECT_TRUE(hashes);
    return {file.string(), "folder/src", data.size(), kChunk, std::move(*hashes)};
  }
  std::string read_all(ChunkReader& r, std::uint32_t first = 0) const {
    r.start_at(first);
    std::vector<std::uint8_t> buffer;
    std::string got;
    while (!r.done()) {
      auto chunk = r.read_next(buffer);
      EXPECT_TRUE(chunk) << chunk.error().error.message;
      if (!chunk) break;
      got.append(reinterpret_cast<const char*>(chunk->data()), chunk->size());
    }
    return got;
  }
};

TEST(ChunkReader, YieldsTheCheckedChunksFromTheResumePoint) {
  Source s;
  auto r = ChunkReader::open(s.described(), true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->remaining(), s.data.size());
  EXPECT_EQ(s.read_all(*r), s.data);
  EXPECT_EQ(r->remaining(), 0u);

  auto resumed = ChunkReader::open(s.described(), true);
  ASSERT_TRUE(resumed);
  resumed->start_at(2);
  EXPECT_EQ(resumed->remaining(), s.data.size() - 2 * kChunk);
  EXPECT_EQ(s.read_all(*resumed, 2), s.data.substr(2 * kChunk));
}

TEST(ChunkReader, AppendedFileIsSentWithItsHashedLength) {
  Source s;
  auto file = s.described();
  std::ofstream(s.file, std::ios::app) << "more bytes";
  auto r = ChunkReader::open(std::move(file), true);
  ASSERT_TRUE(r);
  EXPECT_EQ(s.read_all(*r), s.data);
}

// A file cut shorter, rewritten in place, or gone by the time a chunk is read.
TEST(ChunkReader, ChangedSourceNamesTheResetCode) {
  struct Case {
    const char* what;
    bool peer_can_withdraw;
    std::uint32_t reset;
  };
  const Case cases[] = {{"shrunk", true, 17}, {"shrunk", false, 5}, {"rewritten", true, 17}, {"rewritten", false, 5}};
  for (const auto& c : cases) {
    Source s;
    auto r = ChunkReader::open(s.described(), c.peer_can_withdraw);
    ASSERT_TRUE(r);
    std::vector<std::uint8_t> buffer;
    ASSERT_TRUE(r->read_next(buffer));
    if (std::string_view(c.what) == "shrunk") {
      fs::resize_file(s.file, kChunk + 10);
    } else {
      std::fstream f(s.file, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(kChunk + 5);
      f.put(static_cast<char>(~s.data[kChunk + 5]));
    }
    auto second = r->read_next(buffer);
    ASSERT_FALSE(second) << c.what;
    EXPECT_EQ(second.error().reset_code, c.reset) << c.what;
    EXPECT_EQ(second.error().error.code, ErrorCode::source_changed);
    EXPECT_EQ(second.error().error.message, "folder/src changed while it was sent");
    EXPECT_EQ(second.error().error.path, "folder/src");
  }

  Source gone;
  auto file = gone.described();
  fs::remove(gone.file);
  auto r = ChunkReader::open(std::move(file), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::io);
  EXPECT_EQ(r.error().message.rfind(gone.file.string() + ": ", 0), 0u);
}

TEST(ChunkPrefetch, ReadsAheadOnThePoolAndStopsAtAChange) {
  async::test::IoThreads io(2);
  boost::asio::thread_pool pool(2);
  Source s;
  for (bool cut : {false, true}) {
    auto reader = ChunkReader::open(s.described(), false);
    ASSERT_TRUE(reader);
    ChunkPrefetch prefetch(std::move(*reader), pool);
    struct Outcome {
      std::string bytes;
      std::optional<SourceChanged> changed;
    };
    auto got = io.run([&]() -> boost::asio::awaitable<Outcome> {
      Outcome out;
      for (int i = 0; i < 10 && !prefetch.done(); ++i) {
        auto chunk = co_await prefetch.next();
        if (!chunk) {
          out.changed = chunk.error();
          break;
        }
        out.bytes.append(reinterpret_cast<const char*>(chunk->data()), chunk->size());
        // The second chunk is being read ahead now; the third sees the cut.
        if (cut && i == 0) fs::resize_file(s.file, 2 * kChunk);
      }
      co_return out;
    }());
    if (!cut) {
      EXPECT_EQ(got.bytes, s.data);
      EXPECT_FALSE(got.changed);
    } else {
      EXPECT_EQ(got.bytes, s.data.substr(0, 2 * kChunk));
      ASSERT_TRUE(got.changed);
      EXPECT_EQ(got.changed->reset_code, 5u);
    }
  }
  pool.join();
}

}  // namespace
}  // namespace marn::transfer

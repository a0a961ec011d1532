#include "daemon/core/sending/chunk_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/async/io_threads.h"
#include "tests/core/transfer/random_bytes.h"
#include "tests/support/sandbox.h"

namespace marn::sending {
namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t kChunk = 1u << 20;

using transfer::test_data::random_bytes;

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

// A file last changed an hour ago, described with the stamp that vouches for its hashes, and
// each way it may change once its first chunk went out: where the stamp still holds, the
// bytes read go out unhashed (a change behind a restored time is the receiver's to find);
// where it does not, the rest is hashed as it is read, as for a file without a stamp.
TEST(ChunkReader, AVouchingStampStandsInForTheHashUntilTheFileChanges) {
  struct Case {
    const char* what;
    std::function<void(const Source&)> change;
    bool caught;  // "source_changed" at the sender
  };
  const auto rewrite = [](const Source& s) {
    std::fstream f(s.file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(kChunk + 5);
    f.put(static_cast<char>(~s.data[kChunk + 5]));
  };
  const auto an_hour_ago = [](const Source& s) {
    fs::last_write_time(s.file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  const Case cases[] = {
      {"unchanged", [](const Source&) {}, false},
      {"grown", [](const Source& s) { std::ofstream(s.file, std::ios::app) << "more"; }, false},
      {"shrunk", [](const Source& s) { fs::resize_file(s.file, kChunk + 10); }, true},
      // The open file is still the one read; another one in its place is found when opened.
      {"replaced", [](const Source& s) { fs::rename(s.box.write("other", s.data), s.file); }, false},
      {"touched", [](const Source& s) { fs::last_write_time(s.file, fs::file_time_type::clock::now()); }, false},
      {"rewritten", rewrite, true},
      {"rewritten, time restored",
       [&](const Source& s) {
         const auto before = fs::last_write_time(s.file);
         rewrite(s);
         fs::last_write_time(s.file, before);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Source s;
    an_hour_ago(s);
    ChunkReader::File file = s.described();
    file.vouching = SourceFile::open(s.file, s.data.size())->stamp();
    ASSERT_TRUE(file.vouching);
    auto r = ChunkReader::open(std::move(file), true);
    ASSERT_TRUE(r);
    std::vector<std::uint8_t> buffer;
    std::string got;
    ASSERT_TRUE(r->read_next(buffer));
    c.change(s);
    std::optional<SourceChanged> changed;
    for (int i = 0; i < 4 && !r->done() && !changed; ++i) {
      auto chunk = r->read_next(buffer);
      if (chunk) got.append(reinterpret_cast<const char*>(chunk->data()), chunk->size());
      if (!chunk) changed = chunk.error();
    }
    EXPECT_EQ(changed.has_value(), c.caught);
    if (!c.caught) EXPECT_EQ(got, test::Sandbox::read(s.file).substr(kChunk, s.data.size() - kChunk));
  }

  // Without the stamp, the same change behind a restored time is caught by the hash.
  Source s;
  an_hour_ago(s);
  auto r = ChunkReader::open(s.described(), true);
  ASSERT_TRUE(r);
  std::vector<std::uint8_t> buffer;
  ASSERT_TRUE(r->read_next(buffer));
  const auto before = fs::last_write_time(s.file);
  rewrite(s);
  fs::last_write_time(s.file, before);
  EXPECT_FALSE(r->read_next(buffer));
}

// A file written just now has not settled: a write in the same tick of the file system's clock
// may leave its time as it was, so its stamp vouches for nothing.
TEST(SourceFile, AStampVouchesOnlyForAFileSettledBeforeItsHashing) {
  const FileStamp stamp{{1, 2}, 3, 1'700'000'000'000};
  EXPECT_TRUE(settled(stamp, stamp.mtime_ms + kSettledMs));
  EXPECT_FALSE(settled(stamp, stamp.mtime_ms + kSettledMs - 1));
  EXPECT_FALSE(settled(stamp, stamp.mtime_ms - 1));  // a time ahead of the clock

  Source s;
  const std::optional<FileStamp> now = SourceFile::open(s.file, s.data.size())->stamp();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->size, s.data.size());
  EXPECT_FALSE(settled(*now, wall_ms_now()));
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
}  // namespace marn::sending

// A received file's chunks verified and written on a real blocking pool, several at once:
// the file holds exactly the sent bytes whatever the chunk geometry, progress comes in chunk
// order, and a damaged chunk, a failed write or a given-up receive leaves only the chunks
// before it.
#include "daemon/core/reception/chunk_stores.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "daemon/core/reception/receive_file.h"
#include "daemon/core/sending/hash.h"
#include "tests/async/io_threads.h"
#include "tests/support/sandbox.h"

namespace marn::reception {
namespace {

namespace fs = std::filesystem;

struct Sent {
  std::string bytes;
  std::shared_ptr<const std::vector<wire::manifest::Root>> list;
};

Sent sent_file(const fs::path& source, std::uint64_t size, std::uint32_t chunk_size) {
  test::Sandbox::write_pseudo_random(source, size, size + chunk_size);
  Sent out{test::Sandbox::read(source), nullptr};
  std::vector<wire::manifest::Root> list;
  for (std::uint64_t at = 0; at < size; at += chunk_size) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, size - at));
    list.push_back(hash_chunk(std::span(reinterpret_cast<const std::uint8_t*>(out.bytes.data()) + at, n)));
  }
  out.list = std::make_shared<const std::vector<wire::manifest::Root>>(std::move(list));
  return out;
}

struct Stored {
  Result<void> result;
  std::vector<std::uint64_t> progress;
};

// Feeds the chunks from `first` on as the stream would, `damage` flipping one byte of that
// chunk; `give_up_at` ends the receive before that chunk, as a failed read does.
Stored receive(async::test::IoThreads& io, boost::asio::thread_pool& pool, const fs::path& target, const Sent& sent,
               std::uint32_t chunk_size, std::uint32_t first, bool force, std::optional<std::size_t> damage = {},
               std::optional<std::size_t> give_up_at = {}) {
  fsx::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  EXPECT_TRUE(fd);
  Stored out;
  reception::ChunkStores stores({.fd = std::move(fd),
                      .list = sent.list,
                      .path = "dir/a.bin",
                      .size = sent.bytes.size(),
                      .chunk_size = chunk_size,
                      .force = force,
                      .mtime = timespec{1'600'000'000, 0}},
                     first, pool, [&](std::uint64_t n) { out.progress.push_back(n); });
  out.result = io.run([&]() -> boost::asio::awaitable<Result<void>> {
    for (std::size_t i = first; !stores.done(); ++i) {
      if (give_up_at && i == *give_up_at) {
        co_await stores.abandon();
        co_return MarnError::make(ErrorCode::timeout, "timeout: file data");
      }
      const auto buffer = stores.next_buffer();
      std::copy_n(sent.bytes.data() + i * chunk_size, buffer.size(), buffer.data());
      if (damage && i == *damage) buffer[buffer.size() / 2] ^= 0xff;
      auto stored = co_await stores.store();
      if (!stored) co_return stored;
    }
    co_return co_await stores.finish();
  }());
  return out;
}

std::vector<std::uint64_t> chunk_sizes(std::uint64_t size, std::uint32_t chunk_size, std::size_t first,
                                       std::size_t end) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = first; i < end; ++i) out.push_back(std::min<std::uint64_t>(chunk_size, size - i * chunk_size));
  return out;
}

TEST(ChunkStores, FileHoldsExactlyTheSentBytesAndProgressComesInOrder) {
  struct Case {
    const char* what;
    std::uint64_t size;
    std::uint32_t chunk_size;
    std::uint32_t first;  // chunks already in place, from an earlier run
    bool force;
  };
  constexpr std::uint32_t k64K = 65'536;  // 16 to a write
  const Case cases[] = {
      {"many chunks, short tail", 40 * 4096 + 123, 4096, 0, false},
      {"whole chunks only", 16 * 4096, 4096, 0, true},
      {"one short chunk", 777, 4096, 0, true},
      {"writes of many chunks, short tail", 300 * k64K + 5, k64K, 0, true},
      {"writes of many chunks, not forced", 130 * k64K, k64K, 0, false},
      {"resumed inside a write's worth", 200 * k64K + 9, k64K, 70, true},
      {"resumed at the last chunk", 3 * 4096 + 9, 4096, 3, true},
      // Past the window behind which write-back is waited for and pages are dropped.
      {"settled behind its writes", reception::kSettleBehindBytes + (3 << 20) + 5, 1 << 20, 0, true},
      {"resumed past the window", reception::kSettleBehindBytes + (3 << 20) + 5, 1 << 20, 34, true},
  };

  async::test::IoThreads io(2);
  boost::asio::thread_pool pool(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Sandbox box;
    const Sent sent = sent_file(box / "source", c.size, c.chunk_size);
    const fs::path target = box / "target";
    box.write("target", sent.bytes.substr(0, std::uint64_t{c.first} * c.chunk_size));
    const Stored got = receive(io, pool, target, sent, c.chunk_size, c.first, c.force);
    ASSERT_TRUE(got.result) << got.result.error().message;
    EXPECT_TRUE(test::Sandbox::read(target) == sent.bytes);
    EXPECT_EQ(got.progress, chunk_sizes(c.size, c.chunk_size, c.first, sent.list->size()));
    struct stat seen {};
    ASSERT_EQ(::stat(target.c_str(), &seen), 0);
    EXPECT_EQ(seen.st_mtim.tv_sec, 1'600'000'000);
  }
  pool.join();
}

TEST(ChunkStores, LeavesOnlyTheChunksBeforeADamagedOneOrWhereTheReceiveGaveUp) {
  constexpr std::uint32_t kChunk = 65'536;  // 16 to a write
  constexpr std::uint64_t kSize = 200 * kChunk + 100;
  struct Case {
    const char* what;
    std::optional<std::size_t> damage;
    std::optional<std::size_t> give_up_at;
    std::size_t kept;  // chunks left in the file
    std::optional<ErrorCode> code;
  };
  const Case cases[] = {
      // Later writes are in flight when the damaged chunk fails: they are cut away again.
      {"damaged in the middle", 70, std::nullopt, 70, ErrorCode::integrity},
      {"damaged first chunk", 0, std::nullopt, 0, ErrorCode::integrity},
      {"damaged last chunk", 200, std::nullopt, 200, ErrorCode::integrity},
      // Chunks read but not yet written are written as the receive gives up.
      {"given up after some", std::nullopt, 150, 150, ErrorCode::timeout},
  };
  async::test::IoThreads io(2);
  boost::asio::thread_pool pool(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Sandbox box;
    const Sent sent = sent_file(box / "source", kSize, kChunk);
    const fs::path target = box / "target";
    const Stored got = receive(io, pool, target, sent, kChunk, 0, true, c.damage, c.give_up_at);
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error().code, *c.code);
    if (c.damage) {
      EXPECT_EQ(got.result.error().message, "a chunk of dir/a.bin did not verify");
    }
    EXPECT_TRUE(test::Sandbox::read(target) == sent.bytes.substr(0, c.kept * kChunk));
    EXPECT_EQ(got.progress, chunk_sizes(kSize, kChunk, 0, c.kept));
  }
  pool.join();
}

// A write the file system refuses part-way (here the process's file size limit) fails the
// receive with every other store ended, and what is left is exactly what a resume trusts:
// the chunks before that write, as open_partial finds them again by their hashes.
TEST(ChunkStores, AFailedWriteLeavesTheChunksBeforeItAndAResumeContinuesThere) {
  constexpr std::uint32_t k64K = 65'536;  // 16 to a write
  constexpr std::uint32_t k1M = 1 << 20;
  struct Case {
    const char* what;
    bool force;
    std::uint32_t chunk_size;
    std::uint64_t size;
    rlim_t limit;  // inside a write; the writes behind it, in flight, fail as well
    std::size_t kept;
  };
  constexpr std::uint64_t kWindow = reception::kSettleBehindBytes;
  const Case cases[] = {
      {"forced", true, k64K, 200 * k64K + 100, 70 * k64K + 1000, 64},
      {"through the page cache", false, k64K, 200 * k64K + 100, 70 * k64K + 1000, 64},
      // Write-back is being waited for behind the writes when the limit is reached.
      {"forced, past the settle window", true, k1M, kWindow + 12 * k1M, kWindow + 5 * k1M + 1000, kWindow / k1M + 5},
  };
  async::test::IoThreads io(2);
  boost::asio::thread_pool pool(2);
  // Past the limit a write fails with EFBIG rather than ending the process.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Sandbox box;
    const Sent sent = sent_file(box / "source", c.size, c.chunk_size);
    const fs::path target = box / "target";
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limit = old_limit;
    limit.rlim_cur = c.limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const Stored got = receive(io, pool, target, sent, c.chunk_size, 0, c.force);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error().code, ErrorCode::io);
    EXPECT_TRUE(test::Sandbox::read(target) == sent.bytes.substr(0, c.kept * c.chunk_size));
    EXPECT_EQ(got.progress, chunk_sizes(c.size, c.chunk_size, 0, c.kept));
    auto resumed = open_partial(box.path(), target, c.size, c.chunk_size, *sent.list);
    ASSERT_TRUE(resumed) << resumed.error().message;
    EXPECT_EQ(resumed->verified, c.kept);
  }
  ::signal(SIGXFSZ, old_handler);
  pool.join();
}

}  // namespace
}  // namespace marn::reception

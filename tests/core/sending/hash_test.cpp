/*
 * Runs hash_file on real files in a sandbox and checks its chunk hashes against b3sum or against a
 * second pass over known content. The runs vary how many pool threads help the caller, since the
 * result must not depend on that. The other tests cover sources that differ from what was
 * expected: empty, longer, shorter, cut during the pass, replaced, or missing. They fix the error
 * code and mostly the exact message as well, and a raised stop has its own code.
 */
#include "daemon/core/sending/hash.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/common/ids.h"
#include "tests/core/transfer/random_bytes.h"
#include "tests/support/run_command.h"
#include "tests/support/sandbox.h"

namespace marn::sending {
namespace {

constexpr std::uint32_t kMiB = 1u << 20;

using transfer::test_data::random_bytes;

// The reference: b3sum over exactly the chunk's bytes.
std::string b3sum(std::string_view bytes) {
  // The bytes go in on standard input, so no file name can appear in the output.
  auto r = test::run_command({"b3sum", "--no-names"}, bytes);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // A 32-byte hash is 64 hex digits; the cut drops the line end.
  return r.out.substr(0, 64);
}

TEST(HashFile, ChunksMatchB3sumOfTheSameRanges) {
  if (!test::have_program("b3sum")) GTEST_SKIP() << "b3sum is not installed";
  test::Sandbox box;
  boost::asio::thread_pool pool(4);
  struct Case {
    std::size_t size;
    std::uint32_t chunk;
  };
  // The sizes stand on both sides of a chunk border: one byte, exactly one chunk, one byte more,
  // and two files whose last chunk is partly filled. 4.5 MiB in 2 MiB chunks gives three, the last
  // of 512 KiB.
  const Case cases[] = {{1, kMiB}, {kMiB, kMiB}, {kMiB + 1, kMiB}, {5 * kMiB / 2, kMiB}, {9 * kMiB / 2, 2 * kMiB}};
  for (const auto& c : cases) {
    // The size doubles as the seed, so each case has its own repeatable content.
    const std::string data = random_bytes(c.size, static_cast<unsigned>(c.size));
    auto file = box.write("f" + std::to_string(c.size), data);
    // Zero helpers leaves all the work to the caller; seven is more than the four threads of the
    // pool.
    for (unsigned helpers : {0u, 2u, 7u}) {
      auto hashes = hash_file(file, c.size, c.chunk, {}, {&pool, helpers});
      ASSERT_TRUE(hashes) << hashes.error().message;
      ASSERT_EQ(hashes->size(), (c.size + c.chunk - 1) / c.chunk);
      for (std::size_t i = 0; i < hashes->size(); ++i) {
        // substr stops at the end of the data, so the last chunk is compared over its real,
        // shorter length.
        EXPECT_EQ(ids::hex((*hashes)[i]), b3sum(std::string_view(data).substr(i * c.chunk, c.chunk)))
            << "size " << c.size << " chunk " << i << " helpers " << helpers;
      }
    }
  }
}

// The caller hashes every chunk itself when no thread of the pool is free, so hashing on
// the pool it runs on never waits for itself.
TEST(HashFile, ABusyPoolDoesNotHoldTheCallerUp) {
  test::Sandbox box;
  const std::string data = random_bytes(5 * kMiB + 3, 11);
  const auto file = box.write("f", data);
  // No stop and no helpers are given here, so this is the plain result of one thread.
  auto alone = hash_file(file, data.size(), kMiB);
  ASSERT_TRUE(alone);

  boost::asio::thread_pool pool(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Takes the pool's single thread until release is set, so no helper can start while hash_file
  // runs below.
  boost::asio::post(pool, [released] { released.wait(); });
  auto helped = hash_file(file, data.size(), kMiB, {}, {&pool, 3});
  // Comes after hash_file has returned. If hash_file waited for its helpers to run, this line
  // would not be reached and the test would hang.
  release.set_value();
  pool.join();
  ASSERT_TRUE(helped);
  EXPECT_EQ(*helped, *alone);
}

TEST(HashFile, EmptyFileHasNoChunks) {
  test::Sandbox box;
  auto hashes = hash_file(box.write("empty", ""), 0, kMiB);
  ASSERT_TRUE(hashes);
  EXPECT_TRUE(hashes->empty());
}

TEST(HashFile, GrownFileIsHashedOverItsExpectedLength) {
  test::Sandbox box;
  const std::string data = random_bytes(3 * kMiB, 7);
  auto whole = hash_file(box.write("a", data.substr(0, 2 * kMiB + 10)), 2 * kMiB + 10, kMiB);
  // This file has 3 MiB on disk but is hashed as 2 MiB + 10 bytes, so the bytes behind the
  // expected length must leave no trace in the last chunk.
  auto grown = hash_file(box.write("b", data), 2 * kMiB + 10, kMiB);
  ASSERT_TRUE(whole && grown);
  EXPECT_EQ(*whole, *grown);
}

TEST(HashFile, ShorterFileIsASourceChange) {
  test::Sandbox box;
  auto file = box.write("short", random_bytes(2 * kMiB + 5, 3));
  boost::asio::thread_pool pool(4);
  for (unsigned helpers : {0u, 3u}) {
    // The file holds 2 MiB + 5 bytes and 5 MiB are expected, so the third chunk comes up short.
    // With helpers, several threads can meet the end at once, and the error must still be the same
    // one.
    auto hashes = hash_file(file, 5 * kMiB, kMiB, {}, {&pool, helpers});
    ASSERT_FALSE(hashes);
    EXPECT_EQ(hashes.error().code, ErrorCode::source_changed);
    EXPECT_EQ(hashes.error().message, file.string() + " became shorter while it was read");
    EXPECT_EQ(hashes.error().path, file.string());
  }
}

// A file cut while the caller and the pool's threads hash it ends as one thread's pass would
// have ended: every chunk hashed from the whole file, or "became shorter", never hashes that
// stop short or the error of whichever thread lost the race.
TEST(HashFile, AFileCutWhileItIsHashedEndsAsOneThreadWouldHaveEnded) {
  test::Sandbox box;
  const std::string data = random_bytes(16 * kMiB + 5, 13);
  boost::asio::thread_pool pool(4);
  const auto reference = hash_file(box.write("reference", data), data.size(), kMiB);
  ASSERT_TRUE(reference);
  for (unsigned helpers : {0u, 3u}) {
    // Cuts to nothing, to one byte into the second chunk, and to a chunk border, where no chunk is
    // left half filled.
    for (std::uint64_t cut_to : {std::uint64_t{0}, std::uint64_t{kMiB} + 1, 9 * std::uint64_t{kMiB}}) {
      SCOPED_TRACE("helpers " + std::to_string(helpers) + " cut to " + std::to_string(cut_to));
      const auto file = box.write("cut", data);
      std::promise<void> started;
      // The cutter runs on its own thread and waits for started, so the cut lands close to the
      // hashing. Either one may win, which is why both outcomes are accepted below.
      auto cutter = std::async(std::launch::async, [&, ready = started.get_future()]() mutable {
        ready.wait();
        std::filesystem::resize_file(file, cut_to);
      });
      started.set_value();
      auto hashes = hash_file(file, data.size(), kMiB, {}, {&pool, helpers});
      // Waits for the cut and passes on an exception from resize_file. The next round writes the
      // same path again, so the cutter must be done by then.
      cutter.get();
      if (hashes) {
        // A success counts only if all 17 hashes match the uncut reference; a shorter list would
        // fail here too.
        EXPECT_EQ(*hashes, *reference);
      } else {
        EXPECT_EQ(hashes.error().code, ErrorCode::source_changed);
        EXPECT_EQ(hashes.error().message, file.string() + " became shorter while it was read");
      }
    }
  }
}

// What stands at the path is not the regular file the scan found: nothing of it is read, and
// a pipe without a writer does not block.
TEST(HashFile, AnotherFileThanTheScannedOneIsASourceChange) {
  test::Sandbox box;
  const std::string data = random_bytes(kMiB, 5);
  auto scanned = [&](const std::filesystem::path& file) {
    struct stat st {};
    // lstat does not follow a link, so the identity is that of the entry at the path itself.
    EXPECT_EQ(::lstat(file.c_str(), &st), 0);
    return SourceIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  };
  const auto secret = box.write("private", data);
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> swap;
  };
  const Case cases[] = {
      {"a link", [&](const auto& p) { std::filesystem::create_symlink(secret, p); }},
      {"a pipe", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"another file", [&](const auto& p) { box.write(p.filename().string(), data); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = box.write(std::string("chosen ") + c.what, data);
    const SourceIdentity seen = scanned(file);
    // Moved aside, not deleted: a new file could get the freed inode number.
    std::filesystem::rename(file, box / (std::string("aside ") + c.what));
    c.swap(file);
    // The identity taken before the swap is passed in. The replacement file has the same bytes and
    // length, so only device and inode can tell it apart.
    auto hashes = hash_file(file, data.size(), kMiB, {seen, async::StopSignal(false)});
    ASSERT_FALSE(hashes);
    EXPECT_EQ(hashes.error().code, ErrorCode::source_changed);
    EXPECT_EQ(hashes.error().message, file.string() + " is not the file that was chosen any more");
  }
}

TEST(HashFile, AStopEndsHashingBetweenChunks) {
  test::Sandbox box;
  const auto file = box / "large";
  box.write("large", "");
  // resize_file leaves a hole, so 64 MiB of zeros are there to hash without being written.
  std::filesystem::resize_file(file, 64 * std::uint64_t{kMiB});
  async::StopSignal stop;
  // Set before hashing starts, so the outcome does not hang on timing.
  stop.set(true);
  boost::asio::thread_pool pool(4);
  auto hashes = hash_file(file, 64 * std::uint64_t{kMiB}, kMiB, {std::nullopt, stop}, helpers_on(pool));
  ASSERT_FALSE(hashes);
  EXPECT_EQ(hashes.error().code, ErrorCode::cancelled);
}

TEST(HashFile, MissingFileIsAnIoError) {
  test::Sandbox box;
  auto missing = (box / "gone").string();
  auto hashes = hash_file(missing, 10, kMiB);
  ASSERT_FALSE(hashes);
  EXPECT_EQ(hashes.error().code, ErrorCode::io);
  // rfind with position 0 tests for a prefix; the system's own error text after it is left open.
  EXPECT_EQ(hashes.error().message.rfind(missing + ": ", 0), 0u);
}

}  // namespace
}  // namespace marn::sending

// Files sent in one read, read ahead in batches on a real blocking pool: each taken file is
// its own bytes and hash, whatever the batch bounds, entries passed over, files read
// otherwise between them, and a file that changed since the scan; a hash taken earlier
// serves only under its stamp; held to the scan, a file must still be as the scan saw it.
#include "daemon/core/sending/small_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/thread_pool.hpp>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/async/io_threads.h"
#include "tests/support/sandbox.h"

namespace marn::sending {
namespace {

namespace fs = std::filesystem;

struct Folder {
  test::Sandbox box;
  Scan scan;
  std::vector<std::string> bytes;  // per entry; empty for a folder

  void add_file(std::uint64_t size) {
    const std::string name = "f" + std::to_string(scan.entries.size());
    const fs::path path = test::Sandbox::write_pseudo_random(box / name, size, scan.entries.size() + 1);
    struct stat seen {};
    EXPECT_EQ(::stat(path.c_str(), &seen), 0);
    scan.entries.push_back({name, wire::EntryKind::file, size, mtime_ms(seen.st_mtim.tv_sec, seen.st_mtim.tv_nsec)});
    scan.sources.emplace_back(path.string());
    scan.identities.emplace_back(SourceIdentity{seen.st_dev, seen.st_ino});
    bytes.push_back(test::Sandbox::read(path));
  }
  void add_folder() {
    scan.entries.push_back({"d" + std::to_string(scan.entries.size()), wire::EntryKind::dir, 0, std::nullopt});
    scan.sources.emplace_back(std::nullopt);
    scan.identities.emplace_back(std::nullopt);
    bytes.emplace_back();
  }
};

Result<HashedChunk> take(async::test::IoThreads& io, SmallFilesAhead& ahead, std::size_t index) {
  auto got = io.run(
      [&]() -> boost::asio::awaitable<std::optional<Result<HashedChunk>>> { co_return co_await ahead.take(index); }());
  if (!got) return MarnError::make(ErrorCode::internal, "no result");
  return std::move(*got);
}

TEST(SmallFilesAhead, GivesEachFileItsOwnBytesAcrossBatches) {
  constexpr std::uint64_t kLarge = 3 << 20;  // read otherwise: ends a batch
  Folder f;
  for (std::size_t i = 0; i < kAheadFiles + 10; ++i) f.add_file(100 + i);
  f.add_folder();
  f.add_file(0);  // nothing to read: passed over
  f.add_file(kLarge);
  f.add_file(5000);
  // Files large enough that the byte bound ends batches before the count does.
  for (int i = 0; i < 6; ++i) f.add_file(1 << 20);
  f.add_file(7);
  const std::size_t passed_over = 3;  // the receiver holds it: never taken
  auto single = [&](std::size_t i) {
    const wire::Entry& e = f.scan.entries[i];
    return e.kind == wire::EntryKind::file && e.size > 0 && e.size <= (1u << 20) && i != passed_over;
  };
  async::test::IoThreads io(2);
  boost::asio::thread_pool pool(2);
  SmallFilesAhead ahead(f.scan, single, async::StopSignal{false}, pool);
  for (std::size_t i = 0; i < f.scan.entries.size(); ++i) {
    if (!single(i)) continue;
    SCOPED_TRACE(i);
    auto got = take(io, ahead, i);
    ASSERT_TRUE(got) << got.error().message;
    const std::string taken(got->bytes.begin(), got->bytes.end());
    EXPECT_TRUE(taken == f.bytes[i]);
    EXPECT_EQ(got->hash, hash_chunk(got->bytes));
  }
  pool.join();
}

TEST(SmallFilesAhead, AChangedFileFailsAloneAndAStopEndsTheReads) {
  Folder f;
  for (int i = 0; i < 5; ++i) f.add_file(4096);
  // Replaced after the scan: another file under the same name (the old one kept, so that its
  // inode is not given to the new one).
  fs::rename(*f.scan.sources[2], f.box / "old");
  test::Sandbox::write_pseudo_random(*f.scan.sources[2], 4096, 99);
  async::test::IoThreads io(2);
  boost::asio::thread_pool pool(2);
  {
    SmallFilesAhead ahead(
        f.scan, [](std::size_t) { return true; }, async::StopSignal{false}, pool);
    for (std::size_t i = 0; i < 5; ++i) {
      auto got = take(io, ahead, i);
      EXPECT_EQ(got.ok(), i != 2) << i;
      if (!got) {
        EXPECT_EQ(got.error().code, ErrorCode::source_changed);
      }
    }
  }
  {
    SmallFilesAhead ahead(
        f.scan, [](std::size_t) { return true; }, async::StopSignal{true}, pool);
    auto got = take(io, ahead, 0);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, ErrorCode::cancelled);
  }
  pool.join();
}

// A hash taken earlier spares the second hash of a file only while the file keeps the stamp
// that vouches for it; the vouched hash here is deliberately not the file's, so a file hashed
// again shows its own.
TEST(SmallFilesAhead, AVouchedHashServesOnlyWhileTheStampHolds) {
  Folder f;
  for (int i = 0; i < 4; ++i) f.add_file(4096);
  std::vector<FileStamp> stamps;
  for (std::size_t i = 0; i < 4; ++i) {
    auto opened = SourceFile::open(*f.scan.sources[i], 4096);
    ASSERT_TRUE(opened);
    stamps.push_back(*opened->stamp());
  }
  const ChunkHash other = hash_chunk(std::vector<std::uint8_t>(16, 1));
  struct Case {
    const char* what;
    std::optional<VouchedChunk> vouched;
    bool served;  // the vouched hash is given rather than the file's own
  };
  const Case cases[] = {
      {"the stamp holds", VouchedChunk{other, stamps[0]}, true},
      {"another time", VouchedChunk{other, FileStamp{stamps[1].file, 4096, stamps[1].mtime_ms - 1}}, false},
      {"another file", VouchedChunk{other, FileStamp{{stamps[2].file.device, stamps[2].file.inode + 1}, 4096,
                                                     stamps[2].mtime_ms}}, false},
      {"none", std::nullopt, false},
  };
  async::test::IoThreads io(2);
  boost::asio::thread_pool pool(2);
  SmallFilesAhead ahead(
      f.scan, [](std::size_t) { return true; }, async::StopSignal{false}, pool,
      [&](std::size_t i) { return cases[i].vouched; });
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].what);
    auto got = take(io, ahead, i);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(std::string(got->bytes.begin(), got->bytes.end()) == f.bytes[i]);
    EXPECT_EQ(got->hash, cases[i].served ? other : hash_chunk(got->bytes));
  }
  pool.join();
}

// A queued job sends its snapshot: held to the scan, a file changed since it fails its read
// as the job's own look at the disk would name it (by the entry's relative path), where an
// unheld read sends what is there or fails as a direct send does.
TEST(SmallFilesAhead, HeldToTheScanAFileChangedSinceFails) {
  const auto later = [](const fs::path& p) {
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
  };
  const auto replaced = [](const fs::path& p) {
    const fs::path beside = p.string() + ".new";
    std::ofstream(beside, std::ios::binary) << std::string(4096, 'y');
    fs::rename(beside, p);
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::optional<ErrorCode> held;  // none: read as it is
    const char* held_text;          // after the entry's relative path
    bool unheld_reads;
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}, std::nullopt, "", true},
      {"rewritten in place", [&](const fs::path& p) {
         std::ofstream(p, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
         later(p);
       }, ErrorCode::source_changed, " was modified after it was queued", true},
      {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; },
       ErrorCode::source_changed, " was modified after it was queued", true},
      {"only its time", later, ErrorCode::source_changed, " was modified after it was queued", true},
      {"replaced by another file", replaced, ErrorCode::source_changed, " was modified after it was queued", false},
      {"deleted", [](const fs::path& p) { fs::remove(p); }, ErrorCode::source_missing,
       " was deleted, moved or renamed after it was queued", false},
  };
  Folder f;
  for (std::size_t i = 0; i < std::size(cases); ++i) f.add_file(4096);
  for (std::size_t i = 0; i < std::size(cases); ++i) cases[i].change(*f.scan.sources[i]);
  async::test::IoThreads io(2);
  boost::asio::thread_pool pool(2);
  for (const bool held : {true, false}) {
    SmallFilesAhead ahead(
        f.scan, [](std::size_t) { return true; }, async::StopSignal{false}, pool, {}, held);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(std::string(cases[i].what) + (held ? ", held" : ", unheld"));
      auto got = take(io, ahead, i);
      if (held && cases[i].held) {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code, *cases[i].held);
        EXPECT_EQ(got.error().message, f.scan.entries[i].path + cases[i].held_text);
        EXPECT_EQ(got.error().path, f.scan.entries[i].path);
      } else {
        EXPECT_EQ(got.ok(), held || cases[i].unheld_reads);
        if (!got && got.error().code == ErrorCode::source_changed) {
          EXPECT_EQ(got.error().message, *f.scan.sources[i] + " is not the file that was chosen any more");
        }
      }
    }
  }
  pool.join();
}

}  // namespace
}  // namespace marn::sending

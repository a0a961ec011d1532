// One file stream received over a real loopback QUIC connection from a scripted sender into
// a staging folder: what a faulty or stalled stream ends with and leaves behind, a name taken
// in the staging folder, resuming at the verified chunks, links in the staging folder, and
// the modification time; files read whole and written a batch at a time.
#include "daemon/core/reception/receive_file.h"
#include "daemon/core/reception/reception.h"
#include "daemon/core/reception/small_writes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/async/clock.h"
#include "daemon/core/node/core.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/sending/hash.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/wire/file_header.h"
#include "tests/core/node/node_fixture.h"
#include "tests/core/peer/device_connection.h"
#include "tests/core/placement/placement_fixture.h"
#include "tests/quic/quic_fixture.h"
#include "tests/core/node/edit_settings.h"

namespace marn::reception {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using placement::test_support::PlacementFixture;
using placement::test_support::kId;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kChunk = 65'536;
constexpr sending::TransferId kRawId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr std::uint32_t kIndex = 3;
const std::string kPath = "dir/a.bin";

Bytes content_of(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 31 + seed) ^ (i >> 9));
  return out;
}

std::string text_of(const Bytes& b) { return {b.begin(), b.end()}; }

// What a sender puts on the stream of one file: header and chunk list, then the data.
struct FileBytes {
  wire::FileHeader header;
  Bytes head;  // header and chunk list
  Bytes data;
};

std::vector<sending::ChunkHash> hashes_of(const Bytes& content) {
  std::vector<sending::ChunkHash> hashes;
  for (std::size_t at = 0; at < content.size(); at += kChunk)
    hashes.push_back(hash_chunk(std::span(content).subspan(at, std::min<std::size_t>(kChunk, content.size() - at))));
  return hashes;
}

FileBytes stream_of(const Bytes& content) {
  const std::vector<sending::ChunkHash> hashes = hashes_of(content);
  FileBytes out;
  out.header = sending::file_header(kRawId, kIndex, content.size(), kChunk, hashes);
  auto h = out.header.encode();
  out.head.assign(h.begin(), h.end());
  for (const auto& hash : hashes) out.head.insert(out.head.end(), hash.begin(), hash.end());
  out.data = content;
  return out;
}

// A node on a manual clock, the staging folder, a journal, the transfer's control block and
// a blocking pool; `over` runs a receive over a fresh loopback connection.
struct Receiving : PlacementFixture {
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  test::NodeFixture node_fixture{std::nullopt, clock};
  const node::Node& node = node_fixture.node();
  transfer::CtlPtr ctl = transfer::TransferCtl::make(records::TransferInfo{}, clock->now());
  asio::thread_pool pool{2};
  std::optional<placement::journal::Journal> journal;
  fs::path staged = staging / "dir" / "a.bin";
  wire::Entry entry{kPath, wire::EntryKind::file, 0, std::nullopt};

  Receiving() {
    fs::create_directories(staged.parent_path());
    auto j = placement::journal::Journal::write(data, header(), {}, {});
    EXPECT_TRUE(j);
    if (j) journal.emplace(std::move(*j));
  }
  ~Receiving() { pool.join(); }

  reception::FileTarget target() { return {kRawId, kIndex, staged, journal ? &*journal : nullptr, staging}; }

  placement::journal::Record record() const {
    auto r = placement::journal::load(data, kId);
    EXPECT_TRUE(r);
    return r ? *r : placement::journal::Record{};
  }

  // The sender's side: the connection's client end; the receiver gets the file stream and,
  // with a hint, its own end of a control stream.
  using Sender = std::function<asio::awaitable<void>(quic::Connection&)>;

  Result<wire::manifest::Root> over(const Sender& sender, std::optional<reception::ResumeHint> hint = std::nullopt,
                                    const std::function<void()>& while_waiting = {}) {
    std::optional<Result<wire::manifest::Root>> result;
    // Off the io thread, which must keep moving packets while this waits.
    std::thread waiting;
    if (while_waiting) waiting = std::thread(while_waiting);
    test::over_device_connection(
        [&](asio::io_context& io, quic::test::ConnectedPair& pair, quic::Endpoint&) -> asio::awaitable<void> {
          asio::co_spawn(io, sender(pair.client), asio::detached);
          quic::Stream control;
          if (hint) {
            auto opened = co_await pair.server.open_bidi();
            CO_ASSERT_TRUE(opened.ok());
            control = *opened;
            hint->control = &control;
          }
          auto file = co_await pair.server.accept_uni();
          CO_ASSERT_TRUE(file.ok());
          const auto executor = co_await asio::this_coro::executor;
          peer::ReadLimit reads(*clock, kReadLimit, executor);
          result.emplace(
              co_await reception::reception(node).receive_file(hint, *ctl, reads, *file, entry, target(), pool));
        });
    if (waiting.joinable()) waiting.join();
    if (!result) return MarnError::make(ErrorCode::internal, "the receive never ended");
    return std::move(*result);
  }

  // Once the receive waits on the clock and the sender's bytes had time to arrive, the limit
  // of its read runs out.
  void time_out_the_stalled_read() {
    for (int i = 0; i < 200 && clock->sleepers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    clock->advance(reception::kReadLimit);
  }
};

asio::awaitable<void> send_bytes(quic::Connection& conn, Bytes bytes, bool finish = true) {
  auto stream = co_await conn.open_uni();
  if (!stream) co_return;
  (void)co_await stream->write_all(bytes);
  if (finish) (void)stream->finish();
  // Holds the stream until the connection ends when it is left unfinished.
  (void)co_await stream->wait_acknowledged();
}

TEST(ReceiveFile, EndsAFaultyOrStalledStreamWithItsError) {
  const Bytes content = content_of(3 * kChunk - 100, 1);
  struct Case {
    const char* what;
    std::function<void(Bytes& head, Bytes& data, wire::Entry& entry)> change;
    bool stalls;
    ErrorCode code;
    std::string message;
    std::optional<std::uint64_t> staged_size;  // none: nothing was created
  };
  auto header_field = [](Bytes& head, std::size_t at, std::uint8_t value) { head[at] = value; };
  const Case cases[] = {
      {"wrong magic", [&](Bytes& h, Bytes&, wire::Entry&) { header_field(h, 0, 'X'); }, false, ErrorCode::protocol,
       "not a file stream", std::nullopt},
      {"another transfer", [&](Bytes& h, Bytes&, wire::Entry&) { header_field(h, 4, 99); }, false, ErrorCode::protocol,
       "file stream for another file", std::nullopt},
      {"another file", [&](Bytes& h, Bytes&, wire::Entry&) { header_field(h, 23, kIndex + 1); }, false,
       ErrorCode::protocol, "file stream for another file", std::nullopt},
      {"size not the offered one", [](Bytes&, Bytes&, wire::Entry& e) { e.size += 1; }, false, ErrorCode::protocol,
       "file size differs from the offer", std::nullopt},
      {"impossible chunk size", [&](Bytes& h, Bytes&, wire::Entry&) { header_field(h, 34, 0x80); }, false,
       ErrorCode::protocol, "chunk size 98304 is not allowed", std::nullopt},
      {"chunk list not of the root", [](Bytes& h, Bytes&, wire::Entry&) { h[wire::kFileHeaderSize + 40] ^= 1; }, false,
       ErrorCode::integrity, "the chunk list of dir/a.bin does not match its root", std::nullopt},
      {"header cut short", [](Bytes& h, Bytes& d, wire::Entry&) { h.resize(40), d.clear(); }, false,
       ErrorCode::protocol, "the stream ended early", std::nullopt},
      {"chunk list cut short", [](Bytes& h, Bytes& d, wire::Entry&) { h.resize(h.size() - 1), d.clear(); }, false,
       ErrorCode::protocol, "the stream ended early", std::nullopt},
      {"second chunk damaged", [](Bytes&, Bytes& d, wire::Entry&) { d[kChunk + 7] ^= 0xff; }, false,
       ErrorCode::integrity, "a chunk of dir/a.bin did not verify", kChunk},
      {"data cut short", [](Bytes&, Bytes& d, wire::Entry&) { d.resize(d.size() - 10); }, false, ErrorCode::protocol,
       "a file stream ended early", 2 * kChunk},
      {"one byte too many", [](Bytes&, Bytes& d, wire::Entry&) { d.push_back(0); }, false, ErrorCode::protocol,
       "data after the end of a file", 3 * kChunk - 100},
      {"stalls in the header", [](Bytes& h, Bytes& d, wire::Entry&) { h.resize(10), d.clear(); }, true,
       ErrorCode::timeout, "timeout: file header", std::nullopt},
      {"stalls in the data", [](Bytes&, Bytes& d, wire::Entry&) { d.resize(kChunk + 100); }, true, ErrorCode::timeout,
       "timeout: file data", kChunk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Receiving r;
    r.entry.size = content.size();
    FileBytes sent = stream_of(content);
    c.change(sent.head, sent.data, r.entry);
    Bytes all = sent.head;
    all.insert(all.end(), sent.data.begin(), sent.data.end());
    auto got = r.over([&](quic::Connection& conn) { return send_bytes(conn, all, !c.stalls); }, std::nullopt,
                      c.stalls ? std::function<void()>([&] { r.time_out_the_stalled_read(); }) : nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code);
    EXPECT_EQ(got.error().message, c.message);
    const auto record = r.record();
    if (c.staged_size) {
      // What was verified stays, the file is still named as the one being written, and the
      // journal says it was started but never that it was complete.
      ASSERT_TRUE(fs::exists(r.staged));
      EXPECT_EQ(fs::file_size(r.staged), *c.staged_size);
      EXPECT_EQ(test::Sandbox::read(r.staged), text_of(Bytes(content.begin(), content.begin() + *c.staged_size)));
      EXPECT_EQ(r.ctl->partial(), r.staged);
      EXPECT_EQ(record.starts.at(kIndex), "a.bin");
    } else {
      EXPECT_FALSE(fs::exists(r.staged));
      EXPECT_TRUE(record.starts.empty());
    }
    EXPECT_TRUE(record.dones.empty());
    EXPECT_EQ(r.ctl->files_done.load(), 0u);
  }
}

TEST(ReceiveFile, WritesAVerifiedFileUnderAFreeNameAndJournalsIt) {
  Receiving r;
  // Another entry already took the offered name in the staging folder.
  r.stage("dir/a.bin", "an earlier entry's file");
  const Bytes content = content_of(2 * kChunk + 5, 2);
  r.entry.size = content.size();
  FileBytes sent = stream_of(content);
  Bytes all = sent.head;
  all.insert(all.end(), sent.data.begin(), sent.data.end());

  auto got = r.over([&](quic::Connection& conn) { return send_bytes(conn, all); });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, sent.header.file_root);
  const fs::path second = r.staged.parent_path() / "a (2).bin";
  EXPECT_EQ(test::Sandbox::read(second), text_of(content));
  EXPECT_EQ(test::Sandbox::read(r.staged), "an earlier entry's file");
  const auto record = r.record();
  EXPECT_EQ(record.starts.at(kIndex), "a (2).bin");
  EXPECT_EQ(record.dones.at(kIndex), (placement::journal::Done{kChunk, sent.header.file_root}));
  EXPECT_EQ(r.ctl->files_done.load(), 1u);
  EXPECT_FALSE(r.ctl->partial());
  EXPECT_EQ(r.ctl->snapshot().bytes_done, content.size());
}

TEST(ReceiveFile, ResumesAtTheLastVerifiedChunk) {
  const Bytes content = content_of(3 * kChunk - 100, 3);
  Bytes damaged_middle = content;
  damaged_middle[kChunk + 1] ^= 1;
  damaged_middle.insert(damaged_middle.end(), 50, 'x');  // longer than the file, too
  Bytes damaged_first = content;
  damaged_first[0] ^= 1;
  struct Case {
    const char* what;
    std::optional<Bytes> staged;  // none: the hint has no name
    std::uint32_t chunk;          // the resume point sent back
  };
  const Case cases[] = {
      {"staged copy verifies whole", content, 3},
      {"damaged in the middle and too long", damaged_middle, 1},
      {"first chunk damaged", damaged_first, 0},
      {"no name: a new file", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Receiving r;
    r.entry.size = content.size();
    if (c.staged) r.stage(kPath, text_of(*c.staged));
    FileBytes sent = stream_of(content);
    std::optional<wire::msg::ResumeAt> asked;
    auto sender = [&](quic::Connection& conn) -> asio::awaitable<void> {
      auto stream = co_await conn.open_uni();
      if (!stream) co_return;
      (void)co_await stream->write_all(sent.head);
      // The receiver's control stream shows once it wrote the resume point.
      auto control = co_await conn.accept_bidi();
      if (!control) co_return;
      auto msg = co_await peer::read_msg(*control);
      if (!msg || !msg->get<wire::msg::ResumeAt>()) co_return;
      asked = *msg->get<wire::msg::ResumeAt>();
      const auto from = wire::resume_offset(content.size(), kChunk, asked->chunk);
      (void)co_await stream->write_all(std::span(sent.data).subspan(from));
      (void)stream->finish();
      (void)co_await stream->wait_acknowledged();
    };
    reception::ResumeHint hint;
    if (c.staged) hint.name = "a.bin";
    auto got = r.over(sender, hint);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, (wire::msg::ResumeAt{kIndex, c.chunk}));
    EXPECT_EQ(test::Sandbox::read(r.staged), text_of(content));
    const auto info = r.ctl->snapshot();
    const std::uint64_t present = std::min<std::uint64_t>(std::uint64_t{c.chunk} * kChunk, content.size());
    EXPECT_EQ(info.resumed_bytes, present);
    EXPECT_EQ(info.bytes_done, content.size());
    EXPECT_EQ(info.state, records::TransferState::transferring);
    // A file taken up again was started by the earlier run; only a new one is journalled now.
    EXPECT_EQ(r.record().starts.contains(kIndex), !c.staged);
  }
}

TEST(ReceiveFile, NeverWritesThroughALinkInTheStagingFolder) {
  const Bytes content = content_of(1000, 4);
  struct Case {
    const char* what;
    bool resume;
    std::function<void(Receiving&)> replace;
    std::string message;
  };
  const Case cases[] = {
      {"the file's folder became a link", false,
       [](Receiving& r) {
         fs::remove_all(r.staged.parent_path());
         fs::create_symlink(r.box / "outside", r.staged.parent_path());
       },
       "creating dir/a.bin: "},
      {"the offered name is a dangling link", false,
       [](Receiving& r) { fs::create_symlink(r.box / "outside" / "a.bin", r.staged); }, ""},
      {"the partly received file became a link", true,
       [](Receiving& r) { fs::create_symlink(r.box / "outside" / "a.bin", r.staged); },
       "the partly received file is not a regular file any more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Receiving r;
    fs::create_directories(r.box / "outside");
    r.box.write("outside/a.bin", "not to be touched");
    c.replace(r);
    r.entry.size = content.size();
    FileBytes sent = stream_of(content);
    Bytes all = sent.head;
    all.insert(all.end(), sent.data.begin(), sent.data.end());
    std::optional<reception::ResumeHint> hint;
    if (c.resume) hint = ResumeHint{"a.bin", nullptr};
    auto got = r.over([&](quic::Connection& conn) { return send_bytes(conn, all); }, hint);
    EXPECT_EQ(test::Sandbox::read(r.box / "outside" / "a.bin"), "not to be touched");
    if (c.message.empty()) {
      // The link keeps its name; the file goes beside it.
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(test::Sandbox::read(r.staged.parent_path() / "a (2).bin"), text_of(content));
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, ErrorCode::io);
    EXPECT_TRUE(got.error().message.starts_with(c.message)) << got.error().message;
  }
}

TEST(ReceiveFile, KeepsTheSentModificationTimeUnlessItLiesTooFarAhead) {
  constexpr std::int64_t kDay = 86'400;
  const std::int64_t now = 1'700'000'000;  // the manual clock's wall time
  struct Case {
    const char* what;
    std::optional<std::int64_t> mtime_ms;
    bool preserve;
    std::optional<timespec> expected;  // none: the time of writing
  };
  const Case cases[] = {
      {"a past time", 1'600'000'000'123, true, timespec{1'600'000'000, 123'000'000}},
      {"before 1970", -1500, true, timespec{-2, 500'000'000}},
      {"366 days ahead", (now + 366 * kDay) * 1000, true, timespec{now + 366 * kDay, 0}},
      {"a second more", (now + 366 * kDay + 1) * 1000, true, std::nullopt},
      {"not wanted", 1'600'000'000'000, false, std::nullopt},
      {"none sent", std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Receiving r;
    test::edit_settings(r.node, [&](store::Settings& s) { s.preserve_mtime = c.preserve; });
    r.entry.mtime_ms = c.mtime_ms;
    FileBytes sent = stream_of({});  // an empty file: the header alone
    EXPECT_EQ(sent.head.size(), wire::kFileHeaderSize);
    const auto before = std::chrono::system_clock::now();
    auto got = r.over([&](quic::Connection& conn) { return send_bytes(conn, sent.head); });
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, sent.header.file_root);
    struct stat st {};
    ASSERT_EQ(::stat(r.staged.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    if (c.expected) {
      EXPECT_EQ(st.st_mtim.tv_sec, c.expected->tv_sec);
      EXPECT_EQ(st.st_mtim.tv_nsec, c.expected->tv_nsec);
    } else {
      EXPECT_GE(st.st_mtim.tv_sec, std::chrono::system_clock::to_time_t(before) - 1);
    }
  }
}

// Files read whole go to the disk a batch at a time in offer order, each journalled as
// receive_file journals a file once its batch is written. A damaged file ends the writes: it is
// left with its verified chunks and named as the partly received file, and nothing after it is
// created, then or later, whether the files share one folder or a batch spans several. Once
// enough is written their file system is flushed behind them while more are written, and the
// drain still ends with every file in place.
TEST(SmallWrites, WritesBatchesInOrderUpToADamagedFile) {
  constexpr std::uint32_t kFiles = 2 * reception::kBatchFiles + 4;
  constexpr std::uint32_t kBatch = reception::kBatchFiles;
  const struct {
    const char* what;
    std::optional<std::uint32_t> damaged;  // in its second chunk
    std::size_t padding = 0;               // bytes added to every file
    std::uint32_t per_folder = 0;          // files in each folder, in offer order; none: all in one
  } cases[] = {{"every file verifies", std::nullopt},
               {"a file of the first batch is damaged", 5},
               {"a file of the second batch is damaged", kBatch + 3},
               {"files flushed behind as more are written",
                std::nullopt,
                static_cast<std::size_t>(reception::kFlushBehindFileBytes / reception::kBatchFiles)},
               {"a file of the first batch is damaged, a folder a batch", 5, 0, kBatch},
               {"a file of the second batch is damaged, folders across batches", kBatch + 3, 0, 5},
               {"every file verifies, folders across batches", std::nullopt, 0, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto folder_of = [&](std::uint32_t i) {
      return c.per_folder == 0 ? std::string("dir") : "d" + std::to_string(i / c.per_folder);
    };
    Receiving r;
    // Another entry already took the first file's name in the staging folder.
    r.stage(folder_of(0) + "/f0", "an earlier entry's file");
    for (std::uint32_t i = 0; i <= kFiles; ++i) fs::create_directories(r.staging / folder_of(i));
    std::vector<Bytes> contents;
    std::vector<Result<void>> results;
    quic::test::run([&](asio::io_context&) -> asio::awaitable<void> {
      reception::SmallWrites writes(transfer::transfer_list(r.node), *r.ctl, &*r.journal, r.staging,
                                    std::make_shared<reception::StagedFolder>(), &r.pool);
      auto add = [&](std::uint32_t i) {
        // Every third file has two chunks; the first is empty unless the case pads every file.
        const std::size_t size = (i % 3 == 2 ? kChunk : 0) + 10 * i + c.padding;
        contents.push_back(content_of(size, static_cast<std::uint8_t>(i)));
        reception::WholeFile file{.index = i,
                       .path = folder_of(i) + "/f" + std::to_string(i),
                       .chunk_size = kChunk,
                       .root = stream_of(contents.back()).header.file_root,
                       .hashes = hashes_of(contents.back()),
                       .bytes = contents.back(),
                       .mtime = std::nullopt};
        if (c.damaged == i) file.bytes[kChunk + 1] ^= 1;
        writes.add(std::move(file));
      };
      for (std::uint32_t i = 0; i < kFiles; ++i) {
        add(i);
        if (writes.full()) results.push_back(co_await writes.write());
      }
      results.push_back(co_await writes.drain());
      add(kFiles);
      results.push_back(co_await writes.drain());
      // A pool thread may still be inside the wake-up of its last hand-back; the context is
      // torn down right after this body, so the pool ends first.
      r.pool.join();
    });
    const std::uint32_t written = c.damaged.value_or(kFiles + 1);
    const auto record = r.record();
    std::uint64_t bytes = 0;
    for (std::uint32_t i = 0; i <= kFiles; ++i) {
      const std::string name = i == 0 ? "f0 (2)" : "f" + std::to_string(i);
      const fs::path path = r.staging / folder_of(i) / name;
      if (i < written) {
        EXPECT_EQ(test::Sandbox::read(path), text_of(contents[i])) << name;
        EXPECT_EQ(record.starts.at(i), name);
        EXPECT_EQ(record.dones.at(i), (placement::journal::Done{kChunk, stream_of(contents[i]).header.file_root})) << name;
        bytes += contents[i].size();
      } else if (i == written && c.damaged) {
        EXPECT_EQ(test::Sandbox::read(path), text_of(Bytes(contents[i].begin(), contents[i].begin() + kChunk)));
        EXPECT_EQ(record.starts.at(i), name);
        EXPECT_FALSE(record.dones.contains(i));
        EXPECT_EQ(r.ctl->partial(), path);
      } else {
        EXPECT_FALSE(fs::exists(path)) << name;
        EXPECT_FALSE(record.starts.contains(i)) << name;
      }
    }
    EXPECT_EQ(r.ctl->files_done.load(), written);
    EXPECT_EQ(r.ctl->snapshot().bytes_done, bytes);
    if (!c.damaged) {
      EXPECT_TRUE(std::all_of(results.begin(), results.end(), [](const Result<void>& x) { return x.ok(); }));
      continue;
    }
    EXPECT_TRUE(results.front());
    // The failure is told once its batch ended, and again by every later write; the drains
    // tell it.
    const auto told = std::find_if(results.begin(), results.end(), [](const Result<void>& x) { return !x.ok(); });
    EXPECT_LE(told - results.begin(), static_cast<std::ptrdiff_t>(results.size()) - 2);
    for (auto i = static_cast<std::size_t>(told - results.begin()); i < results.size(); ++i) {
      ASSERT_FALSE(results[i]);
      EXPECT_EQ(results[i].error().code, ErrorCode::integrity);
      EXPECT_EQ(results[i].error().message,
                "a chunk of " + folder_of(written) + "/f" + std::to_string(written) + " did not verify");
    }
  }
}

// Files forced as they ended need nothing more; a few others are forced one by one, and
// only many go with their whole file system, which also waits for other programs' writes.
TEST(ReceiveFile, StagedDataByTheFilesNotForcedAsTheyEnded) {
  auto files = [](std::size_t count, std::uint64_t size) {
    std::vector<wire::Entry> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back({"f" + std::to_string(i), wire::EntryKind::file, size, {}});
    return out;
  };
  auto with_folder = [](std::vector<wire::Entry> entries) {
    entries.push_back({"d", wire::EntryKind::dir, 0, {}});
    return entries;
  };
  const struct {
    const char* what;
    std::vector<wire::Entry> entries;
    bool kept_from_before;
    placement::StagedData expected;
  } cases[] = {
      {"nothing", {}, false, placement::StagedData::forced},
      {"a folder only", with_folder({}), false, placement::StagedData::forced},
      {"large files", with_folder(files(3, reception::kForcedOnEndBytes)), false, placement::StagedData::forced},
      {"one small file", files(1, reception::kForcedOnEndBytes - 1), false, placement::StagedData::few_unforced},
      {"an empty file", files(1, 0), false, placement::StagedData::few_unforced},
      {"as many small files as are forced one by one", files(reception::kFewUnforcedFiles, 10), false, placement::StagedData::few_unforced},
      {"one small file more", files(reception::kFewUnforcedFiles + 1, 10), false, placement::StagedData::unforced},
      {"a large file kept from before a restart", files(1, reception::kForcedOnEndBytes), true, placement::StagedData::few_unforced},
      {"many large files kept from before", files(reception::kFewUnforcedFiles + 1, reception::kForcedOnEndBytes), true,
       placement::StagedData::unforced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reception::staged_data(c.entries, c.kept_from_before), c.expected);
  }
}

}  // namespace
}  // namespace marn::reception

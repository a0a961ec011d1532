// The sending side of a transfer over real loopback QUIC, against a scripted receiver that
// speaks the peer messages and reads the file streams itself.
#include "daemon/core/sending/send.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "daemon/core/node/core.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/queue/job.h"
#include "daemon/core/queue/store.h"
#include "daemon/core/sending/hash.h"
#include "daemon/core/sending/pacing.h"
#include "daemon/core/sending/scan.h"
#include "daemon/core/sending/sending.h"
#include "daemon/core/wire/file_header.h"
#include "daemon/core/wire/offer.h"
#include "tests/core/node/node_fixture.h"
#include "tests/quic/quic_fixture.h"

namespace marn::sending {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using records::TransferState;
using wire::Msg;

constexpr std::uint32_t kMiB = 1u << 20;
// 32 hex digits, the form wire::parse_transfer_id reads. make_ctl gives this id to each record it
// makes, so scripts can compare against it.
const std::string kSendId = "00112233445566778899aabbccddeeff";

// Repeatable filler from a linear congruential generator; the arithmetic wraps at 32 bits by
// design. The top byte is taken because the low bits of such a generator repeat after short
// periods. Tests use different seeds so that files do not share content.
std::string pattern_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Size 0 and no time, as the scan gives for folders.
wire::Entry folder_entry(std::string path) { return {std::move(path), wire::EntryKind::dir, 0, std::nullopt}; }

// What the receiver saw of one file stream.
struct FileSeen {
  wire::FileHeader header;
  std::vector<ChunkHash> hashes;
  std::string data;
  // Set when the sender reset the stream. It stays empty after a normal end and after other stream
  // errors.
  std::optional<std::uint64_t> reset_code;
};

// Holds the size of each "offer_entries" message apart from the joined entries, so a test can
// check both the batching and the content.
struct OfferSeen {
  Msg::Offer offer;
  std::vector<std::size_t> batches;
  std::vector<wire::Entry> entries;
};

// The receiving end: one connection, the session stream the sender opened.
struct Receiver {
  quic::Connection conn;
  // Empty until read_offer accepts the stream, so read_offer has to run before read, say or
  // read_transfer_end.
  quic::Stream session;

  // within gives nothing when the time is up. That becomes an ordinary error here, so a silent
  // sender fails the test instead of hanging it.
  asio::awaitable<Result<Msg>> read() {
    auto got = co_await quic::test::within(peer::read_msg(session), std::chrono::seconds(10));
    if (!got) co_return MarnError::make(ErrorCode::timeout, "the sender said nothing");
    co_return std::move(*got);
  }
  asio::awaitable<void> say(Msg msg) { EXPECT_TRUE((co_await peer::write_msg(session, msg)).ok()); }
  // Reads the message that closes the files: "transfer_end".
  asio::awaitable<void> read_transfer_end() {
    auto end = co_await read();
    EXPECT_TRUE(end && end->is<Msg::TransferEnd>());
  }

  // Accepts the session stream and reads the offer up to "offer_end".
  asio::awaitable<OfferSeen> read_offer() {
    OfferSeen seen;
    auto s = co_await conn.accept_bidi();
    if (!s) {
      // Coroutines cannot use gtest's ASSERT macros, which contain a plain return, so failures are
      // recorded and what was seen so far is returned.
      ADD_FAILURE() << "no session stream";
      co_return seen;
    }
    session = *s;
    auto first = co_await read();
    if (!first || !first->is<Msg::Offer>()) {
      ADD_FAILURE() << "no offer";
      co_return seen;
    }
    seen.offer = *first->get<Msg::Offer>();
    // The bound ends the loop even if a sender never stops sending batches.
    for (int i = 0; i < 1000; ++i) {
      auto m = co_await read();
      if (!m) break;
      // The one good way out. A read error or another message leaves the loop and is recorded as a
      // failure below.
      if (m->is<Msg::OfferEnd>()) co_return seen;
      const auto* batch = m->get<Msg::OfferEntries>();
      if (!batch) break;
      seen.batches.push_back(batch->entries.size());
      seen.entries.insert(seen.entries.end(), batch->entries.begin(), batch->entries.end());
    }
    ADD_FAILURE() << "the offer did not end";
    co_return seen;
  }

  // Reads the next file stream's header and chunk list; the data follow through read_data.
  asio::awaitable<std::optional<std::pair<quic::Stream, FileSeen>>> open_file() {
    // A file stream carries a header of fixed size, then one 32-byte hash for each chunk, then the
    // data. The stream is handed back after the hashes, so a script can act before any data are
    // read.
    auto s = co_await conn.accept_uni();
    if (!s) co_return std::nullopt;
    FileSeen seen;
    std::array<std::uint8_t, wire::kFileHeaderSize> head{};
    auto got = co_await s->read_exact(head);
    // read_exact reports how many bytes came, and fewer than asked means that the stream ended
    // early.
    if (!got || *got != head.size()) co_return std::nullopt;
    seen.header = *wire::FileHeader::decode(head);
    // Resized before the span is made: the hashes are read straight into the vector's memory,
    // which must not move after that.
    seen.hashes.resize(seen.header.chunk_count);
    std::span<std::uint8_t> list(reinterpret_cast<std::uint8_t*>(seen.hashes.data()), seen.hashes.size() * 32);
    // An empty file has no chunks, so there is nothing to wait for.
    if (!list.empty()) {
      auto l = co_await s->read_exact(list);
      if (!l || *l != list.size()) co_return std::nullopt;
    }
    co_return std::pair{*s, std::move(seen)};
  }
  // Reads the offer, gives `answer` and opens the first file stream.
  asio::awaitable<std::optional<std::pair<quic::Stream, FileSeen>>> accept_and_open(Msg::OfferAnswer answer) {
    // The offer is dropped here; scripts that check it call read_offer themselves.
    co_await read_offer();
    co_await say(answer);
    co_return co_await open_file();
  }
  // Appends data until the stream ends, so it can go on from what open_file returned. An empty
  // piece marks the normal end; an error ends it as well, and a reset leaves its code in seen.
  static asio::awaitable<void> read_data(quic::Stream& s, FileSeen& seen) {
    for (int i = 0; i < 100'000; ++i) {
      auto piece = co_await s.read_chunk();
      if (!piece) {
        if (piece.error().kind == quic::StreamErrorKind::reset_by_peer) seen.reset_code = piece.error().code;
        co_return;
      }
      if (piece->empty()) co_return;
      seen.data.append(piece->begin(), piece->end());
    }
  }
  asio::awaitable<std::optional<FileSeen>> read_file() {
    auto opened = co_await open_file();
    if (!opened) co_return std::nullopt;
    co_await read_data(opened->first, opened->second);
    // Returned after a reset too. Callers who care must look at reset_code.
    co_return std::move(opened->second);
  }
  // The one file of a transfer, then "transfer_end", confirmed.
  asio::awaitable<std::optional<FileSeen>> read_file_and_confirm() {
    // The order follows the protocol: the data, then "transfer_end" on the session stream, then
    // the verdict the sender is waiting for.
    auto seen = co_await read_file();
    co_await read_transfer_end();
    co_await say(Msg::TransferResult{true});
    co_return seen;
  }
};

// A node with a blocking pool, a sender and a receiver endpoint, and the files to send.
class SendTest : public ::testing::Test {
protected:
  // SendClockTest passes a manual clock through here; the other tests pass none.
  explicit SendTest(std::shared_ptr<async::Clock> clock = nullptr) : node_fx_(std::nullopt, std::move(clock)) {}

  const node::Node& node() const { return node_fx_.node(); }

  // Copies the totals out of content, so the files and folders must have been added before this is
  // called.
  transfer::CtlPtr make_ctl(const Scan& content, bool guest = false) {
    records::TransferInfo info;
    info.transfer_id = kSendId;
    info.total_bytes = content.total_bytes;
    info.entry_count = static_cast<std::uint32_t>(content.entries.size());
    info.guest = guest;
    info.state = TransferState::connecting;
    return transfer::TransferCtl::make(std::move(info), node().clock().now());
  }

  // A file below the sandbox and its entry.
  void add_file(Scan& content, const std::string& name, const std::string& bytes,
                std::optional<std::uint64_t> claimed = std::nullopt) {
    // The name is both the path below the sandbox and the path in the offer. A claimed size goes
    // into the entry and the totals while the file keeps its real bytes, which imitates a source
    // that changed after the scan.
    auto path = box_.write(name, bytes);
    const std::uint64_t size = claimed.value_or(bytes.size());
    content.entries.push_back({name, wire::EntryKind::file, size, std::int64_t{1'700'000'000'000}});
    content.sources.push_back(path.string());
    content.total_bytes += size;
    ++content.file_count;
  }
  static void add_folder(Scan& content, const std::string& name) {
    content.entries.push_back(folder_entry(name));
    // The empty source keeps sources and entries at the same indexes.
    content.sources.push_back(std::nullopt);
  }

  // Runs send_over against `script`, both ends with `transport`.
  Result<void> run_send(Scan content, SendOptions options, transfer::CtlPtr ctl,
                        std::function<asio::awaitable<void>(Receiver&)> script,
                        quic::TransportSettings transport = quic::test::fast_transport()) {
    // Starts as an error, so a run that never gets as far as the send cannot pass for a success.
    Result<void> result = MarnError::make(ErrorCode::internal, "the send did not run");
    quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto sender =
          quic::test::make_endpoint(io, quic::test::make_identity().credentials, quic::test::config_with(transport));
      auto receiver =
          quic::test::make_endpoint(io, quic::test::make_identity().credentials, quic::test::config_with(transport));
      auto pair = co_await quic::test::connect(sender, receiver);
      CO_ASSERT_TRUE(pair.ok());
      auto session = co_await pair->client.open_bidi();
      CO_ASSERT_TRUE(session.ok());
      Receiver rx{pair->server, {}};
      Sending& sends = sending::sending(node());
      // Both sides run at the same time on one io_context, and && waits for both. A script that
      // never returns would hold the test up even after the send is over. The session stream is
      // opened here, but the receiver gets it through accept_bidi.
      co_await (sending(result, sends.send_over(*session, std::move(content), std::move(options), ctl, pair->client)) &&
                script(rx));
      co_await quic::test::shut(sender, receiver);
    });
    return result;
  }

  // A file last changed an hour ago, so that its stamp vouches for hashes taken now, as a
  // scan finds it.
  struct Settled {
    std::filesystem::path path;
    Scan scan;
    FileStamp stamp;
  };
  // Writes the file, sets its time back an hour, scans it and takes its stamp. Gives nothing when
  // the scan or the stamp fails, so callers check the result before using it.
  std::optional<Settled> settled_file(const std::string& name, const std::string& bytes) {
    const auto path = box_.write(name, bytes);
    // Must come before the scan, since the scan and the stamp should see the old time.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    const std::vector<std::string> chosen{path.string()};
    auto scanned = scan(chosen);
    if (!scanned) return std::nullopt;
    const std::optional<FileStamp> stamp = stamp_at(*scanned, 0);
    if (!stamp) return std::nullopt;
    return Settled{path, std::move(*scanned), *stamp};
  }
  // Chunk hashes that match no bytes: a chunk list holding them came from the pins.
  static std::vector<ChunkHash> stale_hashes(std::size_t count, std::uint8_t fill) {
    std::vector<ChunkHash> out(count);
    for (auto& h : out) h.fill(fill);
    return out;
  }

  // Wraps the send so that a script running beside it can tell from send_returned_ whether it is
  // over. The flag is cleared first because one test runs several sends.
  asio::awaitable<void> sending(Result<void>& out, asio::awaitable<Result<void>> send) {
    send_returned_ = false;
    out = co_await std::move(send);
    send_returned_ = true;
  }

  marn::test::NodeFixture node_fx_;
  marn::test::Sandbox box_;
  bool send_returned_ = false;
};

// Feeds the entries in offer order and returns the transfer's root. Folders are fed with an
// all-zero file root.
wire::manifest::Root root_of(const std::vector<std::pair<wire::Entry, wire::manifest::Root>>& fed) {
  wire::TransferRoot root;
  for (const auto& [entry, file_root] : fed) root.add(entry, file_root);
  return root.finish();
}

// Works out the root from the bytes in memory, apart from the sender's own reading. The last chunk
// takes what is left, and an empty string gives a root over no hashes.
wire::manifest::Root file_root_of(const std::string& bytes, std::uint32_t chunk_size) {
  std::vector<ChunkHash> hashes;
  for (std::size_t at = 0; at < bytes.size(); at += chunk_size) {
    const auto n = std::min<std::size_t>(chunk_size, bytes.size() - at);
    hashes.push_back(hash_chunk({reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, n}));
  }
  return wire::manifest::file_root(bytes.size(), chunk_size, hashes);
}

// The whole path once: offer, acceptance, one stream for each file, "transfer_end" with the root
// over all entries, and the verdict. The folder is part of the offer and the root but gets no
// stream.
TEST_F(SendTest, StreamsEveryFileInOrderAndSucceedsOnTheVerdict) {
  Scan content;
  const std::string big = pattern_bytes(2 * kMiB + 12'345, 1);
  add_folder(content, "d");
  add_file(content, "d/big", big);
  add_file(content, "d/empty", "");
  add_file(content, "small", "hello");
  auto ctl = make_ctl(content);
  ctl->peer_withdraws = true;
  std::vector<FileSeen> files;
  std::string end_root;

  auto result = run_send(content, {.revision = 3, .resumable = true}, ctl, [&](Receiver& rx) -> asio::awaitable<void> {
    auto offer = co_await rx.read_offer();
    EXPECT_EQ(offer.offer.transfer_id, kSendId);
    EXPECT_EQ(offer.offer.entry_count, 4u);
    // The folder and the empty file count nothing, and "hello" adds five bytes.
    EXPECT_EQ(offer.offer.total_bytes, big.size() + 5);
    EXPECT_EQ(offer.offer.revision, 3u);
    EXPECT_TRUE(offer.offer.resumable);
    EXPECT_FALSE(offer.offer.content || offer.offer.origin || offer.offer.text_hint);
    EXPECT_EQ(offer.entries, content.entries);
    // The state is already that of waiting for the answer once the offer has been read, before the
    // script replies.
    EXPECT_EQ(ctl->snapshot().state, TransferState::awaiting_acceptance);
    co_await rx.say(Msg::OfferAnswer{true, std::nullopt, false});
    // Each stream is read to its end before the next is accepted, so files arrive in offer order.
    for (int i = 0; i < 3; ++i) {
      auto f = co_await rx.read_file();
      CO_ASSERT_TRUE(f.has_value());
      files.push_back(std::move(*f));
    }
    auto end = co_await rx.read();
    CO_ASSERT_TRUE(end && end->is<Msg::TransferEnd>());
    end_root = end->get<Msg::TransferEnd>()->transfer_root;
    co_await rx.say(Msg::TransferResult{true});
  });

  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_EQ(files.size(), 3u);
  // The index is the position in the offer, where the folder takes 0.
  const std::array<std::uint32_t, 3> indexes = {1, 2, 3};
  const std::array<std::string, 3> bytes = {big, "", "hello"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& f = files[i];
    EXPECT_EQ(f.header.transfer_id, *wire::parse_transfer_id(kSendId));
    EXPECT_EQ(f.header.file_index, indexes[i]);
    EXPECT_EQ(f.header.size, bytes[i].size());
    EXPECT_EQ(f.header.chunk_size, kMiB);
    EXPECT_EQ(f.header.file_root, file_root_of(bytes[i], kMiB));
    EXPECT_EQ(f.data, bytes[i]);
    EXPECT_FALSE(f.reset_code);
  }
  // 2 MiB + 12,345 bytes need a third, partly filled chunk.
  EXPECT_EQ(files[0].header.chunk_count, 3u);
  EXPECT_EQ(files[1].header.chunk_count, 0u);
  const auto expected_root = root_of({{content.entries[0], {}},
                                      {content.entries[1], file_root_of(big, kMiB)},
                                      {content.entries[2], file_root_of("", kMiB)},
                                      {content.entries[3], file_root_of("hello", kMiB)}});
  EXPECT_EQ(end_root, ids::hex(expected_root));
  const auto info = ctl->snapshot();
  // send_over leaves the record in this state even after a good verdict; it does not set a final
  // one itself.
  EXPECT_EQ(info.state, TransferState::verifying_integrity);
  EXPECT_FALSE(info.current_path);
  EXPECT_FALSE(info.answer_by);
  EXPECT_EQ(info.bytes_done, content.total_bytes);
}

// A batch closes at 500 entries or earlier by size: 129 paths of 4000 bytes are 516,000 bytes, and
// the 130th goes into a second message. An empty offer sends no batch, just its start and end.
TEST_F(SendTest, OfferEntriesAreBatchedByCountAndSize) {
  struct Case {
    std::size_t entries;
    std::size_t path_bytes;
    std::vector<std::size_t> batches;
  };
  const Case cases[] = {
      {1200, 8, {500, 500, 200}},
      {130, 4000, {129, 1}},
      {0, 0, {}},
  };
  // Encoded by the offer itself, and ahead of it as the direct and queued sends do.
  for (const bool ahead : {false, true}) {
    for (const auto& c : cases) {
      Scan content;
      for (std::size_t i = 0; i < c.entries; ++i) {
        // The number in front keeps the paths distinct; resize fills them with 'p' up to the
        // wanted length.
        std::string path = std::to_string(i);
        path.resize(c.path_bytes, 'p');
        add_folder(content, path);
      }
      SendOptions options;
      if (ahead) {
        auto frames = entry_frames(content.entries);
        ASSERT_TRUE(frames.ok());
        options.entry_frames = std::make_shared<const EntryFrames>(std::move(*frames));
      }
      auto ctl = make_ctl(content);
      OfferSeen seen;
      auto result = run_send(content, options, ctl, [&](Receiver& rx) -> asio::awaitable<void> {
        seen = co_await rx.read_offer();
        // Declined because the batches are all this test needs, so no file phase follows.
        co_await rx.say(Msg::OfferAnswer{false, std::nullopt, false});
      });
      EXPECT_EQ(seen.batches, c.batches) << c.entries << " entries of " << c.path_bytes << ", ahead " << ahead;
      EXPECT_EQ(seen.entries, content.entries);
      EXPECT_EQ(result.error(), MarnError::make(ErrorCode::declined, "the other device declined the transfer"));
    }
  }
}

// Each answer here must end the send with no file stream opened. Errors from the receiver come
// back with their own code and text, while answers that break the protocol become protocol errors.
// A resume point or "complete" is refused unless resuming was agreed, and a resume point must not
// name a folder.
TEST_F(SendTest, AnswersThatEndTheSendBeforeAnyFile) {
  struct Case {
    const char* name;
    Msg answer;
    bool peer_can_resume;
    std::optional<MarnError> error;  // none: success
    bool unanswered;
  };
  const Case cases[] = {
      {"declined", Msg::OfferAnswer{false, std::nullopt, false}, true,
       MarnError::make(ErrorCode::declined, "the other device declined the transfer"), false},
      {"no space", Msg::Error{ErrorCode::no_space, "full"}, false, MarnError::make(ErrorCode::no_space, "full"), false},
      {"receiver timed out", Msg::Error{ErrorCode::timeout, "late"}, false, MarnError::make(ErrorCode::timeout, "late"),
       true},
      {"other message", Msg::OfferEnd{}, false, MarnError::protocol("unexpected answer to the offer"), false},
      {"complete", Msg::OfferAnswer{true, std::nullopt, true}, true, std::nullopt, false},
      {"complete without resume", Msg::OfferAnswer{true, std::nullopt, true}, false,
       MarnError::protocol("resume was not negotiated"), false},
      {"resume point without resume", Msg::OfferAnswer{true, 1u, false}, false,
       MarnError::protocol("resume was not negotiated"), false},
      {"resume point past the end", Msg::OfferAnswer{true, 3u, false}, true,
       MarnError::protocol("the resume point is not a file"), false},
      {"resume point on a folder", Msg::OfferAnswer{true, 0u, false}, true,
       MarnError::protocol("the resume point is not a file"), false},
  };
  for (const auto& c : cases) {
    Scan content;
    add_folder(content, "d");
    add_file(content, "d/f", "data");
    auto ctl = make_ctl(content);
    // The offer must clear this flag, or an old timeout would be taken for this attempt's. It may
    // be set again solely when the receiver reports a timeout.
    ctl->offer_timed_out = true;  // left from an earlier attempt
    bool stream_seen = false;
    auto result =
        run_send(content, {.peer_can_resume = c.peer_can_resume}, ctl, [&](Receiver& rx) -> asio::awaitable<void> {
          co_await rx.read_offer();
          co_await rx.say(c.answer);
          // Gives a wrongly opened stream 50 ms to show up. An accept that ends in an error would
          // count as seen too, so the connection has to stay open meanwhile.
          auto more = co_await quic::test::within(rx.conn.accept_uni(), std::chrono::milliseconds(50));
          stream_seen = more.has_value();
        });
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result.ok()) << c.name;
      // "Complete" means the receiver has it all, so the full size counts as resumed.
      EXPECT_EQ(ctl->snapshot().resumed_bytes, content.total_bytes) << c.name;
    }
    EXPECT_EQ(ctl->offer_timed_out.load(), c.unanswered) << c.name;
    EXPECT_FALSE(stream_seen) << c.name;
  }
}

TEST_F(SendTest, MalformedTransferIdFailsBeforeTheOffer) {
  Scan content;
  records::TransferInfo info;
  info.transfer_id = "not hex";
  auto ctl = transfer::TransferCtl::make(info, node().clock().now());
  // The script returns at once, because a send that fails on the id sends nothing to read.
  auto result = run_send(content, {}, ctl, [](Receiver&) -> asio::awaitable<void> { co_return; });
  EXPECT_EQ(result.error(), MarnError::protocol("malformed transfer id"));
}

// A resumed transfer: earlier files are not sent, their roots come from the pins or are
// hashed again; the resumed file goes out from the chunk "resume_at" names.
TEST_F(SendTest, ResumesFromTheReceiversPoint) {
  Scan content;
  // Sizes for the sum below: two small files that are passed over and one of 3 MiB + 7 bytes,
  // which is four chunks.
  const std::string a = pattern_bytes(1000, 2), b = pattern_bytes(3000, 3), c = pattern_bytes(3 * kMiB + 7, 4);
  add_file(content, "a", a);
  add_file(content, "b", b);
  add_file(content, "c", c);
  // A pin that differs from the file proves the pin is used instead of hashing again.
  wire::manifest::Root pinned{};
  pinned.fill(0x5a);
  auto pins = std::make_shared<queue::JobPins>(queue::JobRoots(box_ / "pins", 1));
  // Pins entry 0 alone, so the root of "b" has to come from hashing its file.
  ASSERT_TRUE(pins->roots.pin(0, kMiB, pinned).ok());
  auto ctl = make_ctl(content);
  std::optional<FileSeen> streamed;
  std::string end_root;
  std::optional<TransferState> state_at_answer;

  auto result =
      run_send(content, {.roots = pins, .peer_can_resume = true}, ctl, [&](Receiver& rx) -> asio::awaitable<void> {
        auto opened = co_await rx.accept_and_open({true, 2u, false});
        CO_ASSERT_TRUE(opened.has_value());
        // Read before the resume point is sent, while the sender holds the open stream and waits
        // for it.
        state_at_answer = ctl->snapshot().state;
        EXPECT_EQ(opened->second.header.file_index, 2u);
        EXPECT_EQ(opened->second.header.chunk_count, 4u);
        // Chunk 1 of entry 2: the first MiB is there already, so the data start at byte 1,048,576.
        // The header and the full chunk list were sent before this.
        co_await rx.say(Msg::ResumeAt{2, 1});
        co_await Receiver::read_data(opened->first, opened->second);
        streamed = std::move(opened->second);
        auto end = co_await rx.read();
        CO_ASSERT_TRUE(end && end->is<Msg::TransferEnd>());
        end_root = end->get<Msg::TransferEnd>()->transfer_root;
        co_await rx.say(Msg::TransferResult{true});
      });

  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_TRUE(streamed);
  EXPECT_EQ(state_at_answer, TransferState::resuming);
  EXPECT_EQ(streamed->data, c.substr(kMiB));
  // The root covers the files that were not sent as well. The made-up pin in first place shows
  // that the sender took it as it was.
  EXPECT_EQ(end_root, ids::hex(root_of({{content.entries[0], pinned},
                                        {content.entries[1], file_root_of(b, kMiB)},
                                        {content.entries[2], file_root_of(c, kMiB)}})));
  const auto info = ctl->snapshot();
  // 1000 + 3000 + 1,048,576 = 1,052,576 bytes that did not have to be sent again.
  EXPECT_EQ(info.resumed_bytes, a.size() + b.size() + kMiB);
  EXPECT_EQ(info.bytes_done, content.total_bytes);
  // The pin of the streamed file was taken.
  EXPECT_EQ(pins->roots.find(2)->root, file_root_of(c, kMiB));
}

// A pinned file that is as it was when pinned goes out with the chunk hashes its pin kept,
// without being read for them; one touched since is hashed again. Kept hashes that do not
// match the bytes let none of them through while each chunk is hashed as it is read; when
// the stamp vouches for them, the chunks go out as read, for the receiver to check.
TEST_F(SendTest, KeptHashesServeOnlyWhileTheFileIsUnchanged) {
  // Three chunks, matching the three stale hashes below.
  const std::string data = pattern_bytes(2 * kMiB + 9, 8);
  const std::optional<Settled> kept = settled_file("kept", data);
  ASSERT_TRUE(kept);
  const std::optional<Scan> scanned = kept->scan;
  const std::optional<FileStamp> stamp = kept->stamp;
  const std::vector<ChunkHash> stale = stale_hashes(3, 0x5a);
  struct Case {
    const char* name;
    std::int64_t pinned_earlier_ms;
    bool settled;
    bool kept_used;
  };
  for (const Case& c : {Case{"unchanged", 0, false, true}, Case{"unchanged, vouched for", 0, true, true},
                        Case{"touched since", 1, true, false}}) {
    SCOPED_TRACE(c.name);
    auto pins = std::make_shared<queue::JobPins>(queue::JobRoots(box_ / (std::string("pins ") + c.name), 1));
    FileStamp pinned = *stamp;
    // Makes the pin look taken one millisecond earlier than the file's time, which is enough for
    // its hashes to be dropped.
    pinned.mtime_ms -= c.pinned_earlier_ms;
    {
      // pins->mu is held while the pins are changed, since the send works on the same object.
      std::lock_guard lock(pins->mu);
      pins->keep(0, {.chunk_size = kMiB, .stamp = pinned, .hashes = stale, .settled = c.settled});
    }
    auto ctl = make_ctl(*scanned);
    std::optional<FileSeen> seen;
    auto result = run_send(*scanned, {.roots = pins, .peer_can_resume = true}, ctl,
                           [&](Receiver& rx) -> asio::awaitable<void> {
                             // Resumed at the file: its chunk list is read before any data flow.
                             auto opened = co_await rx.accept_and_open({true, 0u, false});
                             CO_ASSERT_TRUE(opened.has_value());
                             co_await rx.say(Msg::ResumeAt{0, 0});
                             co_await Receiver::read_data(opened->first, opened->second);
                             seen = std::move(opened->second);
                             // After a reset no "transfer_end" comes, so the script closes the
                             // connection and leaves instead of waiting for a message.
                             if (seen->reset_code) {
                               rx.conn.close(0, "");
                               co_return;
                             }
                             auto end = co_await rx.read();
                             CO_ASSERT_TRUE(end && end->is<Msg::TransferEnd>());
                             co_await rx.say(Msg::TransferResult{true});
                           });
    ASSERT_TRUE(seen);
    // Three outcomes. Stale hashes vouched for by the stamp go out with the true data, and this
    // script confirms without checking. Stale hashes not vouched for reset the stream at the first
    // chunk. A touched file is hashed afresh and gets its true root.
    if (c.kept_used && c.settled) {
      EXPECT_EQ(seen->hashes, stale);
      EXPECT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(seen->data, data);
    } else if (c.kept_used) {
      EXPECT_EQ(seen->hashes, stale);
      EXPECT_EQ(result.error().code, ErrorCode::source_changed);
      EXPECT_TRUE(seen->reset_code);
      // The first chunk already fails its check, so not one byte of data may have been sent.
      EXPECT_EQ(seen->data, "");
    } else {
      EXPECT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(seen->header.file_root, file_root_of(data, kMiB));
      EXPECT_EQ(seen->data, data);
    }
  }
}

// A queued file waits for its job's pin pass to go past it, then goes out with the hashes the
// pass kept, or hashed by the send when the pass kept none; a change the pass found ends the
// send, and so does a stop while it waits. The file is away from its path until the send
// shows it is at the file, so a send that hashed it without waiting fails. A pass of another
// revision is not waited for.
TEST_F(SendTest, AQueuedFileWaitsForItsPinPass) {
  const std::string data = pattern_bytes(2 * kMiB + 9, 9);
  const std::optional<Settled> file = settled_file("pass", data);
  ASSERT_TRUE(file);
  const std::filesystem::path& path = file->path;
  const std::optional<Scan> scanned = file->scan;
  const std::optional<FileStamp> stamp = file->stamp;
  // Within the same sandbox, so the move is a plain rename and the file comes back with its time
  // and inode unchanged.
  const auto away = box_ / "pass.away";
  const std::vector<ChunkHash> stale = stale_hashes(3, 0x6b);
  MarnError change = MarnError::make(ErrorCode::source_changed, "pass was modified after it was queued");
  change.path = "pass";
  enum class Then { keeps, finds_change, ends, stops, not_waited };
  struct Case {
    const char* name;
    std::uint32_t pass_revision;
    Then then;
  };
  for (const Case& c : {Case{"the pass keeps the hashes", 0, Then::keeps},
                        Case{"the pass finds a change", 0, Then::finds_change},
                        Case{"the pass ends without a pin", 0, Then::ends}, Case{"a stop", 0, Then::stops},
                        Case{"another revision's pass", 1, Then::not_waited}}) {
    SCOPED_TRACE(c.name);
    auto pins = std::make_shared<queue::JobPins>(queue::JobRoots(box_ / (std::string("pins ") + c.name), 0));
    async::Watch<PinPass> pass = pins->pin_pass();
    // Set before the send starts: the pass is running and has not got past entry 0, so the send
    // has something to wait for.
    pass.set({.revision = c.pass_revision, .running = true, .next = 0, .changed = {}});
    const bool waits = c.then != Then::not_waited;
    // A send that did not wait would find no file and fail. The case that is not meant to wait
    // keeps the file in place.
    if (waits) std::filesystem::rename(path, away);
    auto ctl = make_ctl(*scanned);
    ctl->peer_withdraws = true;
    std::optional<FileSeen> seen;
    std::optional<Msg> said;
    auto result = run_send(*scanned, {.roots = pins}, ctl, [&](Receiver& rx) -> asio::awaitable<void> {
      co_await rx.read_offer();
      co_await rx.say(Msg::OfferAnswer{true, std::nullopt, false});
      if (waits) {
        // Each post lets the other coroutines on the io_context run, until the record shows that
        // the send has reached the file. The bound keeps a send that never gets there from looping
        // forever.
        for (int i = 0; i < 100'000 && ctl->snapshot().current_path != "pass"; ++i) {
          co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }
        // Back in place before the pass moves on, because the send may open the file right after
        // that.
        std::filesystem::rename(away, path);
      }
      switch (c.then) {
        case Then::keeps: {
          // The hashes must be stored before the pass is set to next = 1, which tells the send
          // that entry 0 is done. The other way round it could wake and find no pin. The braces
          // release the lock before that.
          std::lock_guard lock(pins->mu);
          pins->keep(0, {.chunk_size = kMiB, .stamp = *stamp, .hashes = stale, .settled = true});
        }
          pass.set({.revision = 0, .running = true, .next = 1, .changed = {}});
          break;
        // Ends the pass without going past the file. The change it carries becomes the result of
        // the send, message and path included.
        case Then::finds_change: pass.set({.revision = 0, .running = false, .next = 0, .changed = change}); break;
        // The pass stops with neither a pin nor a change, so the send must hash the file itself.
        case Then::ends: pass.set({.revision = 0, .running = false, .next = 0, .changed = {}}); break;
        case Then::stops: ctl->request_stop(transfer::StopReason::cancel); break;
        case Then::not_waited: break;
      }
      // Reads the withdrawal before the connection is closed below, since closing first could lose
      // it.
      if (c.then == Then::finds_change) {
        auto told = co_await rx.read();
        if (told) said = *told;
      }
      if (c.then == Then::finds_change || c.then == Then::stops) {
        rx.conn.close(0, "");
        co_return;
      }
      seen = co_await rx.read_file_and_confirm();
    });
    switch (c.then) {
      case Then::finds_change:
        EXPECT_EQ(result.error(), change);
        EXPECT_EQ(said, Msg(Msg::Error{ErrorCode::withdrawn_by_peer,
                                       "the sender took the transfer back: its own file changed or is gone"}));
        break;
      case Then::stops: EXPECT_EQ(result.error(), cancelled_error()); break;
      default:
        ASSERT_TRUE(result.ok()) << result.error().message;
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->data, data);
        // Hashes in the list that match no bytes can have come from the pins alone; in the other
        // cases the root has to be that of the real content.
        if (c.then == Then::keeps) {
          EXPECT_EQ(seen->hashes, stale);
        } else {
          EXPECT_EQ(seen->header.file_root, file_root_of(data, kMiB));
        }
    }
  }
}

// A file of one chunk is hashed as it is read, so it does not wait for a running pin pass;
// a change the pass has found already still ends its send.
TEST_F(SendTest, AFileOfOneChunkDoesNotWaitForThePinPass) {
  Scan content;
  add_file(content, "one", "a single chunk");
  MarnError change = MarnError::make(ErrorCode::source_changed, "one was modified after it was queued");
  change.path = "one";
  // The first pass never moves beyond entry 0, so a send that waited for it would not finish. The
  // second has ended with a change for this very file.
  for (const PinPass& at : {PinPass{.revision = 0, .running = true, .next = 0, .changed = {}},
                            PinPass{.revision = 0, .running = false, .next = 0, .changed = change}}) {
    auto pins = std::make_shared<queue::JobPins>(queue::JobRoots(box_ / "pins", 0));
    async::Watch<PinPass> pass = pins->pin_pass();
    pass.set(at);
    auto ctl = make_ctl(content);
    ctl->peer_withdraws = true;
    std::optional<FileSeen> seen;
    auto result = run_send(content, {.roots = pins}, ctl, [&](Receiver& rx) -> asio::awaitable<void> {
      co_await rx.read_offer();
      co_await rx.say(Msg::OfferAnswer{true, std::nullopt, false});
      if (at.changed) {
        // The sender takes the transfer back.
        EXPECT_TRUE(co_await rx.read());
        rx.conn.close(0, "");
        co_return;
      }
      seen = co_await rx.read_file_and_confirm();
    });
    if (at.changed) {
      EXPECT_EQ(result.error(), change);
    } else {
      ASSERT_TRUE(result.ok()) << result.error().message;
      ASSERT_TRUE(seen);
      EXPECT_EQ(seen->data, "a single chunk");
    }
  }
}

TEST_F(SendTest, ResumePointOnEveryEntrySendsOnlyTheEnd) {
  Scan content;
  add_file(content, "a", "abc");
  auto ctl = make_ctl(content);
  // Starts as true, so the check at the end fails if the script never got that far.
  bool stream_seen = true;
  auto result = run_send(content, {.peer_can_resume = true}, ctl, [&](Receiver& rx) -> asio::awaitable<void> {
    co_await rx.read_offer();
    // One past the last index is allowed and means that all entries are there. The send then goes
    // straight to "transfer_end".
    co_await rx.say(Msg::OfferAnswer{true, 1u, false});
    auto end = co_await rx.read();
    EXPECT_TRUE(end && end->is<Msg::TransferEnd>());
    // Asked before the verdict is given, while the sender is still waiting and the connection is
    // open.
    auto more = co_await quic::test::within(rx.conn.accept_uni(), std::chrono::milliseconds(50));
    stream_seen = more.has_value();
    co_await rx.say(Msg::TransferResult{true});
  });
  EXPECT_TRUE(result.ok());
  EXPECT_FALSE(stream_seen);
  EXPECT_EQ(ctl->snapshot().resumed_bytes, 3u);
}

TEST_F(SendTest, WrongResumePointEndsTheSend) {
  // Another file than the open one, a chunk past the end, and a message that is no resume point.
  // The file has two chunks, so 2 would still be accepted as "all there" and 3 is the first value
  // that is not.
  const Msg bad[] = {Msg::ResumeAt{1, 0}, Msg::ResumeAt{0, 3}, Msg::OfferEnd{}};
  for (const auto& answer : bad) {
    Scan content;
    add_file(content, "a", pattern_bytes(kMiB + 1, 5));
    auto ctl = make_ctl(content);
    auto result = run_send(content, {.peer_can_resume = true}, ctl, [&](Receiver& rx) -> asio::awaitable<void> {
      auto opened = co_await rx.accept_and_open({true, 0u, false});
      CO_ASSERT_TRUE(opened.has_value());
      co_await rx.say(answer);
    });
    EXPECT_EQ(result.error(), MarnError::protocol("unexpected resume point"));
  }
}

// How the message after "transfer_end" decides the result. A failed check becomes an integrity
// error, an error from the receiver is passed on unchanged, and anything else breaks the protocol.
TEST_F(SendTest, VerdictCases) {
  struct Case {
    Msg verdict;
    MarnError error;
  };
  const Case cases[] = {
      {Msg::TransferResult{false},
       MarnError::make(ErrorCode::integrity, "the other device could not verify the transfer")},
      {Msg::Error{ErrorCode::unsafe_path, "bad"}, MarnError::make(ErrorCode::unsafe_path, "bad")},
      {Msg::OfferEnd{}, MarnError::protocol("unexpected end of transfer")},
  };
  for (const auto& c : cases) {
    Scan content;
    add_file(content, "a", "x");
    auto ctl = make_ctl(content);
    auto result = run_send(content, {}, ctl, [&](Receiver& rx) -> asio::awaitable<void> {
      co_await rx.read_offer();
      co_await rx.say(Msg::OfferAnswer{true, std::nullopt, false});
      co_await rx.read_file();
      co_await rx.read_transfer_end();
      co_await rx.say(c.verdict);
    });
    EXPECT_EQ(result.error(), c.error);
  }
}

// A source that does not match its entry: longer is sent as hashed; shorter before hashing
// fails without a stream and is withdrawn only from a receiver that can take it.
TEST_F(SendTest, SourceThatDiffersFromItsEntryBeforeHashing) {
  for (bool withdraws : {true, false}) {
    Scan content;
    // Three bytes on disk for an entry of ten.
    add_file(content, "short", "abc", 10);
    auto ctl = make_ctl(content);
    ctl->peer_withdraws = withdraws;
    std::optional<Msg> told;
    auto result = run_send(content, {}, ctl, [&](Receiver& rx) -> asio::awaitable<void> {
      co_await rx.read_offer();
      co_await rx.say(Msg::OfferAnswer{true, std::nullopt, false});
      // A receiver that can take a withdrawal hears of it within this time; for the other one,
      // running out of time is the expected outcome.
      auto said = co_await quic::test::within(peer::read_msg(rx.session), std::chrono::milliseconds(300));
      if (said && *said) told = **said;
      rx.conn.close(0, "");
    });
    // The result is the same in both rounds; just what the receiver is told differs.
    EXPECT_EQ(result.error().code, ErrorCode::source_changed);
    if (withdraws) {
      ASSERT_TRUE(told);
      EXPECT_EQ(told, Msg(Msg::Error{ErrorCode::withdrawn_by_peer,
                                     "the sender took the transfer back: its own file changed or is gone"}));
    } else {
      EXPECT_FALSE(told);
    }
  }

  Scan content;
  // Six bytes on disk for an entry of four. Hashing and sending both stop at the entry's size, so
  // "ef" is left out and the transfer still succeeds.
  add_file(content, "long", "abcdef", 4);
  auto ctl = make_ctl(content);
  std::optional<FileSeen> seen;
  auto result = run_send(content, {}, ctl, [&](Receiver& rx) -> asio::awaitable<void> {
    co_await rx.read_offer();
    co_await rx.say(Msg::OfferAnswer{true, std::nullopt, false});
    seen = co_await rx.read_file();
    co_await rx.read_transfer_end();
    co_await rx.say(Msg::TransferResult{true});
  });
  EXPECT_TRUE(result.ok());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->data, "abcd");
}

// The file is cut shorter once its chunk list went out: the stream is reset with 17 for a
// receiver that can withdraw, else 5, and no further message follows.
TEST_F(SendTest, FileCutWhileSentResetsItsStream) {
  // The code of the reset is how the receiver learns the reason in the middle of a file, so no
  // message is sent on the session stream as well.
  for (bool withdraws : {true, false}) {
    Scan content;
    add_file(content, "f", pattern_bytes(4 * kMiB, 6));
    auto ctl = make_ctl(content);
    ctl->peer_withdraws = withdraws;
    std::optional<FileSeen> seen;
    bool session_quiet = false;
    auto result = run_send(
        content, {}, ctl,
        [&](Receiver& rx) -> asio::awaitable<void> {
          auto opened = co_await rx.accept_and_open({true, std::nullopt, false});
          CO_ASSERT_TRUE(opened.has_value());
          // Cuts the file inside its first chunk, after the header and hashes of the full 4 MiB
          // have gone out. The small windows keep the sender from being through with the data by
          // now.
          std::filesystem::resize_file(*content.sources[0], kMiB / 2);
          co_await Receiver::read_data(opened->first, opened->second);
          seen = std::move(opened->second);
          auto said = co_await quic::test::within(peer::read_msg(rx.session), std::chrono::milliseconds(200));
          // Running out of time is what should happen here. A message, or an error on the stream,
          // would clear the flag.
          session_quiet = !said.has_value();
          rx.conn.close(0, "");
        },
        quic::test::small_windows());
    EXPECT_EQ(result.error().code, ErrorCode::source_changed);
    EXPECT_EQ(result.error().message, "f changed while it was sent");
    EXPECT_EQ(result.error().path, std::optional<std::string>("f"));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->reset_code, withdraws ? 17u : 5u);
    EXPECT_TRUE(session_quiet);
  }
}

// What the receiver hears when the user or the node stops an unanswered offer. A cancel is told in
// each case listed. A pause, and a stop in order to resume, are told to a receiver that
// understands pausing. Shutdown and a superseded send say nothing.
TEST_F(SendTest, StopWhileWaitingForTheAnswer) {
  struct Case {
    transfer::StopReason reason;
    bool peer_pauses;
    bool guest;
    std::optional<Msg> said;
    bool waits_for_close;
  };
  const Msg cancelled = Msg::Error{ErrorCode::cancelled, "cancelled on the other device"};
  const Msg paused = Msg::Error{ErrorCode::paused_by_peer, "paused on the other device"};
  const Case cases[] = {
      {transfer::StopReason::cancel, false, false, cancelled, true},
      {transfer::StopReason::cancel, false, true, cancelled, false},
      {transfer::StopReason::pause, true, false, paused, true},
      {transfer::StopReason::resume, true, false, paused, true},
      {transfer::StopReason::pause, false, false, std::nullopt, false},
      {transfer::StopReason::shutdown, true, false, std::nullopt, false},
      {transfer::StopReason::superseded, true, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    Scan content;
    add_file(content, "a", "x");
    auto ctl = make_ctl(content, c.guest);
    ctl->peer_pauses = c.peer_pauses;
    std::optional<Msg> said;
    bool still_sending = false;
    auto result = run_send(content, {}, ctl, [&](Receiver& rx) -> asio::awaitable<void> {
      co_await rx.read_offer();
      // Raised after the whole offer has been read, so the sender is in its wait for the answer.
      ctl->request_stop(c.reason);
      auto got = co_await quic::test::within(peer::read_msg(rx.session), std::chrono::milliseconds(300));
      if (got && *got) said = **got;
      // Once it told the receiver (outside a guest session) the sender stays until the close.
      co_await quic::test::sleep_for(std::chrono::milliseconds(100));
      // Taken before the close below. Later the send would have returned in each case and the flag
      // would show nothing.
      still_sending = !send_returned_;
      rx.conn.close(0, "");
    });
    EXPECT_EQ(result.error(), cancelled_error());
    EXPECT_EQ(said, c.said) << static_cast<int>(c.reason);
    EXPECT_EQ(still_sending, c.waits_for_close) << static_cast<int>(c.reason);
  }
}

// A stop that is already set does not cut the offer short: the receiver gets all of it, then the
// cancel message.
TEST_F(SendTest, StopRaisedBeforeTheSendFiresAfterTheOffer) {
  Scan content;
  add_file(content, "a", "x");
  auto ctl = make_ctl(content);
  ctl->request_stop(transfer::StopReason::cancel);
  std::optional<Msg> said;
  auto result = run_send(content, {}, ctl, [&](Receiver& rx) -> asio::awaitable<void> {
    auto offer = co_await rx.read_offer();
    EXPECT_EQ(offer.offer.entry_count, 1u);
    auto got = co_await rx.read();
    if (got) said = *got;
    // The sender told the receiver of the cancel and now waits for this close before it returns.
    rx.conn.close(0, "");
  });
  EXPECT_EQ(result.error(), cancelled_error());
  EXPECT_EQ(said, Msg(Msg::Error{ErrorCode::cancelled, "cancelled on the other device"}));
}

// In the middle of a file the reason travels as the reset code: 1 for a cancel, 16 for a pause the
// receiver understands. A pause it does not understand gets 15, the same as a shutdown.
TEST_F(SendTest, StopWhileWritingDataResetsTheStream) {
  struct Case {
    transfer::StopReason reason;
    bool peer_pauses;
    std::uint64_t code;
  };
  const Case cases[] = {
      {transfer::StopReason::cancel, false, 1},
      {transfer::StopReason::pause, true, 16},
      {transfer::StopReason::pause, false, 15},
      {transfer::StopReason::shutdown, true, 15},
  };
  for (const auto& c : cases) {
    Scan content;
    add_file(content, "f", pattern_bytes(4 * kMiB, 7));
    auto ctl = make_ctl(content);
    ctl->peer_pauses = c.peer_pauses;
    std::optional<FileSeen> seen;
    auto result = run_send(
        content, {}, ctl,
        [&](Receiver& rx) -> asio::awaitable<void> {
          auto opened = co_await rx.accept_and_open({true, std::nullopt, false});
          CO_ASSERT_TRUE(opened.has_value());
          // The small window holds the sender inside the first chunk's write.
          co_await quic::test::sleep_for(std::chrono::milliseconds(50));
          ctl->request_stop(c.reason);
          // Reads what was under way until the reset arrives, which puts the code into the second
          // half of opened.
          co_await Receiver::read_data(opened->first, opened->second);
          seen = std::move(opened->second);
          rx.conn.close(0, "");
        },
        quic::test::small_windows());
    EXPECT_EQ(result.error(), cancelled_error());
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->reset_code, c.code) << static_cast<int>(c.reason);
  }
}

// The sender has opened the stream and waits for "resume_at", which never comes. The script
// returns without closing, so the stop alone must end the send.
TEST_F(SendTest, StopWhileWaitingForTheResumePoint) {
  Scan content;
  add_file(content, "a", pattern_bytes(100, 8));
  auto ctl = make_ctl(content);
  auto result = run_send(content, {.peer_can_resume = true}, ctl, [&](Receiver& rx) -> asio::awaitable<void> {
    auto opened = co_await rx.accept_and_open({true, 0u, false});
    CO_ASSERT_TRUE(opened.has_value());
    ctl->request_stop(transfer::StopReason::cancel);
  });
  EXPECT_EQ(result.error(), MarnError::make(ErrorCode::cancelled, "cancelled"));
}

// A pause while the verdict is awaited lets the send finish; a cancel ends it silently.
TEST_F(SendTest, StopWhileWaitingForTheVerdict) {
  // By now all data are out, so a pause would gain nothing and the verdict still counts. A cancel
  // gives up the wait. Neither sends the receiver a message.
  for (transfer::StopReason reason : {transfer::StopReason::pause, transfer::StopReason::cancel}) {
    Scan content;
    add_file(content, "a", "x");
    auto ctl = make_ctl(content);
    bool quiet = false;
    auto result = run_send(content, {}, ctl, [&](Receiver& rx) -> asio::awaitable<void> {
      co_await rx.read_offer();
      co_await rx.say(Msg::OfferAnswer{true, std::nullopt, false});
      co_await rx.read_file();
      co_await rx.read_transfer_end();
      ctl->request_stop(reason);
      auto said = co_await quic::test::within(peer::read_msg(rx.session), std::chrono::milliseconds(100));
      quiet = !said.has_value();
      // Sent in both rounds. After a cancel it comes too late to turn the result into a success.
      co_await rx.say(Msg::TransferResult{true});
    });
    EXPECT_TRUE(quiet);
    if (reason == transfer::StopReason::pause) {
      EXPECT_TRUE(result.ok());
    } else {
      EXPECT_EQ(result.error(), cancelled_error());
    }
  }
}

// A piece is a tenth of a second's worth of the limit, held between 4,096 and 262,144 bytes:
// 20,000 gives 2,000 and is raised, 10,000,000 gives 1,000,000 and is lowered. No limit, or 0,
// means the whole chunk at once.
TEST(SendPacing, PieceFollowsTheSendLimit) {
  struct Case {
    std::optional<std::uint64_t> limit;
    std::size_t piece;
  };
  const Case cases[] = {
      {100'000, 10'000}, {1'000'000, 100'000}, {10'000'000, 262'144}, {20'000, 4'096}, {std::nullopt, kMiB}, {0, kMiB},
  };
  for (const auto& c : cases) EXPECT_EQ(paced_piece(c.limit, kMiB), c.piece) << c.limit.value_or(0);
  // A piece is never larger than the bytes given: the limit would allow 10,000, but 700 are there.
  EXPECT_EQ(paced_piece(100'000, 700), 700u);
}

// The answer wait on the node's clock: 310 s after the offer the send gives up.
struct ManualClockHolder {
  // Kept in a base class of its own so that it exists before SendTest is built.
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
};
// Bases are built in the order listed. With SendTest first, its constructor would be given a
// clock_ that does not exist yet.
class SendClockTest : protected ManualClockHolder, public SendTest {
protected:
  SendClockTest() : SendTest(clock_) {}
};

TEST_F(SendClockTest, UnansweredOfferTimesOutAfter310Seconds) {
  Scan content;
  add_file(content, "a", "x");
  auto ctl = make_ctl(content);
  std::optional<std::uint64_t> answer_by;
  bool early = true;
  // Taken before the send, and the manual clock stands still until the script moves it, so the
  // deadline can be compared exactly.
  const std::uint64_t start = async::unix_seconds(clock_->wall_now());
  auto result = run_send(content, {}, ctl, [&](Receiver& rx) -> asio::awaitable<void> {
    co_await rx.read_offer();
    // Waits in real time until the sender sleeps on the manual clock. Moving the clock earlier
    // would start the wait from the later time, and 310 seconds would not be enough.
    for (int i = 0; i < 2000 && clock_->sleepers() == 0; ++i)
      co_await quic::test::sleep_for(std::chrono::milliseconds(1));
    answer_by = ctl->snapshot().answer_by;
    clock_->advance(std::chrono::seconds(309));
    // A moment of real time, so that a send which gave up too early could set its flag before it
    // is read.
    co_await quic::test::sleep_for(std::chrono::milliseconds(20));
    early = ctl->offer_timed_out.load();
    // The 310th second. The script sends no answer, so the timeout is what ends the send.
    clock_->advance(std::chrono::seconds(1));
  });
  EXPECT_EQ(result.error(), MarnError::make(ErrorCode::timeout, "the other device did not answer the offer"));
  EXPECT_TRUE(ctl->offer_timed_out.load());
  EXPECT_FALSE(early);
  // The deadline shown in the record is ten seconds earlier than the moment the sender gives up,
  // so an answer given at the last second can still arrive.
  EXPECT_EQ(answer_by, start + 300);
}

}  // namespace
}  // namespace marn::sending

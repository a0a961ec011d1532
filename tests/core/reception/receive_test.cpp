// Incoming transfers over real loopback QUIC: a scripted sender speaks the wire messages to a
// served node, which answers the offer, checks the transfer root, places what arrived and
// keeps a marker that answers the same offer again. Node time is a manual clock, so the
// five-minute answer limit passes without sleeping.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "daemon/common/ids.h"
#include "daemon/core/node/core.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/peer/tls.h"
#include "daemon/core/reception/receive_file.h"
#include "daemon/core/sending/file_stream.h"
#include "daemon/core/placement/journal.h"
#include "daemon/core/reception/receive.h"
#include "daemon/core/reception/receive_file.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/wire/offer.h"
#include "daemon/core/wire/session.h"
#include "tests/core/net/net_fixture.h"
#include "tests/support/sandbox.h"
#include "tests/core/node/edit_settings.h"

namespace marn::reception {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using net::test::NetNode;
using net::test::RawPeer;
using records::TransferState;
using wire::Entry;
using wire::EntryKind;

constexpr std::string_view kOfferId = "00112233445566778899aabbccddeeff";

template <class... Paths>
std::vector<Entry> folders(Paths... paths) {
  return {Entry{paths, EntryKind::dir, 0, std::nullopt}...};
}

template <class... Ids>
wire::Msg forget_of(Ids... ids) {
  wire::msg::Forget forget;
  (forget.transfer_ids.emplace_back(ids), ...);
  return forget;
}

using Contents = std::map<std::string, std::string>;  // a file's path and its bytes

// The stream a sender writes for a file: header, chunk list, then the bytes.
struct FileStream {
  wire::FileHeader header;
  std::vector<std::uint8_t> bytes;
};

FileStream stream_of(std::uint32_t index, const std::string& content) {
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  const std::uint32_t chunk = *sending::chunk_size_for(data.size());
  std::vector<sending::ChunkHash> hashes;
  for (std::size_t at = 0; at < data.size(); at += chunk)
    hashes.push_back(hash_chunk(data.subspan(at, std::min<std::size_t>(chunk, data.size() - at))));
  FileStream out;
  out.header = sending::file_header(*wire::parse_transfer_id(kOfferId), index, data.size(), chunk, hashes);
  const auto head = out.header.encode();
  out.bytes.assign(head.begin(), head.end());
  for (const auto& hash : hashes) out.bytes.insert(out.bytes.end(), hash.begin(), hash.end());
  out.bytes.insert(out.bytes.end(), data.begin(), data.end());
  return out;
}

std::string root_of(const std::vector<Entry>& entries, const Contents& contents = {}) {
  wire::TransferRoot root;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    root.add(entry, entry.kind == EntryKind::dir ? wire::manifest::Root{}
                                                 : stream_of(i, contents.at(entry.path)).header.file_root);
  }
  return ids::hex(root.finish());
}

// The sending side of one session, scripted by the test.
struct Sender {
  quic::Connection conn;
  quic::Stream stream;

  asio::awaitable<void> send(const wire::Msg& msg) { EXPECT_TRUE(co_await peer::write_msg(stream, msg)); }
  asio::awaitable<Result<wire::Msg>> next() {
    auto got = co_await quic::test::within(peer::read_msg(stream), 5000ms);
    if (!got) co_return MarnError::protocol("nothing arrived in time");
    co_return std::move(*got);
  }
  asio::awaitable<void> offer(const std::vector<Entry>& entries, std::string_view id = kOfferId) {
    wire::msg::Offer offer;
    offer.transfer_id = std::string(id);
    offer.entry_count = static_cast<std::uint32_t>(entries.size());
    for (const auto& e : entries) offer.total_bytes += e.size;
    offer.resumable = true;
    // Messages are named: temporaries across a co_await are not safe with every compiler.
    const wire::Msg head = offer;
    const wire::Msg batch = wire::msg::OfferEntries{entries};
    const wire::Msg last = wire::msg::OfferEnd{};
    co_await send(head);
    co_await send(batch);
    co_await send(last);
  }
  // The answer to the offer, as the sender reads it.
  asio::awaitable<wire::msg::OfferAnswer> answer() {
    auto got = co_await next();
    EXPECT_TRUE(got && got->is<wire::msg::OfferAnswer>()) << (got ? got->kind_name() : got.error().message);
    co_return got && got->is<wire::msg::OfferAnswer>() ? *got->get<wire::msg::OfferAnswer>() : wire::msg::OfferAnswer{};
  }
  // Every file of `entries` on a stream of its own, in offer order.
  asio::awaitable<void> files(const std::vector<Entry>& entries, const Contents& contents) {
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
      if (entries[i].kind != EntryKind::file) continue;
      const FileStream file = stream_of(i, contents.at(entries[i].path));
      auto uni = co_await conn.open_uni();
      EXPECT_TRUE(uni);
      if (!uni) co_return;
      EXPECT_TRUE(co_await uni->write_all(file.bytes));
      EXPECT_TRUE(uni->finish());
    }
  }
  // Ends the transfer with the root of `entries` and gives the receiver's verdict.
  asio::awaitable<std::optional<bool>> end(const std::vector<Entry>& entries, const Contents& contents = {}) {
    const wire::Msg end = wire::msg::TransferEnd{root_of(entries, contents)};
    co_await send(end);
    auto got = co_await next();
    if (!got || !got->is<wire::msg::TransferResult>()) co_return std::nullopt;
    co_return got->get<wire::msg::TransferResult>()->ok;
  }
  // The receiver's "error", read before the sender closes.
  asio::awaitable<std::optional<MarnError>> error() {
    auto got = co_await next();
    if (!got || !got->is<wire::msg::Error>()) co_return std::nullopt;
    const auto& e = *got->get<wire::msg::Error>();
    co_return MarnError::make(e.code, e.message);
  }
  asio::awaitable<void> close() {
    conn.close(0, "");
    co_await quic::test::sleep_for(20ms);
  }
};

struct Scene {
  asio::io_context& io;
  async::ManualClock& clock;
  NetNode& node;
  RawPeer& peer;
  fs::path downloads;
  asio::thread_pool& pool;  // the node's blocking pool

  void set_settings(const std::function<void(store::Settings&)>& change) const {
    test::edit_settings(node.node(), change);
  }
  // The peer's receive policy "auto": offers go straight into the download folder.
  void accept_automatically() const {
    EXPECT_TRUE(node.node().core().trust().set_receive_policy(peer.id, identity::ReceivePolicy::automatic));
  }
  // A transfer session of the scene's peer, or of `from`.
  asio::awaitable<Sender> open(RawPeer* from = nullptr) {
    Sender s;
    s.conn = co_await (from ? *from : peer).dial(node);
    auto stream = co_await s.conn.open_bidi();
    EXPECT_TRUE(stream);
    if (stream) s.stream = std::move(*stream);
    const wire::Msg hello = net::test::hello(wire::Intent::transfer);
    co_await s.send(hello);
    auto ack = co_await s.next();
    EXPECT_TRUE(ack && ack->is<wire::msg::HelloAck>());
    co_return s;
  }
  // The node's record of the offer once it has one (bounded by real time).
  asio::awaitable<std::optional<records::TransferInfo>> record(std::string_view id = kOfferId) {
    for (int i = 0; i < 500; ++i) {
      if (auto ctl = transfer::transfer_list(node.node()).find_transfer(id)) co_return (*ctl)->snapshot();
      co_await quic::test::sleep_for(2ms);
    }
    co_return std::nullopt;
  }
  // The record once it reached an end state (bounded by real time).
  asio::awaitable<records::TransferInfo> ended(std::string_view id = kOfferId) {
    records::TransferInfo last;
    for (int i = 0; i < 1000; ++i) {
      if (auto ctl = transfer::transfer_list(node.node()).find_transfer(id)) {
        last = (*ctl)->snapshot();
        if (records::is_finished(last.state) || last.state == TransferState::paused) co_return last;
      }
      co_await quic::test::sleep_for(2ms);
    }
    ADD_FAILURE() << "the transfer did not end";
    co_return last;
  }
  std::vector<records::Offer> offers() {
    std::vector<records::Offer> out;
    for (auto& event : node.take_events())
      if (auto* offer = std::get_if<records::Offer>(&event.payload)) out.push_back(std::move(*offer));
    return out;
  }
};

void in_scene(const std::function<asio::awaitable<void>(Scene&)>& body) {
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto clock = std::make_shared<async::ManualClock>();
    NetNode node(io, clock);
    RawPeer peer(io);
    node.pair_with(peer.id);
    test::Sandbox box;
    Scene scene{io, *clock, node, peer, box / "Downloads", node.pool()};
    scene.set_settings([&](store::Settings& s) { s.download_dir = scene.downloads; });
    co_await body(scene);
    co_await quic::test::shut(node.endpoint(), peer.endpoint);
  });
}

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ignored;
  for (const auto& e : fs::directory_iterator(folder, ignored)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Receive, AnAutoAcceptedOfferIsPlacedAndItsRepeatAnsweredComplete) {
  in_scene([](Scene& scene) -> asio::awaitable<void> {
    scene.accept_automatically();
    const auto entries = folders("photos", "photos/2024", "notes");
    {
      Sender s = co_await scene.open();
      co_await s.offer(entries);
      const auto answer = co_await s.answer();
      EXPECT_TRUE(answer.accepted);
      EXPECT_FALSE(answer.resume_from);
      EXPECT_EQ(co_await s.end(entries), std::optional<bool>(true));
      co_await s.close();
    }
    const auto info = co_await scene.ended();
    EXPECT_EQ(info.state, TransferState::completed);
    EXPECT_TRUE(info.verified);
    EXPECT_EQ(info.saved_as, (std::vector<std::string>{"notes", "photos"}));
    EXPECT_EQ(info.items, (std::vector<std::string>{"photos", "notes"}));
    EXPECT_EQ(info.item_count, 2u);
    EXPECT_TRUE(fs::is_directory(scene.downloads / "photos/2024"));
    EXPECT_EQ(listing(scene.downloads), (std::vector<std::string>{"notes", "photos"}));
    const auto offers = scene.offers();
    CO_ASSERT_TRUE(offers.size() == 1u);
    EXPECT_TRUE(offers[0].auto_accepted);
    EXPECT_EQ(offers[0].top_level, (std::vector<std::string>{"photos", "notes"}));
    const auto first = transfer::transfer_list(scene.node.node()).find_transfer(kOfferId);
    CO_ASSERT_TRUE(first.ok());

    // The same offer again: nothing is received twice and nothing new is listed.
    Sender again = co_await scene.open();
    co_await again.offer(entries);
    const auto second = co_await again.answer();
    EXPECT_TRUE(second.accepted);
    EXPECT_TRUE(second.complete);
    co_await again.close();
    EXPECT_TRUE(scene.offers().empty());
    EXPECT_EQ(transfer::transfer_list(scene.node.node()).snapshot().size(), 1u);
    EXPECT_EQ(listing(scene.downloads), (std::vector<std::string>{"notes", "photos"}));
    // The repeat records the transfer anew from the marker, which keeps no names: the names
    // the list held stay.
    std::optional<records::TransferInfo> anew;
    for (int i = 0; i < 1000 && !anew; ++i) {
      auto ctl = transfer::transfer_list(scene.node.node()).find_transfer(kOfferId);
      if (ctl && *ctl != *first && records::is_finished((*ctl)->snapshot().state)) anew = (*ctl)->snapshot();
      if (!anew) co_await quic::test::sleep_for(2ms);
    }
    CO_ASSERT_TRUE(anew.has_value());
    EXPECT_EQ(anew->state, TransferState::completed);
    EXPECT_EQ(anew->saved_as, (std::vector<std::string>{"notes", "photos"}));
  });
}

TEST(Receive, AFolderTreeArrivesWholeWithItsTimes) {
  in_scene([](Scene& scene) -> asio::awaitable<void> {
    scene.accept_automatically();
    constexpr std::int64_t kMtimeMs = 1'600'000'000'123;
    std::string big(1024 * 1024 + 17, '\0');  // two chunks, the second short
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
    const std::vector<Entry> entries = {
        Entry{"docs", EntryKind::dir, 0, std::nullopt},
        Entry{"docs/a.txt", EntryKind::file, 5, kMtimeMs},
        Entry{"docs/empty", EntryKind::file, 0, std::nullopt},
        Entry{"big.bin", EntryKind::file, big.size(), kMtimeMs},
    };
    const Contents contents = {{"docs/a.txt", "hello"}, {"docs/empty", ""}, {"big.bin", big}};
    Sender s = co_await scene.open();
    co_await s.offer(entries);
    EXPECT_TRUE((co_await s.answer()).accepted);
    co_await s.files(entries, contents);
    EXPECT_EQ(co_await s.end(entries, contents), std::optional<bool>(true));
    co_await s.close();
    const auto info = co_await scene.ended();
    EXPECT_EQ(info.state, TransferState::completed) << (info.error ? info.error->message : "");
    EXPECT_EQ(info.file_count, 3u);
    EXPECT_EQ(info.saved_as, (std::vector<std::string>{"big.bin", "docs"}));
    for (const auto& [path, content] : contents)
      EXPECT_TRUE(test::Sandbox::read(scene.downloads / path) == content) << path;
    std::error_code no_file;
    const auto mtime = fs::last_write_time(scene.downloads / "docs/a.txt", no_file);
    EXPECT_EQ(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::file_clock::to_sys(mtime).time_since_epoch())
            .count(),
        kMtimeMs);
    EXPECT_EQ(listing(scene.downloads), (std::vector<std::string>{"big.bin", "docs"}));
  });
}

// While it waits, the sender gets no one-way stream and no more than the admission window;
// the accepting answer grants both, one-way streams only for the files it offered.
TEST(Receive, AnOfferThatAsksWaitsForTheAnswer) {
  in_scene([](Scene& scene) -> asio::awaitable<void> {
    const Contents contents = {{"a/f", "abc"}};
    const std::vector<Entry> entries = {Entry{"a", EntryKind::dir, 0, std::nullopt},
                                        Entry{"a/f", EntryKind::file, 3, std::nullopt}};
    const fs::path chosen = scene.downloads.parent_path() / "elsewhere" / "new";
    Sender s = co_await scene.open();
    co_await s.offer(entries);
    auto info = co_await scene.record();
    CO_ASSERT_TRUE(info);
    EXPECT_EQ(info->state, TransferState::awaiting_acceptance);
    EXPECT_EQ(info->answer_by, info->started_at + 300);
    EXPECT_EQ(info->ask_reason, records::AskReason::policy);
    EXPECT_EQ(s.conn.uni_streams_left(), 0u);
    EXPECT_LE(s.conn.send_credit(), peer::kAdmissionWindow);
    EXPECT_TRUE(
        transfer::transfer_list(scene.node.node()).respond_offer_with(kOfferId, true, chosen.string(), std::nullopt));
    EXPECT_TRUE((co_await s.answer()).accepted);
    const std::uint64_t full = quic::transport().connection_window - peer::kAdmissionWindow;
    for (int i = 0; i < 100 && s.conn.send_credit() < full; ++i) co_await quic::test::sleep_for(2ms);
    EXPECT_GE(s.conn.send_credit(), full);
    EXPECT_EQ(s.conn.uni_streams_left(), 1u);
    co_await s.files(entries, contents);
    EXPECT_EQ(co_await s.end(entries, contents), std::optional<bool>(true));
    EXPECT_EQ(s.conn.uni_streams_left(), 0u);
    co_await s.close();
    const auto done = co_await scene.ended();
    EXPECT_EQ(done.state, TransferState::completed);
    EXPECT_EQ(done.destination, chosen);
    EXPECT_FALSE(done.answer_by);
    EXPECT_EQ(test::Sandbox::read(chosen / "a/f"), "abc");  // a folder chosen in the answer is made
  });
}

TEST(Receive, DeclinedAndUnansweredOffersEndWithoutReceiving) {
  for (bool decline : {true, false}) {
    SCOPED_TRACE(decline ? "declined" : "no answer");
    in_scene([decline](Scene& scene) -> asio::awaitable<void> {
      Sender s = co_await scene.open();
      co_await net::test::until_sleepers(scene.clock, 1);
      const std::size_t idle = scene.clock.sleepers();
      const auto entries = folders("a");
      co_await s.offer(entries);
      EXPECT_TRUE(co_await scene.record());
      if (decline) {
        EXPECT_TRUE(
            transfer::transfer_list(scene.node.node()).respond_offer_with(kOfferId, false, std::nullopt, std::nullopt));
        EXPECT_FALSE((co_await s.answer()).accepted);
        co_await s.close();
      } else {
        co_await net::test::until_sleepers(scene.clock, idle);
        scene.clock.advance(300s);
        // The sender reads why before the close, and the close says it again.
        const auto told = co_await s.error();
        CO_ASSERT_TRUE(told);
        EXPECT_EQ(*told, MarnError::make(ErrorCode::timeout, "nobody answered the offer on the other device"));
        co_await net::test::until_sleepers(scene.clock, 1);
        scene.clock.advance(2s);
        const quic::CloseInfo close = co_await net::test::closed_within(s.conn);
        EXPECT_EQ(close.code, 11u);
        EXPECT_EQ(close.reason, "nobody answered the offer on the other device");
      }
      const auto info = co_await scene.ended();
      EXPECT_EQ(info.state, TransferState::failed);
      CO_ASSERT_TRUE(info.error);
      if (decline) {
        EXPECT_EQ(info.error->code, ErrorCode::declined);
        EXPECT_EQ(info.by, records::Side::local);
      } else {
        EXPECT_EQ(info.error->code, ErrorCode::timeout);
        EXPECT_EQ(info.error->message, "nobody answered the offer on the other device");
      }
      EXPECT_FALSE(fs::exists(scene.downloads));
      EXPECT_FALSE(placement::journal::exists(scene.node.node().core().data_dir(), kOfferId));
    });
  }
}

TEST(Receive, AWrongTransferRootPlacesNothing) {
  in_scene([](Scene& scene) -> asio::awaitable<void> {
    scene.accept_automatically();
    Sender s = co_await scene.open();
    const auto entries = folders("a", "b");
    const auto swapped = folders("b", "a");
    co_await s.offer(entries);
    EXPECT_TRUE((co_await s.answer()).accepted);
    EXPECT_EQ(co_await s.end(swapped), std::optional<bool>(false));
    co_await s.close();
    const auto info = co_await scene.ended();
    EXPECT_EQ(info.state, TransferState::failed);
    CO_ASSERT_TRUE(info.error);
    EXPECT_EQ(info.error->code, ErrorCode::integrity);
    EXPECT_TRUE(listing(scene.downloads).empty());  // nor is a staging folder left behind
    EXPECT_FALSE(placement::journal::exists(scene.node.node().core().data_dir(), kOfferId));
  });
}

TEST(Receive, AnOfferLargerThanTheFreeSpaceIsRefusedBeforeAnythingIsMade) {
  in_scene([](Scene& scene) -> asio::awaitable<void> {
    Sender s = co_await scene.open();
    std::vector<Entry> entries = {Entry{"huge.bin", EntryKind::file, std::uint64_t{1} << 43, std::nullopt}};
    co_await s.offer(entries);
    EXPECT_TRUE(co_await scene.record());
    EXPECT_TRUE(
        transfer::transfer_list(scene.node.node()).respond_offer_with(kOfferId, true, std::nullopt, std::nullopt));
    const auto error = co_await s.error();
    CO_ASSERT_TRUE(error);
    EXPECT_EQ(error->code, ErrorCode::no_space);
    EXPECT_TRUE(error->message.starts_with("not enough free space in the destination: 8796093022208 bytes needed, "));
    co_await s.close();
    const auto info = co_await scene.ended();
    CO_ASSERT_TRUE(info.error);
    EXPECT_EQ(info.error->code, ErrorCode::no_space);
    EXPECT_TRUE(listing(scene.downloads).empty());
  });
}

// Refusals before anything is registered: the sender reads the error, the list stays empty.
TEST(Receive, MalformedOffersAreRefusedBeforeRegistration) {
  struct Case {
    const char* what;
    std::function<asio::awaitable<void>(Sender&)> script;
    ErrorCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a path leaving the folder",
       [](Sender& s) -> asio::awaitable<void> {
         const auto entries = folders("a", "../b");
         co_await s.offer(entries);
       },
       ErrorCode::unsafe_path, ""},
      {"an upper-case id",
       [](Sender& s) -> asio::awaitable<void> {
         const auto entries = folders("a");
         co_await s.offer(entries, "00112233445566778899AABBCCDDEEFF");
       },
       ErrorCode::protocol, "malformed transfer id"},
      {"a second forget in place of the offer",
       [](Sender& s) -> asio::awaitable<void> {
         const wire::Msg first = forget_of(std::string(kOfferId));
         const wire::Msg second = forget_of();
         co_await s.send(first);
         co_await s.send(second);
       },
       ErrorCode::protocol, "expected an offer"},
      {"more entries than announced",
       [](Sender& s) -> asio::awaitable<void> {
         wire::msg::Offer offer;
         offer.transfer_id = std::string(kOfferId);
         offer.entry_count = 1;
         const wire::Msg head = offer;
         const wire::Msg batch = wire::msg::OfferEntries{folders("a", "b")};
         co_await s.send(head);
         co_await s.send(batch);
       },
       ErrorCode::protocol, "more entries than announced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in_scene([&c](Scene& scene) -> asio::awaitable<void> {
      scene.accept_automatically();
      Sender s = co_await scene.open();
      co_await c.script(s);
      const auto error = co_await s.error();
      CO_ASSERT_TRUE(error);
      EXPECT_EQ(error->code, c.code);
      if (!c.message.empty()) {
        EXPECT_EQ(error->message, c.message);
      }
      co_await s.close();
      EXPECT_TRUE(transfer::transfer_list(scene.node.node()).snapshot().empty());
      EXPECT_FALSE(fs::exists(scene.downloads));
    });
  }
}

constexpr std::string_view kSecondId = "ffeeddccbbaa99887766554433221100";

wire::Msg offer_head(std::string_view id, std::uint32_t entry_count) {
  wire::msg::Offer offer;
  offer.transfer_id = std::string(id);
  offer.entry_count = entry_count;
  return offer;
}

// A batch of `count` folders named by `tag` and a number, each path `length` bytes long.
wire::Msg long_folders(char tag, std::size_t from, std::size_t count, std::size_t length) {
  wire::msg::OfferEntries batch;
  for (std::size_t i = from; i < from + count; ++i) {
    std::string path = std::string(1, tag) + std::to_string(i);
    path.resize(length, 'x');
    batch.entries.push_back(Entry{std::move(path), EntryKind::dir, 0, std::nullopt});
  }
  return batch;
}

// What the node keeps for offers still being read: their number and the bytes held for the peer.
struct Reading {
  std::size_t offers = 0;
  std::uint64_t bytes = 0;
};
Reading reading(const Scene& scene) {
  const transfer::TransferList& list = transfer::transfer_list(scene.node.node());
  return {list.offers_reading(), list.offer_bytes(scene.peer.id)};
}

// Until the node's offers being read satisfy `done` (bounded by real time).
asio::awaitable<bool> until_reading(const Scene& scene, const std::function<bool(Reading)>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done(reading(scene))) co_return true;
    co_await quic::test::sleep_for(2ms);
  }
  co_return false;
}

// A message the receiver may already have refused to read on: a failed write is expected.
asio::awaitable<void> send_unchecked(Sender& s, const wire::Msg& msg) { (void)co_await peer::write_msg(s.stream, msg); }

// A further offer of the scene's peer is refused at its first message: no place is left.
asio::awaitable<void> expect_no_place(Scene& scene) {
  Sender second = co_await scene.open();
  const wire::Msg head = offer_head(kSecondId, 1);
  co_await second.send(head);
  const auto refused = co_await second.error();
  EXPECT_EQ(refused, std::optional(MarnError::make(ErrorCode::busy, "too many transfers at once")));
  co_await second.close();
}

// An offer holds its place among the parallel transfers from its first message: with one
// place, a second offer is refused at once while the first is still arriving, and the first
// goes on to be received.
TEST(Receive, AnOfferTakesItsPlaceWhenItStarts) {
  in_scene([](Scene& scene) -> asio::awaitable<void> {
    scene.accept_automatically();
    scene.set_settings([](store::Settings& s) { s.max_parallel_transfers = 1; });
    const auto entries = folders("first");
    Sender first = co_await scene.open();
    const wire::Msg head = offer_head(kOfferId, 1);
    co_await first.send(head);
    CO_ASSERT_TRUE(co_await until_reading(scene, [](Reading r) { return r.offers == 1; }));

    co_await expect_no_place(scene);

    const wire::Msg batch = wire::msg::OfferEntries{entries};
    const wire::Msg last = wire::msg::OfferEnd{};
    co_await first.send(batch);
    co_await first.send(last);
    EXPECT_TRUE((co_await first.answer()).accepted);
    EXPECT_EQ(co_await first.end(entries), std::optional<bool>(true));
    co_await first.close();
    EXPECT_EQ((co_await scene.ended()).state, TransferState::completed);
    EXPECT_EQ(reading(scene).offers, 0u);
  });
}

// An offer the policy takes without asking is read at the connection's full windows from its
// first message on; one that asks keeps the admission window while it waits. Neither gets a
// one-way stream before its answer.
TEST(Receive, OnlyAnOfferTakenWithoutAskingIsReadAtFullWindows) {
  for (bool automatic : {true, false}) {
    SCOPED_TRACE(automatic ? "accepted by policy" : "asks");
    in_scene([automatic](Scene& scene) -> asio::awaitable<void> {
      if (automatic) scene.accept_automatically();
      const auto entries = folders("a");
      Sender s = co_await scene.open();
      const wire::Msg head = offer_head(kOfferId, 1);
      co_await s.send(head);
      CO_ASSERT_TRUE(co_await until_reading(scene, [](Reading r) { return r.offers == 1; }));
      const std::uint64_t full = quic::transport().connection_window - peer::kAdmissionWindow;
      for (int i = 0; i < 100 && s.conn.send_credit() < full; ++i) co_await quic::test::sleep_for(2ms);
      if (automatic) {
        EXPECT_GE(s.conn.send_credit(), full);
      } else {
        EXPECT_LE(s.conn.send_credit(), peer::kAdmissionWindow);
      }
      EXPECT_EQ(s.conn.uni_streams_left(), 0u);

      const wire::Msg batch = wire::msg::OfferEntries{entries};
      const wire::Msg last = wire::msg::OfferEnd{};
      co_await s.send(batch);
      co_await s.send(last);
      if (!automatic) {
        EXPECT_TRUE(co_await scene.record());
        EXPECT_TRUE(
            transfer::transfer_list(scene.node.node()).respond_offer_with(kOfferId, true, std::nullopt, std::nullopt));
      }
      EXPECT_TRUE((co_await s.answer()).accepted);
      EXPECT_EQ(co_await s.end(entries), std::optional<bool>(true));
      co_await s.close();
      EXPECT_EQ((co_await scene.ended()).state, TransferState::completed);
    });
  }
}

// The entries of offers being read are bounded per offer and per device; a refused offer
// leaves nothing held. Bounds are small here: 64 KiB per offer, 96 KiB per device.
TEST(Receive, OffersBeingReadHoldBoundedBytes) {
  constexpr std::size_t kLength = 1000;  // about 1 KiB held per entry
  struct Case {
    const char* what;
    bool second_offer_first;  // another offer of the device holds 60 KiB meanwhile
    std::size_t batches;      // of 10 entries each
    MarnError error;
  };
  const std::vector<Case> cases = {
      {"one offer past its bound", false, 8, MarnError::protocol("the offer is too large")},
      {"two offers past the device's bound", true, 5,
       MarnError::make(ErrorCode::busy, "too many offers from this device at once")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in_scene([&c](Scene& scene) -> asio::awaitable<void> {
      scene.accept_automatically();
      transfer::transfer_list(scene.node.node()).set_offer_bounds(transfer::OfferBounds{.per_offer = 64 << 10, .per_device = 96 << 10});
      std::optional<Sender> holder;
      if (c.second_offer_first) {
        holder = co_await scene.open();
        const wire::Msg head = offer_head(kSecondId, 1000);
        const wire::Msg batch = long_folders('h', 0, 55, kLength);
        co_await holder->send(head);
        co_await holder->send(batch);
        CO_ASSERT_TRUE(co_await until_reading(scene, [](Reading r) { return r.bytes > 55 * kLength; }));
      }
      Sender s = co_await scene.open();
      const wire::Msg head = offer_head(kOfferId, 1000);
      co_await s.send(head);
      for (std::size_t i = 0; i < c.batches; ++i) {
        const wire::Msg batch = long_folders('a', i * 10, 10, kLength);
        co_await send_unchecked(s, batch);
      }
      const auto refused = co_await s.error();
      CO_ASSERT_TRUE(refused);
      EXPECT_EQ(*refused, c.error);
      co_await s.close();
      if (holder) co_await holder->close();
      EXPECT_TRUE(co_await until_reading(scene, [](Reading r) { return r.offers == 0 && r.bytes == 0; }));
      EXPECT_TRUE(transfer::transfer_list(scene.node.node()).snapshot().empty());
    });
  }
}

// An offer waiting for the user's answer keeps its entries counted against its device: the
// device's next offer past the bound is refused, and the bytes go back once the first ends.
TEST(Receive, AnOffersBytesStayCountedUntilItsTransferEnds) {
  constexpr std::size_t kLength = 1000;
  in_scene([](Scene& scene) -> asio::awaitable<void> {
    transfer::transfer_list(scene.node.node()).set_offer_bounds(transfer::OfferBounds{.per_offer = 64 << 10, .per_device = 96 << 10});
    // 180 folders of names as long as names may be: about 56 KiB held.
    constexpr std::size_t kParked = 180;
    constexpr std::size_t kName = 250;
    Sender parked = co_await scene.open();
    const wire::Msg parked_head = offer_head(kSecondId, kParked);
    const wire::Msg parked_batch = long_folders('p', 0, kParked, kName);
    const wire::Msg last = wire::msg::OfferEnd{};
    co_await parked.send(parked_head);
    co_await parked.send(parked_batch);
    co_await parked.send(last);
    auto info = co_await scene.record(kSecondId);
    CO_ASSERT_TRUE(info);
    EXPECT_EQ(info->state, TransferState::awaiting_acceptance);
    EXPECT_EQ(reading(scene).offers, 0u);
    EXPECT_GT(reading(scene).bytes, kParked * kName);

    Sender s = co_await scene.open();
    const wire::Msg head = offer_head(kOfferId, 1000);
    co_await s.send(head);
    for (std::size_t i = 0; i < 5; ++i) {
      const wire::Msg batch = long_folders('a', i * 10, 10, kLength);
      co_await send_unchecked(s, batch);
    }
    const auto refused = co_await s.error();
    CO_ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, MarnError::make(ErrorCode::busy, "too many offers from this device at once"));
    co_await s.close();

    co_await parked.close();
    EXPECT_TRUE(co_await until_reading(scene, [](Reading r) { return r.offers == 0 && r.bytes == 0; }));
  });
}

// One device takes all places but one: with two, its second offer is refused while the first
// waits for its answer, or was accepted and then never sends a byte, and another device's
// offer still takes the last place.
TEST(Receive, OneDeviceLeavesAPlaceForOthers) {
  for (const bool accepted : {false, true}) {
    SCOPED_TRACE(accepted ? "accepted, then stalled" : "waiting for its answer");
    in_scene([&](Scene& scene) -> asio::awaitable<void> {
      scene.set_settings([](store::Settings& s) { s.max_parallel_transfers = 2; });
      if (accepted) scene.accept_automatically();
      const std::vector<Entry> one_file = {Entry{"stalled.bin", EntryKind::file, 1000, std::nullopt}};
      Sender first = co_await scene.open();
      co_await first.offer(accepted ? one_file : folders("first"));
      if (accepted) EXPECT_TRUE((co_await first.answer()).accepted);
      auto held = co_await scene.record();
      CO_ASSERT_TRUE(held);
      EXPECT_EQ(held->state, accepted ? TransferState::transferring : TransferState::awaiting_acceptance);

      co_await expect_no_place(scene);

      RawPeer other(scene.io);
      scene.node.pair_with(other.id);
      Sender theirs = co_await scene.open(&other);
      co_await theirs.offer(folders("theirs"), kSecondId);
      auto info = co_await scene.record(kSecondId);
      CO_ASSERT_TRUE(info);
      EXPECT_EQ(info->device_id, other.id);
      co_await theirs.close();
      co_await first.close();
      co_await quic::test::shut(other.endpoint);
    });
  }
}

// An offer trickled in batch by batch, each within its own read limit, is still cut off once
// the whole offer has taken its limit.
TEST(Receive, ATrickledOfferEndsAtTheOffersTimeLimit) {
  in_scene([](Scene& scene) -> asio::awaitable<void> {
    scene.accept_automatically();
    Sender s = co_await scene.open();
    const wire::Msg head = offer_head(kOfferId, 1000);
    co_await s.send(head);
    constexpr auto kStep = reception::kReadLimit - 5s;
    const int steps = static_cast<int>(reception::kOfferArrivalLimit / kStep) + 1;
    for (int i = 0; i < steps; ++i) {
      const std::uint64_t before = reading(scene).bytes;
      const wire::Msg batch = long_folders('t', static_cast<std::size_t>(i), 1, 10);
      co_await send_unchecked(s, batch);
      CO_ASSERT_TRUE(co_await until_reading(scene, [before](Reading r) { return r.bytes > before; }));
      scene.clock.advance(kStep);
    }
    const auto refused = co_await s.error();
    CO_ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, MarnError::make(ErrorCode::timeout, "the offer took too long to arrive"));
    co_await s.close();
    EXPECT_TRUE(co_await until_reading(scene, [](Reading r) { return r.offers == 0 && r.bytes == 0; }));
  });
}

// Holds every thread of a blocking pool until it is released or goes out of scope.
class PoolGate {
public:
  PoolGate(asio::thread_pool& pool, int threads) {
    const std::shared_future<void> open = open_.get_future().share();
    for (int i = 0; i < threads; ++i) asio::post(pool, [open] { open.wait(); });
  }
  ~PoolGate() { release(); }
  void release() {
    if (!released_) open_.set_value();
    released_ = true;
  }

private:
  std::promise<void> open_;
  bool released_ = false;
};

// A large batch of entries is decoded, and the whole manifest checked, on the blocking pool:
// while the pool is held the batch stays unread and another peer is still answered at once.
TEST(Receive, LargeOfferWorkWaitsForThePoolNotTheEventLoop) {
  in_scene([](Scene& scene) -> asio::awaitable<void> {
    scene.accept_automatically();
    PoolGate gate(scene.pool, 2);
    Sender hostile = co_await scene.open();
    // 300 folders of 240-byte names: about 80 KB of JSON in one message.
    const wire::Msg head = offer_head(kOfferId, 300);
    const wire::Msg batch = long_folders('l', 0, 300, 240);
    const wire::Msg last = wire::msg::OfferEnd{};
    co_await hostile.send(head);
    co_await hostile.send(batch);
    co_await hostile.send(last);
    // Another peer's hello is answered meanwhile (open() checks the answer).
    Sender honest = co_await scene.open();
    EXPECT_FALSE(co_await until_reading(scene, [](Reading r) { return r.bytes > 0; }));
    gate.release();
    EXPECT_TRUE(co_await until_reading(scene, [](Reading r) { return r.bytes > 0 || r.offers == 0; }));
    EXPECT_TRUE((co_await hostile.answer()).accepted);
    co_await honest.close();
    co_await hostile.close();
  });
}

TEST(Receive, AForgetWithoutAnOfferEndsTheSessionQuietly) {
  in_scene([](Scene& scene) -> asio::awaitable<void> {
    Sender s = co_await scene.open();
    const wire::Msg forget = forget_of(std::string(kOfferId), "not an id");
    co_await s.send(forget);
    EXPECT_TRUE(s.stream.finish());
    const quic::CloseInfo close = co_await net::test::closed_within(s.conn);
    EXPECT_EQ(close.code, 0u);
    EXPECT_TRUE(transfer::transfer_list(scene.node.node()).snapshot().empty());
  });
}

// The sender's notice to forget a transfer can come in while the receiver still reads it:
// the running transfer keeps its journal and staging folder, and its own ending decides.
TEST(Receive, AForgetOfATransferStillReceivingLeavesItsStagedData) {
  in_scene([](Scene& scene) -> asio::awaitable<void> {
    scene.accept_automatically();
    const node::Node& node = scene.node.node();
    const std::vector<Entry> entries{Entry{"a.txt", EntryKind::file, 5, std::nullopt}};
    const Contents contents{{"a.txt", "hello"}};
    Sender s = co_await scene.open();
    co_await s.offer(entries);
    EXPECT_TRUE((co_await s.answer()).accepted);
    const fs::path staging = scene.downloads / ".ondrix-marn-partial" / kOfferId;
    CO_ASSERT_TRUE(placement::journal::exists(node.core().data_dir(), kOfferId));

    Sender notice = co_await scene.open();
    const wire::Msg forget = forget_of(std::string(kOfferId));
    co_await notice.send(forget);
    EXPECT_TRUE(notice.stream.finish());
    (void)co_await net::test::closed_within(notice.conn);
    EXPECT_TRUE(placement::journal::exists(node.core().data_dir(), kOfferId));
    EXPECT_TRUE(fs::is_directory(staging));

    co_await s.files(entries, contents);
    EXPECT_EQ(co_await s.end(entries, contents), std::optional<bool>(true));
    co_await s.close();
    EXPECT_EQ((co_await scene.ended()).state, TransferState::completed);
    EXPECT_EQ(test::Sandbox::read(scene.downloads / "a.txt"), "hello");
  });
}

// A sender that stops mid-file says why on the session stream while it keeps the connection
// open: the file read in progress ends at once with the sender's words. A sender that never
// opens the next file's stream is given up once its limit passed.
TEST(Receive, ASenderThatStopsMidFileOrNeverSendsTheNextFileEndsTheTransfer) {
  const std::string big(300'000, 'x');
  const std::vector<Entry> entries{Entry{"a.bin", EntryKind::file, big.size(), std::nullopt},
                                   Entry{"b.txt", EntryKind::file, 5, std::nullopt}};
  const Contents contents{{"a.bin", big}, {"b.txt", "hello"}};
  for (const bool error_mid_file : {true, false}) {
    SCOPED_TRACE(error_mid_file ? "error mid-file" : "no second stream");
    in_scene([&](Scene& scene) -> asio::awaitable<void> {
      scene.accept_automatically();
      Sender s = co_await scene.open();
      co_await s.offer(entries);
      EXPECT_TRUE((co_await s.answer()).accepted);
      const FileStream first = stream_of(0, big);
      auto uni = co_await s.conn.open_uni();
      CO_ASSERT_TRUE(uni.ok());
      if (error_mid_file) {
        // The header, the chunk list and part of the data; the stream stays open.
        const std::span<const std::uint8_t> part(first.bytes.data(), first.bytes.size() / 2);
        EXPECT_TRUE(co_await uni->write_all(part));
        co_await quic::test::sleep_for(50ms);
        const wire::Msg error = wire::msg::Error{ErrorCode::withdrawn_by_peer, "a.bin changed on the sender"};
        co_await s.send(error);
      } else {
        EXPECT_TRUE(co_await uni->write_all(first.bytes));
        EXPECT_TRUE(uni->finish());
        // The reads' watcher and the wait for the second stream.
        co_await net::test::until_sleepers(scene.clock, 2);
        scene.clock.advance(reception::kReadLimit);
        // The receiver says why, and waits for the sender's close as a real sender gives it.
        const Result<wire::Msg> told = co_await s.next();
        CO_ASSERT_TRUE(told.ok());
        const auto* error = told->get<wire::msg::Error>();
        CO_ASSERT_TRUE(error != nullptr);
        EXPECT_EQ(error->message, "timeout: file stream");
        co_await s.close();
      }
      const auto info = co_await scene.ended();
      EXPECT_EQ(info.state, TransferState::failed);
      CO_ASSERT_TRUE(info.error);
      if (error_mid_file) {
        EXPECT_EQ(info.error->code, ErrorCode::withdrawn_by_peer);
        EXPECT_EQ(info.error->message, "a.bin changed on the sender");
      } else {
        EXPECT_EQ(info.error->code, ErrorCode::timeout);
        EXPECT_EQ(info.error->message, "timeout: file stream");
      }
      co_await s.close();
    });
  }
}

// A file held up (its last packet lost and not yet sent again) does not hold up the files after
// it: those that arrived whole give their streams back, so the sender opens more than the 16 a
// peer may have open at once while the first still waits for its last byte; but never more
// than one stream per file.
TEST(Receive, FilesThatArrivedGiveTheirStreamsBackWhileAnEarlierOneWaits) {
  constexpr std::uint32_t kFiles = 40;
  std::vector<Entry> entries;
  Contents contents;
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    const std::string path = "f" + std::to_string(i);
    contents[path] = std::string(1000 + i, static_cast<char>('a' + i % 26));
    entries.push_back(Entry{path, EntryKind::file, contents[path].size(), std::nullopt});
  }
  in_scene([&](Scene& scene) -> asio::awaitable<void> {
    scene.accept_automatically();
    Sender s = co_await scene.open();
    co_await s.offer(entries);
    EXPECT_TRUE((co_await s.answer()).accepted);
    const FileStream first = stream_of(0, contents.at("f0"));
    const std::span<const std::uint8_t> all(first.bytes);
    auto held = co_await s.conn.open_uni();
    CO_ASSERT_TRUE(held.ok());
    EXPECT_TRUE(co_await held->write_all(all.first(all.size() - 1)));
    for (std::uint32_t i = 1; i < kFiles; ++i) {
      const FileStream file = stream_of(i, contents.at(entries[i].path));
      auto uni = co_await quic::test::within(s.conn.open_uni(), 5000ms);
      if (!uni || !uni->ok()) {
        ADD_FAILURE() << "no stream for file " << i;
        co_return;
      }
      EXPECT_TRUE(co_await (*uni)->write_all(file.bytes));
      EXPECT_TRUE((*uni)->finish());
    }
    EXPECT_TRUE(co_await held->write_all(all.last(1)));
    EXPECT_TRUE(held->finish());
    EXPECT_EQ(co_await s.end(entries, contents), std::optional<bool>(true));
    EXPECT_EQ(s.conn.uni_streams_left(), 0u);
    co_await s.close();
    const auto info = co_await scene.ended();
    EXPECT_EQ(info.state, TransferState::completed);
    EXPECT_EQ(listing(scene.downloads).size(), kFiles);
    EXPECT_EQ(test::Sandbox::read(scene.downloads / "f39"), contents.at("f39"));
  });
}

// A folder of small files is not announced a line a file: the path being received goes out with
// the progress lines, and the line that counts the last byte names the last file and the totals.
TEST(Receive, SmallFilesShowTheirPathWithTheProgressLines) {
  constexpr std::uint32_t kFiles = 40;
  std::vector<Entry> entries;
  Contents contents;
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    const std::string path = "d/f" + std::to_string(i);
    contents[path] = std::string(500 + i, static_cast<char>('a' + i % 26));
    total += contents[path].size();
    entries.push_back(Entry{path, EntryKind::file, contents[path].size(), std::nullopt});
  }
  entries.insert(entries.begin(), Entry{"d", EntryKind::dir, 0, std::nullopt});
  in_scene([&](Scene& scene) -> asio::awaitable<void> {
    scene.accept_automatically();
    Sender s = co_await scene.open();
    co_await s.offer(entries);
    EXPECT_TRUE((co_await s.answer()).accepted);
    for (std::uint32_t i = 1; i <= kFiles; ++i) {
      auto uni = co_await s.conn.open_uni();
      CO_ASSERT_TRUE(uni.ok());
      EXPECT_TRUE(co_await uni->write_all(stream_of(i, contents.at(entries[i].path)).bytes));
      EXPECT_TRUE(uni->finish());
    }
    EXPECT_EQ(co_await s.end(entries, contents), std::optional<bool>(true));
    co_await s.close();
    EXPECT_EQ((co_await scene.ended()).state, TransferState::completed);
    std::vector<records::TransferInfo> lines;
    for (auto& event : scene.node.take_events())
      if (auto* updated = std::get_if<records::TransferUpdated>(&event.payload)) lines.push_back(updated->transfer);
    EXPECT_LT(lines.size(), std::size_t{kFiles});
    const auto counted = std::find_if(lines.begin(), lines.end(), [&](const records::TransferInfo& info) {
      return info.bytes_done == total;
    });
    CO_ASSERT_TRUE(counted != lines.end());
    EXPECT_EQ(counted->current_path, entries.back().path);
    EXPECT_EQ(counted->state, TransferState::transferring);
    EXPECT_EQ(lines.back().bytes_done, total);
    EXPECT_FALSE(lines.back().current_path);
  });
}

// Small files read whole are written and journalled before an interrupted transfer ends, so
// the transfer taken up again continues after the last whole file, whether the sender paused
// between two files or in the middle of one.
TEST(Receive, SmallFilesReadBeforeAnInterruptionAreKeptForTheResume) {
  constexpr std::uint32_t kFiles = 8;
  constexpr std::uint32_t kWhole = 5;  // files sent whole before the interruption
  std::vector<Entry> entries;
  Contents contents;
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    const std::string path = "f" + std::to_string(i);
    contents[path] = std::string(700 + i, static_cast<char>('a' + i));
    entries.push_back(Entry{path, EntryKind::file, contents[path].size(), std::nullopt});
  }
  auto send_files = [&](Sender& s, std::uint32_t from, std::uint32_t to) -> asio::awaitable<void> {
    for (std::uint32_t i = from; i < to; ++i) {
      auto uni = co_await s.conn.open_uni();
      CO_ASSERT_TRUE(uni.ok());
      EXPECT_TRUE(co_await uni->write_all(stream_of(i, contents.at(entries[i].path)).bytes));
      EXPECT_TRUE(uni->finish());
    }
  };
  for (const bool mid_file : {false, true}) {
    SCOPED_TRACE(mid_file ? "paused in the middle of a file" : "paused between files");
    in_scene([&](Scene& scene) -> asio::awaitable<void> {
      scene.accept_automatically();
      Sender s = co_await scene.open();
      co_await s.offer(entries);
      EXPECT_TRUE((co_await s.answer()).accepted);
      co_await send_files(s, 0, kWhole);
      std::optional<quic::Stream> part;
      if (mid_file) {
        const FileStream next = stream_of(kWhole, contents.at(entries[kWhole].path));
        auto uni = co_await s.conn.open_uni();
        CO_ASSERT_TRUE(uni.ok());
        part = *uni;
        EXPECT_TRUE(co_await part->write_all(std::span(next.bytes).first(next.bytes.size() / 2)));
      }
      // The receiver has read every whole file once it waits for the next (bounded by real time).
      for (int i = 0; i < 500; ++i) {
        auto info = co_await scene.record();
        if (info && info->current_path == entries[kWhole].path) break;
        co_await quic::test::sleep_for(2ms);
      }
      // A sender that pauses closes as a lost connection does.
      s.conn.close(15, "paused");
      co_await quic::test::sleep_for(20ms);
      EXPECT_TRUE((co_await scene.ended()).resumable);
      const auto record = placement::journal::load(scene.node.node().core().data_dir(), kOfferId);
      CO_ASSERT_TRUE(record.has_value());
      std::vector<std::uint32_t> done;
      for (const auto& [index, d] : record->dones) done.push_back(index);
      EXPECT_EQ(done, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));

      Sender again = co_await scene.open();
      co_await again.offer(entries);
      EXPECT_EQ((co_await again.answer()).resume_from, std::optional<std::uint32_t>(kWhole));
      co_await send_files(again, kWhole, kFiles);
      const Result<wire::Msg> at = co_await again.next();
      CO_ASSERT_TRUE(at && at->is<wire::msg::ResumeAt>());
      EXPECT_EQ(*at->get<wire::msg::ResumeAt>(), (wire::msg::ResumeAt{kWhole, 0}));
      EXPECT_EQ(co_await again.end(entries, contents), std::optional<bool>(true));
      co_await again.close();
      for (const auto& [path, content] : contents) EXPECT_EQ(test::Sandbox::read(scene.downloads / path), content);
    });
  }
}

TEST(Receive, AJournalOfAnotherPairedDeviceKeepsItsId) {
  in_scene([](Scene& scene) -> asio::awaitable<void> {
    scene.accept_automatically();
    const node::Node& node = scene.node.node();
    DeviceId::Bytes other{};
    other[0] = 42;
    scene.node.pair_with(DeviceId(other));
    placement::journal::Header header;
    header.transfer_id = std::string(kOfferId);
    header.device_id = DeviceId(other);
    header.destination = scene.downloads.native();
    header.offer_hash = std::string(64, 'a');
    EXPECT_TRUE(placement::journal::Journal::write(node.core().data_dir(), header, {}, {}));
    Sender s = co_await scene.open();
    const auto entries = folders("a");
    co_await s.offer(entries);
    const auto error = co_await s.error();
    CO_ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "transfer id already in use");
    co_await s.close();
    EXPECT_TRUE(placement::journal::exists(node.core().data_dir(), kOfferId));
  });
}

// An interrupted transfer whose journal and staging folder stayed is taken up without a
// question and answered with where it continues.
TEST(Receive, AKeptTransferIsTakenUpFromItsJournal) {
  in_scene([](Scene& scene) -> asio::awaitable<void> {
    const node::Node& node = scene.node.node();
    const auto entries = folders("kept", "kept/inner");
    fs::create_directories(scene.downloads / ".ondrix-marn-partial" / kOfferId / "kept");
    placement::journal::Header header;
    header.transfer_id = std::string(kOfferId);
    header.device_id = scene.peer.id;
    header.destination = fs::canonical(scene.downloads).native();
    header.offer_hash = placement::journal::offer_hash(kOfferId, 0, entries);
    EXPECT_TRUE(placement::journal::Journal::write(node.core().data_dir(), header, {}, {}));

    Sender s = co_await scene.open();
    co_await s.offer(entries);
    const auto answer = co_await s.answer();
    EXPECT_TRUE(answer.accepted);
    EXPECT_EQ(answer.resume_from, std::optional<std::uint32_t>(2));
    EXPECT_EQ(co_await s.end(entries), std::optional<bool>(true));
    co_await s.close();
    const auto info = co_await scene.ended();
    EXPECT_EQ(info.state, TransferState::completed);
    EXPECT_FALSE(info.answer_by);
    const auto offers = scene.offers();
    CO_ASSERT_TRUE(offers.size() == 1u);
    EXPECT_EQ(offers[0].transfer.state, TransferState::resuming);
    EXPECT_TRUE(offers[0].auto_accepted);
    EXPECT_EQ(listing(scene.downloads), std::vector<std::string>{"kept"});
    EXPECT_TRUE(fs::is_directory(scene.downloads / "kept/inner"));
  });
}

}  // namespace
}  // namespace marn::reception

// Receiving a text from a scripted sender over real loopback QUIC: the node's side runs
// `receive_text` on the stream the sender opened, the sender plays its part message by
// message. Node time is a manual clock, so the offer wait passes without sleeping.
#include "daemon/core/reception/text.h"
#include "daemon/core/reception/reception.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "daemon/core/node/core.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/sending/file_stream.h"
#include "daemon/core/sending/hash.h"
#include "daemon/core/text/kept.h"
#include "daemon/core/text/kept_texts.h"
#include "daemon/core/text/text.h"
#include "daemon/core/text/texts.h"
#include "daemon/core/transfer/transfer_list.h"
#include "tests/core/net/net_fixture.h"
#include "tests/core/node/edit_settings.h"

namespace marn::reception {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using net::test::NetNode;
using net::test::RawPeer;
using quic::test::within;

// Fills the whole transfer id. play_sender builds the binary id from the same byte, so the file
// header and the hex id in the offer name one transfer.
constexpr std::uint8_t kIdByte = 0x5a;
const std::string kTextId = ids::hex(sending::TransferId{[] {
  sending::TransferId id{};
  id.fill(kIdByte);
  return id;
}()});

// How the user answers an asked offer: accept, decline, or not at all (the offer wait ends).
enum class Answer { none_needed, accept, decline, never };

// What the sender sends. The defaults play by the rules; file_index 1 or wrong_root each break one
// check on the receiving side.
struct Script {
  std::string text;
  std::uint32_t file_index = 0;
  bool wrong_root = false;
};

// A field stays empty when the message did not come within 5 s, the read failed, or another
// message came instead.
struct SenderSaw {
  std::optional<wire::msg::OfferAnswer> answer;
  std::optional<wire::msg::TransferResult> result;
};

wire::Entry text_entry(std::uint64_t size) {
  return wire::Entry{.path = "text.txt", .kind = wire::EntryKind::file, .size = size};
}

// The size is given apart from the text itself, so the refusal test can offer 0 or kMaxTextBytes +
// 1 bytes without making such a text.
reception::TextOffer offer_of(std::uint64_t size, std::optional<std::string> hint = std::nullopt) {
  return TextOffer{.transfer_id = kTextId, .entries = {text_entry(size)}, .origin = std::nullopt, .text_hint = hint};
}

// The sender after its offer: the file stream, "transfer_end", then it reads the result.
asio::awaitable<void> play_sender(quic::Connection connection, quic::Stream control, Script script, SenderSaw& saw) {
  auto answer = co_await within(peer::read_msg(control), 5000ms);
  if (answer && *answer && (*answer)->is<wire::msg::OfferAnswer>())
    saw.answer = *(*answer)->get<wire::msg::OfferAnswer>();
  // With no answer, a refusal or "complete" there is nothing to send, as "complete" means the
  // receiver already holds the text. The script ends here, so saw.result stays empty.
  if (!saw.answer || !saw.answer->accepted || saw.answer->complete) {
    connection.close(0, "");
    co_return;
  }
  const std::uint64_t size = script.text.size();
  const std::uint32_t chunk_size = sending::chunk_size_for(size).value();
  std::vector<sending::ChunkHash> hashes;
  // substr cuts the last piece to what is left, so the last hash covers the real bytes when the
  // size is no multiple of chunk_size.
  for (std::uint64_t at = 0; at < size; at += chunk_size) {
    const std::string_view piece = std::string_view(script.text).substr(at, chunk_size);
    hashes.push_back(
        hash_chunk(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size())));
  }
  sending::TransferId id{};
  id.fill(kIdByte);
  const wire::FileHeader header = sending::file_header(id, script.file_index, size, chunk_size, hashes);
  auto stream = co_await connection.open_uni();
  // Write results are dropped here and below because a receiver that refuses the stream may stop
  // reading midway, and the refusal cases still have to run to the end.
  if (stream) {
    const auto head = header.encode();
    (void)co_await stream->write_all(head);
    // The order on the stream is header, chunk hashes, text bytes, then the finish that marks the
    // end.
    for (auto write : sending::chunk_list_writes(hashes)) (void)co_await stream->write_all(write);
    (void)co_await stream->write_all(
        std::span(reinterpret_cast<const std::uint8_t*>(script.text.data()), script.text.size()));
    (void)stream->finish();
  }
  wire::TransferRoot root;
  // The root covers the entry and the file's own root, so this entry must equal the one in the
  // offer. Both come from text_entry with the same size.
  root.add(text_entry(size), header.file_root);
  std::string root_hex = ids::hex(root.finish());
  // Changes the first hex digit, 0 to 1 and anything else to 0, so the value is sure to differ
  // from the right one but is still valid hex of the same length.
  if (script.wrong_root) root_hex[0] = root_hex[0] == '0' ? '1' : '0';
  const wire::Msg end = wire::Msg::TransferEnd{.transfer_root = root_hex};
  (void)co_await peer::write_msg(control, end);
  auto result = co_await within(peer::read_msg(control), 5000ms);
  if (result && *result && (*result)->is<wire::msg::TransferResult>()) {
    saw.result = *(*result)->get<wire::msg::TransferResult>();
  }
  connection.close(0, "");
}

// The offer reader's part: the sender's first message, then the text's own exchange.
asio::awaitable<void> play_receiver(NetNode& node, quic::Connection connection, reception::TextOffer offer, bool can_resume,
                                    Result<void>& result) {
  auto control = co_await connection.accept_bidi();
  // Returning early leaves the caller's result at its "not run" error, so the test fails instead
  // of passing by accident.
  if (!control) co_return;
  // Takes the offer message off the stream, since receive_text carries on with what follows it.
  // Its content goes unused: the offer that counts is the parameter.
  auto first = co_await peer::read_msg(*control);
  if (!first) co_return;
  const identity::TrustedDevice device = node.node().devices().front();
  result = co_await reception::reception(node.node())
               .receive_text(connection, std::move(*control), device, std::move(offer), can_resume, std::nullopt);
}

// Plays the user: answers once the offer is listed, or lets the offer wait run out.
asio::awaitable<void> play_user(const node::Node& node, async::ManualClock& clock, Answer answer) {
  if (answer == Answer::none_needed) co_return;
  if (answer == Answer::never) {
    // The clock may move only once the offer wait sleeps on it; moved earlier, the wait would
    // start from the later time and might not run out.
    co_await net::test::until_sleepers(clock, 1);
    clock.advance(300s);
    co_return;
  }
  // Up to 500 looks 10 ms apart, about 5 s of real time, while receive_text lists the offer on the
  // same loop.
  for (int i = 0; i < 500; ++i) {
    if (transfer::transfer_list(node).find_transfer(kTextId)) {
      EXPECT_TRUE(transfer::transfer_list(node).respond_offer_with(kTextId, answer == Answer::accept, std::nullopt,
                                                                   std::nullopt));
      co_return;
    }
    co_await quic::test::sleep_for(10ms);
  }
  ADD_FAILURE() << "the offer was never listed";
}

// The result starts as an error, so an exchange that stops at a failed assertion cannot look like
// a success.
struct Exchange {
  Result<void> result = MarnError::protocol("not run");
  SenderSaw saw;
  std::vector<records::Event> events;
  std::optional<records::TransferInfo> record;
  std::optional<text::Kept> kept;
};

struct TextScene {
  Script script;
  bool auto_accept = true;
  Answer answer = Answer::none_needed;
  bool can_resume = false;
  std::optional<text::Kept> already_kept;
  std::optional<std::string> hint;
};

// Runs one whole exchange on a fresh node and copies out what the checks need, because the node
// and its connections are gone when this returns.
Exchange exchange(const TextScene& setup) {
  Exchange out;
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto clock = std::make_shared<async::ManualClock>();
    NetNode node(io, clock, /*serving=*/false);
    RawPeer peer(io);
    // Must come before the exchange, as play_receiver takes the first known device as the sender.
    node.pair_with(peer.id);
    test::edit_settings(node.node(), [&](store::Settings& s) { s.auto_accept_text = setup.auto_accept; });
    if (setup.already_kept) text::texts(node.node()).keep_text(kTextId, *setup.already_kept);
    auto pair = co_await quic::test::connect(peer.endpoint, node.endpoint());
    CO_ASSERT_TRUE(pair);
    auto control = co_await pair->client.open_bidi();
    CO_ASSERT_TRUE(control);
    const std::uint64_t size = setup.script.text.size();
    // Named, not a temporary inside the awaited call: the compiler destroys such temporaries twice.
    const wire::Msg offer = wire::Msg::Offer{.transfer_id = kTextId, .entry_count = 1, .total_bytes = size};
    // A QUIC peer sees a new stream only after something was sent on it, so the offer has to go
    // out before accept_bidi in play_receiver can return.
    auto offered = co_await peer::write_msg(*control, offer);
    CO_ASSERT_TRUE(offered);
    // Runs the three parts at the same time on one loop and goes on when all have ended. One after
    // another they would stall, since receiver and sender wait for each other's messages.
    co_await (play_receiver(node, pair->server, offer_of(size, setup.hint), setup.can_resume, out.result) &&
              play_sender(pair->client, std::move(*control), setup.script, out.saw) &&
              play_user(node.node(), *clock, setup.answer));
    out.events = node.take_events();
    if (auto found = transfer::transfer_list(node.node()).find_transfer(kTextId)) out.record = (*found)->snapshot();
    out.kept = text::kept_texts(node.node()).find(kTextId);
    co_await quic::test::shut(node.endpoint(), peer.endpoint);
  });
  return out;
}

std::vector<std::string_view> names_of(const std::vector<records::Event>& events) {
  std::vector<std::string_view> out;
  for (const records::Event& e : events) out.push_back(e.name());
  return out;
}

bool has_event(const Exchange& x, std::string_view name) {
  const auto names = names_of(x.events);
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Both ways to acceptance must end the same, apart from auto_accepted in the kept text.
TEST(ReceiveText, AcceptedTextsAreKeptAndAnnounced) {
  struct Case {
    std::string name;
    bool auto_accept;
    Answer answer;
  };
  const std::vector<Case> cases = {{"accepted automatically", true, Answer::none_needed},
                                   {"accepted by the user", false, Answer::accept}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Exchange x = exchange({.script = {.text = "tab\there\r\nhttps://a.example"},
                                 .auto_accept = c.auto_accept,
                                 .answer = c.answer,
                                 .hint = "link"});
    ASSERT_TRUE(x.result) << x.result.error().message;
    ASSERT_TRUE(x.saw.answer);
    EXPECT_TRUE(x.saw.answer->accepted);
    ASSERT_TRUE(x.saw.result);
    EXPECT_TRUE(x.saw.result->ok);
    ASSERT_TRUE(x.kept);
    EXPECT_EQ(*x.kept,
              (text::Kept{.text = "tab\there\r\nhttps://a.example", .hint = "link", .auto_accepted = c.auto_accept}));
    ASSERT_TRUE(x.record);
    EXPECT_EQ(x.record->state, records::TransferState::completed);
    EXPECT_TRUE(x.record->verified);
    EXPECT_EQ(x.record->kind, records::TransferKind::text);
    // 10 bytes for "tab", the tab, "here" and the line break, then 17 for the link.
    EXPECT_EQ(x.record->total_bytes, 27u);
    EXPECT_FALSE(x.record->ask_reason);
    const auto names = names_of(x.events);
    const auto offered = std::find(names.begin(), names.end(), "offer_received");
    ASSERT_NE(offered, names.end());
    EXPECT_EQ(std::count(names.begin(), names.end(), "text_received"), 1);
    ASSERT_FALSE(names.empty());
    // The announcement closes the exchange: no other event follows it.
    EXPECT_EQ(names.back(), "text_received");
  }
}

TEST(ReceiveText, RefusedTextsEndTheirRecord) {
  struct Case {
    std::string name;
    TextScene scene;
    ErrorCode code;
    std::string message;
    bool answered;               // an "offer_answer" reached the sender
    std::optional<bool> result;  // the "transfer_result" the sender read
  };
  // The control character case splits its literal because a hex escape takes in all hex digits
  // after it: written together, 7f and b would be read as 7fb.
  const std::vector<Case> cases = {
      {"declined",
       {.script = {.text = "hi"}, .auto_accept = false, .answer = Answer::decline},
       ErrorCode::declined,
       "declined on this device",
       true,
       std::nullopt},
      {"nobody answers",
       {.script = {.text = "hi"}, .auto_accept = false, .answer = Answer::never},
       ErrorCode::timeout,
       "nobody answered the offer on the other device",
       false,
       std::nullopt},
      {"a control character",
       {.script = {.text = "a\x7f"
                           "b"}},
       ErrorCode::protocol,
       "the text holds control characters",
       true,
       std::nullopt},
      {"not UTF-8",
       {.script = {.text = "a\xff"}},
       ErrorCode::protocol,
       "the text is not valid UTF-8",
       true,
       std::nullopt},
      {"wrong transfer root",
       {.script = {.text = "hi", .wrong_root = true}},
       ErrorCode::integrity,
       "the transfer root does not match",
       true,
       false},
      {"stream of another file",
       {.script = {.text = "hi", .file_index = 1}},
       ErrorCode::protocol,
       "file stream for another file",
       true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Exchange x = exchange(c.scene);
    ASSERT_FALSE(x.result);
    EXPECT_EQ(x.result.error().code, c.code);
    EXPECT_EQ(x.result.error().message, c.message);
    EXPECT_EQ(x.saw.answer.has_value(), c.answered);
    if (c.answered) {
      // The text's content is checked after the transfer, so a text that fails there was accepted
      // first.
      EXPECT_EQ(x.saw.answer->accepted, c.code != ErrorCode::declined);
    }
    // Only the wrong root gets a transfer_result, with ok false; the other cases end without one.
    EXPECT_EQ(x.saw.result.has_value(), c.result.has_value());
    if (c.result && x.saw.result) {
      EXPECT_EQ(x.saw.result->ok, *c.result);
    }
    ASSERT_TRUE(x.record);
    // A declined or unanswered offer also ends as failed, not as cancelled.
    EXPECT_EQ(x.record->state, records::TransferState::failed);
    ASSERT_TRUE(x.record->error);
    EXPECT_EQ(x.record->error->code, c.code);
    EXPECT_FALSE(x.kept);
    EXPECT_FALSE(has_event(x, "text_received"));
  }
}

TEST(ReceiveText, AResumingSenderIsToldATextAlreadyKept) {
  const text::Kept earlier{.text = "first copy", .hint = std::nullopt, .auto_accepted = true};
  // The sender's text differs from the kept one, so finding "first copy" afterwards shows that
  // nothing was taken over.
  const Exchange again = exchange({.script = {.text = "second copy"}, .can_resume = true, .already_kept = earlier});
  ASSERT_TRUE(again.result) << again.result.error().message;
  ASSERT_TRUE(again.saw.answer);
  EXPECT_TRUE(again.saw.answer->accepted);
  EXPECT_TRUE(again.saw.answer->complete);
  EXPECT_EQ(again.kept, earlier);
  // The sender is answered from the kept text alone: no transfer is listed and no event goes out.
  EXPECT_FALSE(again.record);
  EXPECT_TRUE(again.events.empty());

  // A sender that cannot resume goes through the whole exchange again.
  const Exchange whole = exchange({.script = {.text = "second copy"}, .can_resume = false, .already_kept = earlier});
  ASSERT_TRUE(whole.result) << whole.result.error().message;
  ASSERT_TRUE(whole.kept);
  // Without resuming, the new text replaces the kept one under the same id.
  EXPECT_EQ(whole.kept->text, "second copy");
}

// Offers refused before anything is registered need no connection: the checks come first.
TEST(ReceiveText, OffersRefusedBeforeRegistration) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    auto clock = std::make_shared<async::ManualClock>();
    NetNode node(io, clock, /*serving=*/false);
    const identity::TrustedDevice device = identity::TrustedDevice::transient(DeviceId{}, "peer", "linux");
    // Turns an unexpected acceptance into an error whose message matches none of those expected.
    auto refused = [&](reception::TextOffer offer) -> asio::awaitable<MarnError> {
      auto result =
          co_await reception::reception(node.node())
              .receive_text(quic::Connection{}, quic::Stream{}, device, std::move(offer), false, std::nullopt);
      co_return result ? MarnError::make(ErrorCode::internal, "accepted") : result.error();
    };
    reception::TextOffer two = offer_of(2);
    two.entries.push_back(text_entry(3));
    reception::TextOffer folder = offer_of(0);
    folder.entries.front().kind = wire::EntryKind::dir;
    EXPECT_EQ((co_await refused(two)).message, "a text is one entry");
    // The folder also has size 0, so this message shows that the entry check comes before the size
    // check.
    EXPECT_EQ((co_await refused(folder)).message, "a text is one entry");
    EXPECT_EQ((co_await refused(offer_of(0))).message, "a text of this size is not accepted");
    EXPECT_EQ((co_await refused(offer_of(text::kMaxTextBytes + 1))).message, "a text of this size is not accepted");

    // A device that used up its bucket: refused before the offer is looked at further.
    for (int i = 0; i < 100 && node.node().core().text_limit().allow(device.device_id, clock->now()); ++i) {}
    // The manual clock stands still between the loop and this call, so the bucket drained above
    // cannot refill.
    const MarnError limited = co_await refused(offer_of(text::kMaxTextBytes));
    EXPECT_EQ(limited,
              MarnError::make(ErrorCode::rate_limited, "too many texts from this device; try again in a moment"));
    EXPECT_TRUE(transfer::transfer_list(node.node()).snapshot().empty());
    EXPECT_TRUE(node.take_events().empty());
    co_await quic::test::shut(node.endpoint());
  });
}

}  // namespace
}  // namespace marn::reception

/*
 * Checks the hello exchange that opens a session. The opening side builds a hello; the answering
 * side runs expect_hello and choose_version on it and replies with an ack or an error, which
 * judge_hello_answer turns into a PeerHello or a MarnError. PeerHello::from cleans what the peer
 * says about itself on the way in. Many messages pass through over_the_wire first, so the checks
 * see decoded values rather than the ones just built.
 */
#include "daemon/core/wire/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marn::wire {
namespace {

// A fixed id with bytes 1, 8, 15 and so on, cut to 8 bits, so the name fallback gives the same
// short id on each run.
DeviceId peer_id() {
  DeviceId::Bytes b;
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(7 * i + 1);
  return DeviceId(b);
}

// Through the codec, as the peer would see it.
Msg over_the_wire(const Msg& msg) {
  auto text = encode_msg(msg);
  EXPECT_TRUE(text.ok());
  auto back = decode_msg(*text);
  EXPECT_TRUE(back.ok()) << *text;
  return *back;
}

TEST(Capabilities, ListsInTheirOrder) {
  // The order counts: vectors compare element by element, and the exact hello text further down
  // lists the names in the same sequence.
  EXPECT_EQ(local_capabilities(), (std::vector<std::string>{"resume", "forget", "pause", "text", "guest", "withdraw"}));
  EXPECT_EQ(legacy_capabilities(), (std::vector<std::string>{"resume", "forget"}));
}

TEST(CleanOs, KeepsTheThreeKnownNamesOnly) {
  for (std::string os : {"windows", "macos", "linux"}) EXPECT_EQ(clean_os(os), os);
  // The match is exact: case, a trailing space or a newline is enough to make the name unknown,
  // and nothing is trimmed first.
  for (std::string os : {"MacOS", "Linux", "freebsd", "", "linux ", "macos\n"})
    EXPECT_EQ(clean_os(os), "unknown") << os;
}

TEST(HelloFromThisDaemon, AnnouncesLinuxAndVersionOne) {
  auto text = encode_msg(make_hello("Computer", local_capabilities(), Intent::transfer));
  ASSERT_TRUE(text.ok());
  // The whole text is compared, so key order and spacing are fixed too. The caller passes neither
  // the versions nor the system name; make_hello fills them in.
  EXPECT_EQ(*text, R"({"t":"hello","version_min":1,"version_max":1,"device_name":"Computer","os":"linux",)"
                   R"("capabilities":["resume","forget","pause","text","guest","withdraw"],"intent":"transfer"})");
  text = encode_msg(make_hello_ack("Desk", legacy_capabilities()));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            R"({"t":"hello_ack","version":1,"device_name":"Desk","os":"linux","capabilities":["resume","forget"]})");
}

TEST(PeerHelloRecord, CleansNameAndOsAndKeepsCapabilities) {
  // The name is split in two because a hex escape takes as many hex digits as follow: joined up,
  // the b of box would become part of \x07.
  Msg::Hello hello{1,
                   1,
                   "  build\x07"
                   "box  ",
                   "MacOS",
                   {"zoom", "resume", "Resume"},
                   Intent::pair};
  auto peer = PeerHello::from(hello, peer_id());
  // The control character goes without leaving a gap, and the outer spaces are trimmed.
  EXPECT_EQ(peer.device_name, "buildbox");
  EXPECT_EQ(peer.os, "unknown");
  // Unknown capabilities and their order are kept, unlike an unknown system name. can_resume looks
  // for the exact spelling, so "Resume" alone does not count in the second half of the test.
  EXPECT_EQ(peer.capabilities, (std::vector<std::string>{"zoom", "resume", "Resume"}));
  EXPECT_TRUE(peer.can_resume());

  // Nothing left of the name: the peer's short id stands in.
  Msg::HelloAck ack{1, " \x01\t ", "windows", {"Resume"}};
  auto other = PeerHello::from(ack, peer_id());
  EXPECT_EQ(other.device_name, peer_id().short_id());
  EXPECT_EQ(other.os, "windows");
  EXPECT_FALSE(other.can_resume());
  EXPECT_FALSE(PeerHello{}.can_resume());
}

TEST(VersionRule, AnswersVersionOneWhenTheRangesMeet) {
  struct Case {
    std::uint32_t min, max;
    bool ok;
  };
  // A range passes when min <= 1 <= max. 2..7 starts too late and 0..0 ends too early; the
  // reversed 5..1 does reach 1 with its upper end but fails on the lower one.
  for (auto c : {Case{1, 1, true}, Case{1, 7, true}, Case{0, 1, true}, Case{0, UINT32_MAX, true}, Case{2, 7, false},
                 Case{0, 0, false}, Case{5, 1, false}}) {
    auto r = choose_version(Msg::Hello{c.min, c.max, "n", "linux", {}, Intent::connect});
    ASSERT_EQ(r.ok(), c.ok) << c.min << ".." << c.max;
    if (c.ok) {
      // The answer is 1 even when the peer offers up to 7.
      EXPECT_EQ(*r, 1u);
    } else {
      EXPECT_EQ(r.error(), MarnError::make(ErrorCode::version_unsupported, "no common protocol version"));
    }
  }
}

TEST(AnsweringSide, ExpectsAHelloFirst) {
  auto hello = expect_hello(over_the_wire(make_hello("A", {}, Intent::guest)));
  ASSERT_TRUE(hello.ok());
  EXPECT_EQ(hello->intent, Intent::guest);
  auto other = expect_hello(Msg::OfferEnd{});
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), MarnError::protocol("expected hello"));
}

TEST(OpeningSide, JudgesTheAnswer) {
  struct Case {
    Msg answer;
    std::optional<MarnError> error;
  };
  // Only version 1 is accepted in an ack, so both 0 and 2 fail. An error from the peer keeps its
  // code and text, while any other kind of message, a hello included, is a protocol error.
  const std::vector<Case> cases = {
      {make_hello_ack("B", local_capabilities()), std::nullopt},
      {Msg::HelloAck{2, "B", "linux", {}},
       MarnError::make(ErrorCode::version_unsupported, "the other device chose an unknown protocol version")},
      {Msg::HelloAck{0, "B", "linux", {}},
       MarnError::make(ErrorCode::version_unsupported, "the other device chose an unknown protocol version")},
      {Msg::Error{ErrorCode::not_trusted, "this device is not paired"},
       MarnError::make(ErrorCode::not_trusted, "this device is not paired")},
      {make_hello("B", {}, Intent::pair), MarnError::protocol("unexpected answer to hello")},
      {Msg::OfferEnd{}, MarnError::protocol("unexpected answer to hello")},
  };
  for (const auto& c : cases) {
    auto r = judge_hello_answer(over_the_wire(c.answer), peer_id());
    ASSERT_EQ(r.ok(), !c.error) << c.answer.kind_name();
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_EQ(*r, (PeerHello{"B", "linux", local_capabilities()}));
    }
  }
}

TEST(SessionOpening, RefusalWithoutACommonVersionReachesTheOpeningSide) {
  // The range 2..3 leaves out version 1. The refusal is then followed all the way: choose_version
  // fails, make_error wraps that failure, and the opening side must read back the same code and
  // text.
  Msg hello = Msg::Hello{2, 3, "Future", "linux", {}, Intent::transfer};
  auto received = expect_hello(over_the_wire(hello));
  ASSERT_TRUE(received.ok());
  auto version = choose_version(*received);
  ASSERT_FALSE(version.ok());
  Msg refusal = make_error(version.error());
  auto text = encode_msg(refusal);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"t":"error","code":"version_unsupported","message":"no common protocol version"})");
  auto judged = judge_hello_answer(over_the_wire(refusal), peer_id());
  ASSERT_FALSE(judged.ok());
  EXPECT_EQ(judged.error(), MarnError::make(ErrorCode::version_unsupported, "no common protocol version"));
}

TEST(SessionOpening, TimeLimitTexts) {
  EXPECT_EQ(kHelloAnswerLimit, std::chrono::seconds(10));
  // Both sides report the same timeout code; only the text tells which of them was waiting, and
  // for what.
  EXPECT_EQ(hello_answer_timeout(), MarnError::make(ErrorCode::timeout, "the other device did not answer"));
  EXPECT_EQ(no_hello_timeout(), MarnError::make(ErrorCode::timeout, "no hello"));
}

}  // namespace
}  // namespace marn::wire

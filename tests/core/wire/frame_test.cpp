/*
 * Tests the frame around a control message: a four-byte big-endian length, then the JSON body.
 * Reading takes two steps: frame_body_length() judges the prefix, and decode_frame_body() then
 * parses that many bytes. Both directions hold to the same upper limit, but an oversized message
 * of our own is an internal error and a bad length from a peer a protocol error.
 */
#include "daemon/core/wire/frame.h"

#include <gtest/gtest.h>

#include <string>

namespace marn::wire {
namespace {

// {"t":"error","code":"io","message":""} is 38 bytes; the message fills the rest.
Msg error_of_body_size(std::size_t body_bytes) { return Msg::Error{ErrorCode::io, std::string(body_bytes - 38, 'a')}; }

TEST(Frame, PrefixesTheBodyWithItsBigEndianLength) {
  auto frame = encode_frame(Msg::OfferEnd{});
  ASSERT_TRUE(frame.ok());
  const std::string body = R"({"t":"offer_end"})";
  // The length counts the body alone: 17 bytes here, 21 with the prefix.
  ASSERT_EQ(frame->size(), 4 + body.size());
  EXPECT_EQ((std::vector<std::uint8_t>(frame->begin(), frame->begin() + 4)), (std::vector<std::uint8_t>{0, 0, 0, 17}));
  EXPECT_EQ(std::string(frame->begin() + 4, frame->end()), body);
}

TEST(Frame, BodyLimitIsExactlyOneMebibyte) {
  auto largest = encode_frame(error_of_body_size(kMaxFrameBody));
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ(largest->size(), kMaxFrameBody + 4);
  // One mebibyte is 0x00100000, hence the single 0x10 in the second byte.
  EXPECT_EQ((std::vector<std::uint8_t>(largest->begin(), largest->begin() + 4)),
            (std::vector<std::uint8_t>{0, 0x10, 0, 0}));
  std::array<std::uint8_t, 4> prefix;
  std::copy_n(largest->begin(), 4, prefix.begin());
  auto length = frame_body_length(prefix);
  ASSERT_TRUE(length.ok());
  // The length is taken from the prefix, as a reader would do it, and not from the size of the
  // buffer.
  auto back = decode_frame_body(std::string_view(reinterpret_cast<const char*>(largest->data()) + 4, *length));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, error_of_body_size(kMaxFrameBody));

  auto too_large = encode_frame(error_of_body_size(kMaxFrameBody + 1));
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error(), MarnError::make(ErrorCode::internal, "control message too large"));
}

TEST(Frame, RefusesLengthsOutOfRange) {
  struct Case {
    std::array<std::uint8_t, 4> prefix;
    std::optional<std::uint32_t> length;
  };
  // Both bounds are inclusive: 1 and 0x100000 pass, while 0 and 0x100001 do not. No value marks a
  // refusal.
  for (const auto& c : {Case{{0, 0, 0, 0}, std::nullopt}, Case{{0, 0, 0, 1}, 1u}, Case{{0, 0x10, 0, 0}, kMaxFrameBody},
                        Case{{0, 0x10, 0, 1}, std::nullopt}, Case{{0xff, 0xff, 0xff, 0xff}, std::nullopt}}) {
    auto r = frame_body_length(c.prefix);
    ASSERT_EQ(r.ok(), c.length.has_value());
    if (c.length) {
      EXPECT_EQ(*r, *c.length);
    } else {
      EXPECT_EQ(r.error(), MarnError::protocol("control message length out of range"));
    }
  }
}

TEST(Frame, BodyMayEndInWhiteSpaceButNotInASecondValue) {
  EXPECT_TRUE(decode_frame_body("{\"t\":\"offer_end\"}\n").ok());
  auto r = decode_frame_body(R"({"t":"offer_end"}{"t":"offer_end"})");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message.starts_with("unreadable message: ")) << r.error().message;
}

}  // namespace
}  // namespace marn::wire

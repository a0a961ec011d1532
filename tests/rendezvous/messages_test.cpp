/*
 * Pins the JSON form of the pairing messages and of the base64 inside them. Client messages are
 * compared as exact text, since the writer has one fixed form, while server messages go through
 * decode_server_msg, which tolerates some variation and refuses the rest. A table settles accept
 * or refuse, and separate tests look at the error texts and the decoded values.
 */
#include "daemon/rendezvous/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marn::rendezvous {
namespace {

MailboxId mailbox_of(std::uint8_t fill) {
  MailboxId id;
  id.bytes.fill(fill);
  return id;
}

TEST(ClientMessages, WrittenFormsAreCompactWithTagFirst) {
  EXPECT_EQ(ClientMsg{client::Create{}}.to_json(), R"({"t":"create"})");
  EXPECT_EQ(ClientMsg{client::Join{7}}.to_json(), R"({"t":"join","slot":7})");
  EXPECT_EQ(ClientMsg{client::Relay{}}.to_json(), R"({"t":"relay","data":""})");
  // A mailbox is 32 bytes, or 256 bits: 42 full base64 characters and 4 bits left over, so 43
  // characters without padding.
  EXPECT_EQ((ClientMsg{client::Post{mailbox_of(0), {}}}.to_json()),
            R"({"t":"post","mailbox":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","data":""})");
  // With all bits set, the first 42 characters are '/' (63). The last 4 bits are filled up with
  // two zero bits to 111100, which is 60, or '8'.
  const std::string subscribe = ClientMsg{client::Subscribe{{mailbox_of(0xFF)}}}.to_json();
  EXPECT_EQ(subscribe, R"({"t":"subscribe","mailboxes":[")" + std::string(42, '/') + R"(8"]})");
}

TEST(Base64, StrictUnpaddedStandardAlphabet) {
  // The 16 bits split into 000000, 000000 and 0001 plus two zero bits, giving 0, 0 and 4, or
  // "AAE".
  EXPECT_EQ(b64_vec::encode(std::vector<std::uint8_t>{0x00, 0x01}), "AAE");
  EXPECT_EQ(b64_vec::encode(std::vector<std::uint8_t>{0xFB, 0xFF}), "+/8");
  EXPECT_EQ(b64_vec::encode(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(b64_vec::decode("AAE"), (Bytes{0x00, 0x01}));
  EXPECT_EQ(b64_vec::decode(""), Bytes{});
  // In order: padding, nonzero leftover bits (F is 000101, where E is 000100), lengths that leave
  // a single character over, the URL alphabet, and white space inside or at the end.
  for (const char* bad : {"AAE=", "AAF", "A", "AAAAA", "-_8", "AA E", "AAE\n"}) {
    EXPECT_FALSE(b64_vec::decode(bad)) << bad;
  }
}

struct DecodeCase {
  const char* text;
  bool ok;
};

TEST(ServerMessages, StrictReader) {
  const std::string box = b64_vec::encode(mailbox_of(1).bytes);
  const std::string box31 = b64_vec::encode(std::vector<std::uint8_t>(31, 1));
  const std::string box33 = b64_vec::encode(std::vector<std::uint8_t>(33, 1));
  // Keys may come in any order and unknown keys are skipped, but a missing, repeated or wrongly
  // typed known key refuses the message. The number cases sit on the edges of 16, 32 and 64
  // unsigned bits, and 1.0 is no integer. After the object white space may follow, other text may
  // not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"hole_punching":true,"v":1,"t":"welcome"})", true},
      {R"({"t":"welcome","v":1})", false},
      {R"({"t":"welcome","v":1,"hole_punching":false,"x":[1,{"y":2}]})", true},
      {R"({"t":"welcome","v":65535,"hole_punching":false})", true},
      {R"({"t":"welcome","v":65536,"hole_punching":false})", false},
      {R"({"t":"welcome","v":1,"hole_punching":1})", false},
      {R"({"t":"welcome","v":1,"v":1,"hole_punching":true})", false},
      {R"({"t":"welcome","t":"welcome","v":1,"hole_punching":true})", false},
      {R"({"t":"peer_joined","slot":3})", true},
      {R"({"t":"joined"})", true},
      {R"({"t":"ready"})", false},
      {R"({"v":1})", false},
      {R"({"t":5})", false},
      {R"(["welcome",1,true])", false},
      {R"({"t":"closed","reason":"timeout"})", false},
      {R"({"t":"closed","reason":"peer_left"})", true},
      {R"({"t":"error","code":"busy"})", true},
      {R"({"t":"created","slot":-1,"ttl_ms":1})", false},
      {R"({"t":"created","slot":4294967296,"ttl_ms":1})", false},
      {R"({"t":"created","slot":1.0,"ttl_ms":1})", false},
      {R"({"t":"created","slot":4294967295,"ttl_ms":18446744073709551615})", true},
      {R"({"t":"created","slot":1,"ttl_ms":18446744073709551616})", false},
      {R"({"t":"relay","data":"AAE"})", true},
      {R"({"t":"relay","data":"AAE="})", false},
      {R"({"t":"relay","data":"AAF"})", false},
      {R"({"t":"relay","data":null})", false},
      {R"({"t":"subscribed","count":2} )", true},
      {R"({"t":"subscribed","count":2} x)", false},
      {R"({"t":"note","mailbox":")" + box + R"(","data":""})", true},
      {R"({"t":"note","mailbox":")" + box31 + R"(","data":""})", false},
      {R"({"t":"note","mailbox":")" + box33 + R"(","data":""})", false},
  };
  for (const auto& [text, ok] : cases) {
    EXPECT_EQ(decode_server_msg(text).ok(), ok) << text;
  }
}

// Looks for a fragment of each error text, so the words around it may change.
TEST(ServerMessages, FaultTextsNameTheBadValue) {
  auto bad_base64 = decode_server_msg(R"({"t":"relay","data":"AAE="})");
  ASSERT_FALSE(bad_base64);
  EXPECT_NE(bad_base64.error().find("invalid base64"), std::string::npos) << bad_base64.error();
  auto short_box = decode_server_msg(R"({"t":"note","mailbox":"AAE","data":""})");
  ASSERT_FALSE(short_box);
  EXPECT_NE(short_box.error().find("expected 32 bytes"), std::string::npos) << short_box.error();
}

TEST(ServerMessages, ValuesRoundTrip) {
  auto created = decode_server_msg(R"({"t":"created","slot":42,"ttl_ms":600000})");
  ASSERT_TRUE(created);
  // get returns null when the message is of another kind, so this check has to come before the
  // dereferences below.
  ASSERT_NE(created->get<server::Created>(), nullptr);
  EXPECT_EQ(created->get<server::Created>()->slot, 42u);
  EXPECT_EQ(created->get<server::Created>()->ttl_ms, 600000u);
  const ServerMsg note{server::Note{mailbox_of(9), Bytes{1, 2, 3}}};
  auto back = decode_server_msg(note.to_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->get<server::Note>()->mailbox, mailbox_of(9));
  EXPECT_EQ(back->get<server::Note>()->data, (Bytes{1, 2, 3}));
  auto closed = decode_server_msg(R"({"t":"closed","reason":"shutdown"})");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->get<server::Closed>()->reason, CloseReason::shutdown);
}

}  // namespace
}  // namespace marn::rendezvous

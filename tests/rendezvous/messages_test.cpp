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
  EXPECT_EQ((ClientMsg{client::Post{mailbox_of(0), {}}}.to_json()),
            R"({"t":"post","mailbox":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","data":""})");
  const std::string subscribe = ClientMsg{client::Subscribe{{mailbox_of(0xFF)}}}.to_json();
  EXPECT_EQ(subscribe, R"({"t":"subscribe","mailboxes":[")" + std::string(42, '/') + R"(8"]})");
}

TEST(Base64, StrictUnpaddedStandardAlphabet) {
  EXPECT_EQ(b64_vec::encode(std::vector<std::uint8_t>{0x00, 0x01}), "AAE");
  EXPECT_EQ(b64_vec::encode(std::vector<std::uint8_t>{0xFB, 0xFF}), "+/8");
  EXPECT_EQ(b64_vec::encode(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(b64_vec::decode("AAE"), (Bytes{0x00, 0x01}));
  EXPECT_EQ(b64_vec::decode(""), Bytes{});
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

// A STUN answer: header, then the given attributes.
Bytes stun_answer(const std::array<std::uint8_t, 12>& tid, const std::vector<Bytes>& attributes,
                  std::uint16_t type = 0x0101) {
  Bytes body;
  for (const Bytes& a : attributes) body.insert(body.end(), a.begin(), a.end());
  Bytes out = {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
               static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size()),
               0x21, 0x12, 0xA4, 0x42};
  out.insert(out.end(), tid.begin(), tid.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// 192.0.2.7:47470 as XOR-MAPPED-ADDRESS, with the declared length given.
Bytes xor_v4(std::uint16_t declared_length = 8) {
  Bytes a = {0x00, 0x20, 0x00, static_cast<std::uint8_t>(declared_length), 0x00, 0x01,
             static_cast<std::uint8_t>((47470 >> 8) ^ 0x21), static_cast<std::uint8_t>((47470 & 0xFF) ^ 0x12),
             192 ^ 0x21, 0 ^ 0x12, 2 ^ 0xA4, 7 ^ 0x42};
  a.resize(4 + (declared_length + 3) / 4 * 4, 0);
  return a;
}

TEST(ReflectorAnswer, ReadsXorMappedAddressAndRefusesEverythingElse) {
  const std::array<std::uint8_t, 12> tid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Bytes mapped = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x50, 10, 0, 0, 1};
  const auto expected = AddrPort::v4({192, 0, 2, 7}, 47470);

  EXPECT_EQ(reflect::parse_response(stun_answer(tid, {xor_v4()}), tid), expected);
  EXPECT_EQ(reflect::parse_response(stun_answer(tid, {mapped, xor_v4()}), tid), expected);
  EXPECT_EQ(reflect::parse_response(stun_answer(tid, {xor_v4(12), xor_v4()}), tid), std::nullopt);
  EXPECT_EQ(reflect::parse_response(stun_answer(tid, {mapped}), tid), std::nullopt);
  EXPECT_EQ(reflect::parse_response(stun_answer(tid, {xor_v4()}, 0x0111), tid), std::nullopt);
  auto other_tid = tid;
  other_tid[11] ^= 1;
  EXPECT_EQ(reflect::parse_response(stun_answer(other_tid, {xor_v4()}), tid), std::nullopt);
  Bytes longer = stun_answer(tid, {xor_v4()});
  longer.push_back(0);
  EXPECT_EQ(reflect::parse_response(longer, tid), std::nullopt);
  Bytes shorter = stun_answer(tid, {xor_v4()});
  shorter.pop_back();
  EXPECT_EQ(reflect::parse_response(shorter, tid), std::nullopt);
  EXPECT_EQ(reflect::parse_response(Bytes(19, 0), tid), std::nullopt);
  Bytes padded_out = stun_answer(tid, {Bytes{0x80, 0x22, 0x01, 0xDC}, Bytes(476, 0), xor_v4()});
  EXPECT_EQ(padded_out.size(), 512u);
  EXPECT_EQ(reflect::parse_response(padded_out, tid), expected);
  Bytes too_big = stun_answer(tid, {Bytes{0x80, 0x22, 0x01, 0xDD}, Bytes(480, 0), xor_v4()});
  EXPECT_EQ(reflect::parse_response(too_big, tid), std::nullopt);
  // An attribute that claims more than is left ends the walk.
  EXPECT_EQ(reflect::parse_response(stun_answer(tid, {Bytes{0x80, 0x22, 0x00, 0x40}, xor_v4()}), tid),
            std::nullopt);
}

TEST(ReflectorAnswer, ReadsIpv6) {
  const std::array<std::uint8_t, 12> tid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::array<std::uint8_t, 16> ip = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  Bytes a = {0x00, 0x20, 0x00, 20, 0x00, 0x02, 0x21 ^ 0x01, 0x12 ^ 0xBB};
  const std::array<std::uint8_t, 4> cookie = {0x21, 0x12, 0xA4, 0x42};
  for (std::size_t i = 0; i < 16; ++i) a.push_back(ip[i] ^ (i < 4 ? cookie[i] : tid[i - 4]));
  EXPECT_EQ(reflect::parse_response(stun_answer(tid, {a}), tid), AddrPort::v6(ip, 0x01BB));
  a[3] = 8;  // family 2 with the IPv4 length
  a.resize(12);
  EXPECT_EQ(reflect::parse_response(stun_answer(tid, {a}), tid), std::nullopt);
}

}  // namespace
}  // namespace marn::rendezvous

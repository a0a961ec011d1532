/*
 * Fixes the JSON form of the control messages in both directions. One table pairs messages with
 * their exact encoding and must cover each kind, a second lists looser texts that must still
 * decode, and a third gives the exact error text for input that must fail. The remaining tests
 * cover the bounds on kept lists and on nesting, syntax errors, and text that cannot be encoded.
 * Error texts are compared whole, so a reworded message or a new name in a list of variants breaks
 * tests here.
 */
#include "daemon/core/wire/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marn::wire {
namespace {

// Well-formed values for ids (16 bytes in hex) and for roots and nonces (32 bytes in hex). The
// codec does not insist on this form, as the rows with "ab", "x" or an empty string show.
const std::string kId = "00112233445566778899aabbccddeeff";
const std::string kRoot = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Used in both directions, so the text must be exactly what the encoder writes: the member order
// and the lack of white space count.
struct Golden {
  Msg msg;
  std::string json;
};

// One encoding per kind (two or three where optional members change the form); every text
// must also decode to its message.
std::vector<Golden> golden_table() {
  // Optional members without a value are left out, never written as null. Defaults differ by
  // member: an offer writes "revision":0 and "resumable":false, while an answer leaves out
  // "complete" when it is false. Integers are written with all their digits up to the ends of
  // their 64-bit ranges. The byte 7f is not among the escaped controls and goes out as it is.
  return {
      {Msg::Hello{
           1, 1, "Computer", "macos", {"resume", "forget", "pause", "text", "guest", "withdraw"}, Intent::transfer},
       R"({"t":"hello","version_min":1,"version_max":1,"device_name":"Computer","os":"macos",)"
       R"("capabilities":["resume","forget","pause","text","guest","withdraw"],"intent":"transfer"})"},
      {Msg::Hello{1, 7, "", "linux", {}, Intent::guest},
       R"({"t":"hello","version_min":1,"version_max":7,"device_name":"","os":"linux","capabilities":[],"intent":"guest"})"},
      // Non-ASCII stays UTF-8; only the quotation mark, backslash and controls are escaped.
      {Msg::HelloAck{1, "B\xc3\xbcro \"2\"\\\x01\x7f \xe6\x9d\xb1", "linux", {"resume"}},
       "{\"t\":\"hello_ack\",\"version\":1,\"device_name\":\"B\xc3\xbcro \\\"2\\\"\\\\\\u0001\x7f "
       "\xe6\x9d\xb1\",\"os\":\"linux\",\"capabilities\":[\"resume\"]}"},
      {Msg::Error{ErrorCode::version_unsupported, "no common protocol version"},
       R"({"t":"error","code":"version_unsupported","message":"no common protocol version"})"},
      {Msg::PairRequest{kRoot, identity::EntryPath::invitation},
       R"({"t":"pair_request","commitment":")" + kRoot + R"(","entry":"invitation"})"},
      {Msg::PairRequest{"ab", std::nullopt}, R"({"t":"pair_request","commitment":"ab"})"},
      {Msg::PairResponse{kRoot}, R"({"t":"pair_response","nonce":")" + kRoot + R"("})"},
      {Msg::PairReveal{""}, R"({"t":"pair_reveal","nonce":""})"},
      {Msg::Decision{true}, R"({"t":"decision","approved":true})"},
      {Msg::Confirm{false}, R"({"t":"confirm","matches":false})"},
      {Msg::PairCancel{}, R"({"t":"pair_cancel"})"},
      {Msg::PairGuest{}, R"({"t":"pair_guest"})"},
      {Msg::GuestLink{kId, kRoot}, R"({"t":"guest_link","session":")" + kId + R"(","proof":")" + kRoot + R"("})"},
      {Msg::GuestEnd{}, R"({"t":"guest_end"})"},
      {Msg::Offer{kId, 2, 1'048'576, 0, true, std::nullopt, std::nullopt, std::nullopt},
       R"({"t":"offer","transfer_id":")" + kId +
           R"(","entry_count":2,"total_bytes":1048576,"revision":0,"resumable":true})"},
      {Msg::Offer{kId, 1, 5, 3, false, records::TransferKind::text, records::Origin::clipboard, "link"},
       R"({"t":"offer","transfer_id":")" + kId +
           R"(","entry_count":1,"total_bytes":5,"revision":3,"resumable":false,"content":"text",)"
           R"("origin":"clipboard","text_hint":"link"})"},
      {Msg::OfferEntries{{Entry{"Photos", EntryKind::dir, 0, std::nullopt},
                          Entry{"Photos/beach.jpg", EntryKind::file, 1'048'576, 1'718'000'000'000},
                          Entry{"old", EntryKind::file, UINT64_MAX, INT64_MIN}}},
       R"({"t":"offer_entries","entries":[{"path":"Photos","kind":"dir","size":0},)"
       R"({"path":"Photos/beach.jpg","kind":"file","size":1048576,"mtime_ms":1718000000000},)"
       R"({"path":"old","kind":"file","size":18446744073709551615,"mtime_ms":-9223372036854775808}]})"},
      {Msg::OfferEntries{}, R"({"t":"offer_entries","entries":[]})"},
      {Msg::OfferEnd{}, R"({"t":"offer_end"})"},
      {Msg::OfferAnswer{true, 1, false}, R"({"t":"offer_answer","accepted":true,"resume_from":1})"},
      {Msg::OfferAnswer{true, std::nullopt, true}, R"({"t":"offer_answer","accepted":true,"complete":true})"},
      {Msg::OfferAnswer{false, std::nullopt, false}, R"({"t":"offer_answer","accepted":false})"},
      {Msg::ResumeAt{1, 3}, R"({"t":"resume_at","file_index":1,"chunk":3})"},
      {Msg::Forget{{kId, "x"}}, R"({"t":"forget","transfer_ids":[")" + kId + R"(","x"]})"},
      {Msg::TransferEnd{kRoot}, R"({"t":"transfer_end","transfer_root":")" + kRoot + R"("})"},
      {Msg::TransferResult{true}, R"({"t":"transfer_result","ok":true})"},
  };
}

TEST(MsgCodec, GoldenEncodingsOfEveryKind) {
  std::vector<bool> seen(kMsgKindCount, false);
  for (const auto& g : golden_table()) {
    // The index of the variant alternative marks the kind as covered, so several rows may share a
    // kind.
    seen[g.msg.body.index()] = true;
    auto text = encode_msg(g.msg);
    ASSERT_TRUE(text.ok()) << g.json;
    EXPECT_EQ(*text, g.json);
    // Decodes the written-out text and not the encoder's output, so a mistake made alike in both
    // directions cannot cancel out.
    auto back = decode_msg(g.json);
    ASSERT_TRUE(back.ok()) << g.json << ": " << back.error().message;
    EXPECT_EQ(*back, g.msg) << g.json;
  }
  // A kind added to the variant without a row above fails here under its name.
  for (std::size_t i = 0; i < kMsgKindCount; ++i) EXPECT_TRUE(seen[i]) << kMsgKindNames[i];
}

// Names and alternatives are matched by position, so a kind inserted in just one of the two would
// shift the names after it. The first, one from the middle and the last are enough to notice such
// a shift.
TEST(MsgCodec, KindNamesFollowTheVariantOrder) {
  EXPECT_EQ(Msg(Msg::Hello{}).kind_name(), "hello");
  EXPECT_EQ(Msg(Msg::GuestEnd{}).kind_name(), "guest_end");
  EXPECT_EQ(Msg(Msg::TransferResult{}).kind_name(), "transfer_result");
}

// Goes one way only: the text need not be what the encoder would write for the message.
struct Decodes {
  std::string json;
  Msg msg;
};

TEST(MsgCodec, DecodesTheLenientForms) {
  // The array form knows members by position, so only trailing ones can be left off: an offer with
  // three values gets revision 0, not resumable, and no content, origin or hint. In the object
  // form "t" may stand anywhere. Repeating is forgiven for unknown members only; a known one given
  // twice is an error in the failure table. The upper end of u32, 4,294,967,295, is still read,
  // and an unknown capability such as "zoom" is kept, not refused.
  const std::vector<Decodes> cases = {
      // Unknown members are ignored, whatever their value and however often they appear.
      {R"({"t":"offer_end","extra":[1,2]})", Msg::OfferEnd{}},
      {R"({"t":"guest_end","session":"x","session":5})", Msg::GuestEnd{}},
      {R"({"zoom":true,"intent":"pair","t":"hello","version_min":0,"version_max":4294967295,)"
       R"("device_name":"n","os":"","capabilities":["zoom"]})",
       Msg::Hello{0, 4'294'967'295u, "n", "", {"zoom"}, Intent::pair}},
      // White space around the value.
      {" \t\r\n{\"t\":\"pair_cancel\"}\n", Msg::PairCancel{}},
      // Array form: the name, then the values in member order; defaults may be left off.
      {R"(["offer_end"])", Msg::OfferEnd{}},
      {R"(["pair_request","ab"])", Msg::PairRequest{"ab", std::nullopt}},
      {R"(["pair_request","ab",null])", Msg::PairRequest{"ab", std::nullopt}},
      {R"(["pair_request","ab","code"])", Msg::PairRequest{"ab", identity::EntryPath::code}},
      {R"(["offer",")" + kId + R"(",2,10])", Msg::Offer{kId, 2, 10, 0, false, {}, {}, {}}},
      {R"(["offer_answer",true])", Msg::OfferAnswer{true, std::nullopt, false}},
      {R"(["resume_at",4,5])", Msg::ResumeAt{4, 5}},
      {R"(["hello",1,1,"a","b",[],"connect"])", Msg::Hello{1, 1, "a", "b", {}, Intent::connect}},
      // Optional members: missing or null is no value, defaults fill the rest.
      {R"({"t":"offer","transfer_id":"x","entry_count":1,"total_bytes":0,"origin":null,"content":null})",
       Msg::Offer{"x", 1, 0, 0, false, {}, {}, {}}},
      {R"({"t":"offer_answer","accepted":false,"resume_from":null,"complete":false})",
       Msg::OfferAnswer{false, std::nullopt, false}},
      {R"({"t":"pair_request","commitment":"ab","entry":null})", Msg::PairRequest{"ab", std::nullopt}},
      // Enumerations in their one-member object form, with null or {} as the value.
      {R"({"t":"pair_request","commitment":"","entry":{"lan":null}})", Msg::PairRequest{"", identity::EntryPath::lan}},
      {R"({"t":"error","code":{"busy":{}},"message":"m"})", Msg::Error{ErrorCode::busy, "m"}},
      {R"({"t":"offer","transfer_id":"x","entry_count":1,"total_bytes":0,"content":{"text":null}})",
       Msg::Offer{"x", 1, 0, 0, false, records::TransferKind::text, {}, {}}},
      // Entries: null time is no time, unknown members are ignored, the array form is read.
      {R"({"t":"offer_entries","entries":[{"path":"x","kind":"file","size":3,"mtime_ms":null,"note":1},)"
       R"(["d","dir",0],["y",{"file":null},4,-1]]})",
       Msg::OfferEntries{{Entry{"x", EntryKind::file, 3, std::nullopt}, Entry{"d", EntryKind::dir, 0, std::nullopt},
                          Entry{"y", EntryKind::file, 4, -1}}}},
      // Hex members are only strings to the decoder.
      {R"({"t":"pair_response","nonce":"ABCDEF"})", Msg::PairResponse{"ABCDEF"}},
  };
  for (const auto& c : cases) {
    auto r = decode_msg(c.json);
    ASSERT_TRUE(r.ok()) << c.json << ": " << r.error().message;
    EXPECT_EQ(*r, c.msg) << c.json;
  }
}

struct Fails {
  std::string json;
  std::string text;  // the decoder's text, after "unreadable message: "
};

// The names must stand in the order in which the decoder lists them; a new kind has to be added
// here too, or both unknown-kind rows fail.
std::string kinds_list() {
  return "one of `hello`, `hello_ack`, `error`, `pair_request`, `pair_response`, `pair_reveal`, "
         "`decision`, `confirm`, `pair_cancel`, `pair_guest`, `guest_link`, `guest_end`, `offer`, "
         "`offer_entries`, `offer_end`, `offer_answer`, `resume_at`, `forget`, `transfer_end`, "
         "`transfer_result`";
}

// The object is the first level, so one list fewer than `levels` goes inside it: nested(127) has
// 126 lists. `levels` must be at least 1, as the count of brackets would otherwise turn into a
// huge unsigned number. The lists sit in an unknown member, which shows that the limit also holds
// for values that are ignored.
std::string nested(int levels) {
  return R"({"t":"offer_end","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// Each row should have one fault, or the expected text depends on which fault is met first. Where
// two members are missing, the first in member order is named: the hello without "version_min"
// also lacks "os", and the entry without "path" also lacks "size".
TEST(MsgCodec, DecodeFailuresHaveTheirExactTexts) {
  // Valid remaining members for the rows about version numbers, so that the version is the only
  // thing wrong in them.
  const std::string hello_tail = R"("device_name":"n","os":"o","capabilities":[],"intent":"pair")";
  // Columns count from 1 and mostly name the last character read: in {"t":"bye"} column 10 is the
  // closing quote. For trailing text it is the first character too many. nested(128) fails at
  // column 148, which is 21 characters before the lists plus the 127th bracket. In the array form
  // the length leaves out the kind's name, so ["hello",1] has length 1; too few values name the
  // struct, too many only the number allowed. Null is accepted for members that may have no value,
  // but not for those with a default, such as "revision" and "complete".
  const std::vector<Fails> cases = {
      // The envelope: with positions.
      {R"({})", "missing field `t` at line 1 column 2"},
      {R"([])", "missing field `t` at line 1 column 2"},
      {R"({"t":"hello_ack","t":"error"})", "duplicate field `t` at line 1 column 20"},
      {R"({"t":"bye"})", "unknown variant `bye`, expected " + kinds_list() + " at line 1 column 10"},
      {R"({"t":"Hello"})", "unknown variant `Hello`, expected " + kinds_list() + " at line 1 column 12"},
      {R"({"t":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 6"},
      {R"({"t":null})", "invalid type: null, expected variant identifier at line 1 column 9"},
      {R"([5])", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {R"("hello")", "invalid type: string \"hello\", expected internally tagged enum Msg at line 1 column 7"},
      {R"(7)", "invalid type: integer `7`, expected internally tagged enum Msg at line 1 column 1"},
      {R"(null)", "invalid type: null, expected internally tagged enum Msg at line 1 column 4"},
      {"{\"t\":\"offer_end\"}\n{\"t\":\"offer_end\"}", "trailing characters at line 2 column 1"},
      {R"({"t":"offer_end"} x)", "trailing characters at line 1 column 19"},
      {nested(128), "recursion limit exceeded at line 1 column 148"},
      // Members of a kind: no position.
      {R"({"t":"hello","version_min":1,"version_max":1,"device_name":"n","os":"o","capabilities":[]})",
       "missing field `intent`"},
      {R"({"t":"hello","version_max":1,"device_name":"n","capabilities":[],"intent":"pair"})",
       "missing field `version_min`"},
      {R"({"t":"hello","version_min":1,"version_max":4294967296,)" + hello_tail + "}",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"t":"hello","version_min":1,"version_max":-1,)" + hello_tail + "}",
       "invalid value: integer `-1`, expected u32"},
      {R"({"t":"hello","version_min":1.0,"version_max":1,)" + hello_tail + "}",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"t":"hello","version_min":1,"version_min":1,"version_max":1,)" + hello_tail + "}",
       "duplicate field `version_min`"},
      {R"({"t":"hello","version_min":1,"version_max":1,"device_name":null,"os":"o","capabilities":[],"intent":"pair"})",
       "invalid type: null, expected a string"},
      {R"({"t":"hello","version_min":1,"version_max":1,"device_name":"n","os":"o","capabilities":"resume","intent":"pair"})",
       "invalid type: string \"resume\", expected a sequence"},
      {R"({"t":"hello","version_min":1,"version_max":1,"device_name":"n","os":"o","capabilities":[1],"intent":"pair"})",
       "invalid type: integer `1`, expected a string"},
      {R"({"t":"hello","version_min":1,"version_max":1,"device_name":"n","os":"o","capabilities":[],"intent":"Pair"})",
       "unknown variant `Pair`, expected one of `pair`, `transfer`, `connect`, `guest`"},
      {R"({"t":"hello","version_min":1,"version_max":1,"device_name":"n","os":"o","capabilities":[],"intent":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"t":"hello","version_min":1,"version_max":1,"device_name":"n","os":"o","capabilities":[],"intent":{"pair":null,"guest":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"t":"hello","version_min":1,"version_max":1,"device_name":"n","os":"o","capabilities":[],"intent":3})",
       "invalid type: integer `3`, expected string or map"},
      {R"({"t":"error","code":"teapot","message":"m"})",
       "unknown variant `teapot`, expected one of `invalid_request`, `not_found`, `unreachable`, "
       "`identity_mismatch`, `not_trusted`, `pairing_closed`, `pairing_rejected`, `rate_limited`, "
       "`declined`, `cancelled`, `cancelled_by_peer`, `integrity`, `unsafe_path`, `protocol`, "
       "`version_unsupported`, `io`, `source_changed`, `connection_lost`, `timeout`, `busy`, "
       "`key_store_unavailable`, `key_missing`, `pairing_service_off`, `pairing_service_unavailable`, "
       "`invalid_code`, `code_unavailable`, `code_expired`, `wrong_code`, `peer_not_there`, `internal`, "
       "`source_missing`, `expired`, `no_space`, `already_running`, `no_pair_secret`, `paused_by_peer`, "
       "`unsupported_by_peer`, `too_large`, `withdrawn_by_peer`, `wrong_purpose`"},
      {R"({"t":"error","message":"m"})", "missing field `code`"},
      {R"({"t":"hello_ack","device_name":"n","os":"o","capabilities":[]})", "missing field `version`"},
      {R"({"t":"hello_ack","version":true,"device_name":"n","os":"o","capabilities":[]})",
       "invalid type: boolean `true`, expected u32"},
      {R"({"t":"pair_response","nonce":7})", "invalid type: integer `7`, expected a string"},
      {R"({"t":"pair_reveal"})", "missing field `nonce`"},
      {R"(["pair_cancel",null])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["pair_guest",1,2])", "invalid length 2, expected 0 elements in sequence"},
      {R"(["guest_end",{}])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["guest_link","s"])", "invalid length 1, expected struct variant Msg::GuestLink with 2 elements"},
      {R"({"t":"pair_request","entry":"lan"})", "missing field `commitment`"},
      {R"({"t":"pair_request","commitment":"ab","entry":"wan"})",
       "unknown variant `wan`, expected one of `lan`, `invitation`, `code`"},
      {R"({"t":"decision","approved":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"t":"decision"})", "missing field `approved`"},
      {R"({"t":"confirm","matches":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"t":"guest_link","proof":"p"})", "missing field `session`"},
      {R"({"t":"offer","transfer_id":"x","entry_count":1})", "missing field `total_bytes`"},
      {R"({"t":"offer","transfer_id":"x","entry_count":1,"total_bytes":0,"content":"files2"})",
       "unknown variant `files2`, expected `files` or `text`"},
      {R"({"t":"offer","transfer_id":"x","entry_count":1,"total_bytes":0,"origin":"paste"})",
       "unknown variant `paste`, expected `clipboard`"},
      {R"({"t":"offer","transfer_id":"x","entry_count":1,"total_bytes":0,"revision":null})",
       "invalid type: null, expected u32"},
      {R"({"t":"offer_answer","accepted":true,"complete":null})", "invalid type: null, expected a boolean"},
      {R"({"t":"resume_at","file_index":1,"chunk":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"t":"forget","transfer_ids":[null]})", "invalid type: null, expected a string"},
      {R"({"t":"transfer_end"})", "missing field `transfer_root`"},
      {R"({"t":"transfer_result","ok":"true"})", "invalid type: string \"true\", expected a boolean"},
      // Entries of a manifest.
      {R"({"t":"offer_entries","entries":[{"path":"x","kind":"folder","size":0}]})",
       "unknown variant `folder`, expected `file` or `dir`"},
      {R"({"t":"offer_entries","entries":[{"path":"x","kind":"file"}]})", "missing field `size`"},
      {R"({"t":"offer_entries","entries":[{"kind":"file"}]})", "missing field `path`"},
      {R"({"t":"offer_entries","entries":[{"path":"x","path":"y","kind":"file","size":1}]})", "duplicate field `path`"},
      {R"({"t":"offer_entries","entries":[{"path":"x","kind":"file","size":-1}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"t":"offer_entries","entries":[{"path":"x","kind":"file","size":0,"mtime_ms":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"t":"offer_entries","entries":[5]})", "invalid type: integer `5`, expected struct Entry"},
      {R"({"t":"offer_entries","entries":[["x","file"]]})", "invalid length 2, expected struct Entry"},
      {R"({"t":"offer_entries","entries":[["x","file",1,2,3]]})", "invalid length 5, expected 4 elements in sequence"},
      {R"({"t":"offer_entries"})", "missing field `entries`"},
      // The array form.
      {R"(["hello",1])", "invalid length 1, expected struct variant Msg::Hello with 6 elements"},
      {R"(["decision"])", "invalid length 0, expected struct variant Msg::Decision with 1 element"},
      {R"(["offer","x",2])", "invalid length 2, expected struct variant Msg::Offer with 8 elements"},
      {R"(["offer_end",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["pair_request","ab","lan",3])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["confirm",true,false])", "invalid length 2, expected 1 element in sequence"},
  };
  for (const auto& c : cases) {
    auto r = decode_msg(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error().code, ErrorCode::protocol);
    // The decoder's own text follows a fixed beginning, so the table holds just the part that
    // differs.
    EXPECT_EQ(r.error().message, "unreadable message: " + c.text) << c.json;
    EXPECT_FALSE(r.error().path.has_value());
  }
}

// Lists that are kept are bounded while decoding: a peer's thousands of tiny items must not
// become thousands of kept ones.
TEST(MsgCodec, KeptListsAreBounded) {
  // Makes a JSON list of n items: "c0", "c1" and so on, then `last`, which is inserted as raw JSON
  // and so can also be of a wrong type. n must be at least 1, as `last` is always added.
  auto texts = [](std::size_t n, const std::string& last) {
    std::string out = "[";
    for (std::size_t i = 0; i + 1 < n; ++i) out += "\"c" + std::to_string(i) + "\",";
    return out + last + "]";
  };
  auto hello = decode_msg(R"({"t":"hello","version_min":1,"version_max":1,"device_name":"n","os":"o",)"
                          R"("intent":"pair","capabilities":)" +
                          texts(1000, R"("last")") + "}");
  ASSERT_TRUE(hello) << hello.error().message;
  const auto& capabilities = hello->get<Msg::Hello>()->capabilities;
  // The first 64 are kept, "c0" to "c63", and the other 936 are dropped without an error, so a
  // peer with a long list can still connect.
  ASSERT_EQ(capabilities.size(), 64u);
  EXPECT_EQ(capabilities.back(), "c63");

  auto forget = decode_msg(R"({"t":"forget","transfer_ids":)" + texts(1000, R"("last")") + "}");
  ASSERT_TRUE(forget) << forget.error().message;
  // Ids of a forget have their own, larger bound, again applied without an error.
  EXPECT_EQ(forget->get<Msg::Forget>()->transfer_ids.size(), 256u);
  // Items past the bound are still checked.
  auto bad = decode_msg(R"({"t":"forget","transfer_ids":)" + texts(1000, "7") + "}");
  // The number is item 1,000, long after the 256 that are kept, and still the whole message fails.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "unreadable message: invalid type: integer `7`, expected a string");

  std::string entries = "[";
  // The comma goes before each item but the first, so the list stays valid JSON and only its
  // length can be at fault.
  for (int i = 0; i < 501; ++i) entries += std::string(i ? "," : "") + R"({"path":"a","kind":"dir","size":0})";
  auto batch = decode_msg(R"({"t":"offer_entries","entries":)" + entries + "]}");
  // Entries are not cut like the lists above: one over the bound of 500 refuses the whole batch,
  // so a receiver does not go on with a list that lacks some files.
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().message,
            "unreadable message: invalid length 501, expected a sequence of at most 500 items");
}

TEST(MsgCodec, NestingUpTo127LevelsIsRead) {
  // The deepest nesting that is read; one level more is the "recursion limit exceeded" row of the
  // failure table.
  auto r = decode_msg(nested(127));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->is<Msg::OfferEnd>());
}

TEST(MsgCodec, SyntaxErrorsCarryAPosition) {
  // Four ways to break the syntax: a text that ends before the value, a comma before the closing
  // brace, a byte that is not UTF-8, and no text at all. Even the empty text must report a
  // position.
  for (std::string bad : {std::string(R"({"t":)"), std::string(R"({"t":"offer_end",})"),
                          std::string("{\"t\":\"x\xff\"}"), std::string("")}) {
    auto r = decode_msg(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().code, ErrorCode::protocol);
    EXPECT_TRUE(r.error().message.starts_with("unreadable message: ")) << r.error().message;
    EXPECT_NE(r.error().message.find(" at line 1 column "), std::string::npos) << r.error().message;
  }
}

TEST(MsgCodec, TextThatIsNotUtf8FailsToEncode) {
  // A std::string can hold any bytes, but JSON text has to be UTF-8, and ff never occurs in UTF-8.
  // Encoding must fail instead of sending a text the peer could not read. The fault lies in our
  // own message, hence `internal` and not `protocol`.
  auto r = encode_msg(Msg::Error{ErrorCode::io, "bad \xff byte"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, ErrorCode::internal);
}

}  // namespace
}  // namespace marn::wire

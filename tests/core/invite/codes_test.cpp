// Invitation and connection-details codes: the exact text both computers must agree on, and
// the reader's answer to every kind of damaged, foreign or hostile text.
#include "daemon/core/invite/codes.h"

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/common/base64url.h"
#include "tests/core/trust/samples.h"

namespace marn::test {
namespace {

// 32 bytes of 0x01 in the device id text.
const std::string kCodesId = "aeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaq";
// The time handed to the invitation reader as now. Expiries in the cases are chosen around it:
// 1800000000 already counts as expired, 1800000001 is still accepted, and the default in
// invitation_json lies 60 s later.
constexpr std::uint64_t kCodesNow = 1'800'000'000;

// Payload and checksum worked out with base64 and b3sum --derive-key, not with this code.
const std::string kGoldenInvitation =
    "marn1.eyJrIjoiYWVhcWNhaWJhZWFxY2FpYmFlYXFjYWliYWVhcWNhaWJhZWFxY2FpYmFlYXFjYWliYWVhcSIsIm4iOiJEZXNrIiwiYSI6WyIx"
    "OTIuMC4yLjc6NDc0NzAiLCJbMjAwMTpkYjg6OjFdOjkiXSwiZSI6MTkwMDAwMDAwMH0.3a400bd2";
// The text that the details built in the first test must encode to, byte for byte. A change in
// member order, spacing or checksum input shows up here even if encoder and reader still agree
// with each other.
const std::string kGoldenDetails =
    "marnc1.eyJrIjoiYWVhcWNhaWJhZWFxY2FpYmFlYXFjYWliYWVhcWNhaWJhZWFxY2FpYmFlYXFjYWliYWVhcSIsIm4iOiJEZXNrIiwiYSI6WyI"
    "xOTIuMC4yLjc6NDc0NzAiXSwidCI6MTcwMDAwMDAwMH0.06010b80";

// The expiry lies 100'000'000 s after kCodesNow, so tests that read this invitation back at that
// time never meet the expiry check.
invite::Invitation golden_invitation() {
  return {id_of(1), "Desk", {*AddrPort::parse("192.0.2.7:47470"), *AddrPort::parse("[2001:db8::1]:9")}, 1'900'000'000};
}

// The checksum covers the JSON bytes before base64url, not the encoded text. That lets a case pair
// a badly encoded payload with a sum that is right for its decoded bytes.
std::string sum_of(std::string_view json) {
  return invite::checksum(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// A code around any payload bytes, with a checksum that fits them.
std::string code_of(std::string_view prefix, std::string_view json) {
  // Nothing here checks that the bytes are JSON. Cases rely on this to get past the checksum with
  // a broken payload and so reach the checks behind it.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
  return std::string(prefix) + "." + base64url::encode(bytes) + "." + sum_of(json);
}

// A JSON list of `count` addresses 10.0.0.n:1.
std::string address_list(int count) {
  // The last number runs from 1 to `count`, so `count` must stay at or below 255 for the addresses
  // to be valid. With 0 the result is the empty list "[]".
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? ",\"10.0.0." : "\"10.0.0.") + std::to_string(i + 1) + ":1\"";
  return out + "]";
}

// The arguments are pasted in as raw JSON, without escaping. `addresses` is a whole list and
// `expiry` a bare number, so passing "\"1800000060\"" turns the expiry into text, and a name
// written "De\\tsk" in C++ reaches the reader as the JSON escape for a tab.
std::string invitation_json(std::string_view name = "Desk", std::string_view addresses = "[\"192.0.2.7:47470\"]",
                            std::string_view expiry = "1800000060") {
  return R"({"k":")" + kCodesId + R"(","n":")" + std::string(name) + R"(","a":)" + std::string(addresses) + R"(,"e":)" +
         std::string(expiry) + "}";
}

// Differs from invitation_json only in the last member: "t" instead of "e". It is fixed at 0,
// which also serves to show that old details are still read.
std::string details_json(std::string_view name = "Desk", std::string_view addresses = "[\"192.0.2.7:47470\"]") {
  return R"({"k":")" + kCodesId + R"(","n":")" + std::string(name) + R"(","a":)" + std::string(addresses) +
         R"(,"t":0})";
}

// Repeats a unit that may be longer than one byte: 64 times "é" is 128 bytes in UTF-8 but 64
// characters, which tells a limit on characters from one on bytes.
std::string repeated_text(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(InviteCodes, EncodeGivesTheAgreedTextAndReadsItBack) {
  EXPECT_EQ(golden_invitation().encode(), kGoldenInvitation);
  auto invitation = invite::Invitation::parse(kGoldenInvitation, kCodesNow);
  ASSERT_TRUE(invitation) << invitation.error().message;
  EXPECT_EQ(*invitation, golden_invitation());

  // The same id and name as the golden invitation, with one address and a time in place of the
  // expiry.
  const invite::ConnectionDetails details{id_of(1), "Desk", {*AddrPort::parse("192.0.2.7:47470")}, 1'700'000'000};
  EXPECT_EQ(details.encode(), kGoldenDetails);
  EXPECT_EQ(invite::ConnectionDetails::parse(kGoldenDetails).value(), details);

  // Names that JSON must escape or that are not ASCII come back as they went.
  const invite::Invitation named{id_of(7), "Ana's \"Mac\" \\ Küche 🏠", {addr(3)}, kCodesNow + 1};
  // The expiry is kCodesNow + 1, the earliest one the reader still accepts at kCodesNow.
  EXPECT_EQ(invite::Invitation::parse(named.encode(), kCodesNow).value(), named);
}

// Many cases fail on one point only; others fail on several, to pin down the order of the checks.
// The over-long compact text also has a made-up checksum, yet must be called too long, and 17
// addresses with a 65-character name must be reported as an address problem.
TEST(InviteCodes, InvitationReaderRefusesWithTheFirstFailedCheck) {
  const std::string good = code_of("marn1", invitation_json());
  // Skips the six bytes of "marn1.", so cases can put another kind in front of the same payload
  // and checksum.
  const std::string body = good.substr(6);  // payload.checksum
  const std::string payload = body.substr(0, body.find('.'));
  const std::string not_ours = "this is not an Ondrix Marn invitation";
  const std::string too_long = "this is too long to be an invitation";
  const std::string damaged = "the invitation is damaged (it was not copied completely)";
  const std::string unreadable = "the invitation is not readable";
  const std::string no_address = "the invitation has no usable address";
  std::string upper_sum = good;
  // Only the part after the last dot is changed. Base64url tells upper from lower case, so
  // changing the payload too would alter the data and not just the spelling of the checksum.
  for (std::size_t i = good.rfind('.') + 1; i < upper_sum.size(); ++i)
    upper_sum[i] = static_cast<char>(toupper(upper_sum[i]));
  // The white space goes inside the payload, where it must be dropped and not taken for damage.
  // Positions count in the string as it has grown: the four bytes put in at 12 move the line break
  // from 30 to 34, so the insertion at 40 lands behind it and splits nothing.
  std::string broken_lines = good;
  broken_lines.insert(30, "\r\n");
  broken_lines.insert(12, " \t\xC2\xA0");     // blank, tab, no-break space
  broken_lines.insert(40, "\xE3\x80\x80\n");  // ideographic space

  // Size is judged twice: 4096 bytes as pasted pass and 4097 do not, while the text left without
  // white space has a lower limit of 2048. In the case with unused bits, "Zh" carries the same
  // byte as "Zg", the proper encoding of "f", and its checksum fits; only the stray low bit gives
  // it away.
  const struct {
    const char* what;
    std::string text;
    // Empty when the text must be accepted.
    std::string message;
  } cases[] = {
      {"as made", good, ""},
      {"broken over lines, with blanks inside", broken_lines, ""},
      {"checksum in upper case", upper_sum, ""},
      {"4096 bytes, mostly white space", good + std::string(4096 - good.size(), '\n'), ""},
      {"4097 bytes, mostly white space", good + std::string(4097 - good.size(), '\n'), too_long},
      {"over 2048 once compact", "marn1." + std::string(2100, 'A') + ".00000000", too_long},
      {"no dots", "marn1", not_ours},
      {"one dot", "marn1." + payload, not_ours},
      {"a third dot", good + ".x", not_ours},
      {"prefix in upper case", "MARN1." + body, not_ours},
      {"connection details", code_of("marnc1", details_json()), not_ours},
      {"guest invitation", "marnguest1." + body, not_ours},
      {"empty", "", not_ours},
      {"padding", "marn1." + payload + "=." + body.substr(body.find('.') + 1), damaged},
      {"last characters lost", good.substr(0, good.size() - 1), damaged},
      {"checksum of another payload", "marn1." + payload + "." + sum_of(invitation_json("Dusk")), damaged},
      {"a symbol outside the alphabet", "marn1.+" + body.substr(1), damaged},
      {"a length that leaves one symbol over", "marn1.Zm9vY.00000000", damaged},
      {"unused bits set", "marn1.Zh." + sum_of("f"), damaged},
      {"not JSON", code_of("marn1", "{\"k\":"), unreadable},
      {"the array form", code_of("marn1", "[\"" + kCodesId + "\",\"Desk\",[\"10.0.0.1:1\"],1800000060]"), unreadable},
      {"member missing", code_of("marn1", R"({"k":")" + kCodesId + R"(","n":"Desk","a":["10.0.0.1:1"]})"), unreadable},
      {"member twice", code_of("marn1", invitation_json().substr(0, invitation_json().size() - 1) + ",\"n\":\"X\"}"),
       unreadable},
      {"expiry as text", code_of("marn1", invitation_json("Desk", "[\"10.0.0.1:1\"]", "\"1800000060\"")), unreadable},
      {"expiry negative", code_of("marn1", invitation_json("Desk", "[\"10.0.0.1:1\"]", "-1")), unreadable},
      {"k not a device id", code_of("marn1", R"({"k":"abc","n":"D","a":["10.0.0.1:1"],"e":1800000060})"), unreadable},
      {"an address that does not read", code_of("marn1", invitation_json("Desk", "[\"localhost:80\"]")), unreadable},
      {"more after the object", code_of("marn1", invitation_json() + " {}"), unreadable},
      {"other members skipped",
       code_of("marn1", invitation_json().substr(0, 1) + R"("v":[1],)" + invitation_json().substr(1)), ""},
      {"no address", code_of("marn1", invitation_json("Desk", "[]")), no_address},
      {"16 addresses", code_of("marn1", invitation_json("Desk", address_list(16))), ""},
      {"17 addresses", code_of("marn1", invitation_json("Desk", address_list(17))), no_address},
      {"port 0", code_of("marn1", invitation_json("Desk", "[\"10.0.0.1:1\",\"10.0.0.2:0\"]")), no_address},
      {"unspecified address", code_of("marn1", invitation_json("Desk", "[\"0.0.0.0:5\"]")), ""},
      {"17 addresses and a bad name", code_of("marn1", invitation_json(repeated_text("x", 65), address_list(17))),
       no_address},
      {"64 two-byte characters", code_of("marn1", invitation_json(repeated_text("é", 64))), ""},
      {"65 characters", code_of("marn1", invitation_json(repeated_text("x", 65))), unreadable},
      {"a tab in the name", code_of("marn1", invitation_json("De\\tsk")), unreadable},
      {"a line feed in the name", code_of("marn1", invitation_json("De\\nsk")), unreadable},
      {"a C1 control in the name", code_of("marn1", invitation_json("De\xC2\x85sk")), unreadable},
      {"expires now", code_of("marn1", invitation_json("Desk", "[\"10.0.0.1:1\"]", "1800000000")),
       "the invitation has expired; ask for a new one"},
      {"expires a second from now", code_of("marn1", invitation_json("Desk", "[\"10.0.0.1:1\"]", "1800000001")), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = invite::Invitation::parse(c.text, kCodesNow);
    // A successful read is turned into an empty message, so one comparison catches both a wrong
    // refusal and a code accepted by mistake.
    EXPECT_EQ(read ? std::string() : read.error().message, c.message);
    if (!read) {
      EXPECT_EQ(read.error().code, ErrorCode::invalid_request);
    }
  }
}

TEST(InviteCodes, DetailsReaderRefusesWithTheFirstFailedCheck) {
  const std::string good = code_of("marnc1", details_json());
  const std::string not_ours = "this is not a line of Ondrix Marn connection details";
  const std::string damaged = "the connection details are damaged (they were not copied completely)";
  const std::string unreadable = "the connection details are not readable";
  const std::string no_address = "the connection details have no usable address";
  // The wrong-checksum case replaces the last digit by "1" if it is "0" and by "0" otherwise, so
  // the digit is certain to change whatever the checksum is.
  const struct {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"as made, with line breaks", good.substr(0, 20) + "\n" + good.substr(20), ""},
      {"4097 bytes", good + std::string(4097 - good.size(), ' '), "this is too long to be connection details"},
      {"over 2048 once compact", "marnc1." + std::string(2100, 'A') + ".00000000",
       "this is too long to be connection details"},
      {"a pairing invitation", code_of("marn1", invitation_json()),
       "this is a pairing invitation, not connection details of a paired device"},
      {"a guest invitation", "marnguest1." + code_of("marn1", invitation_json()).substr(6), not_ours},
      {"a third dot", good + ".", not_ours},
      {"damaged payload", "marnc1.=" + good.substr(7), damaged},
      {"wrong checksum", good.substr(0, good.size() - 1) + (good.back() == '0' ? "1" : "0"), damaged},
      {"time missing", code_of("marnc1", R"({"k":")" + kCodesId + R"(","n":"D","a":["10.0.0.1:1"]})"), unreadable},
      {"an invitation's members", code_of("marnc1", invitation_json()), unreadable},
      {"no address", code_of("marnc1", details_json("Desk", "[]")), no_address},
      {"17 addresses", code_of("marnc1", details_json("Desk", address_list(17))), no_address},
      {"port 0", code_of("marnc1", details_json("Desk", "[\"10.0.0.1:0\"]")), no_address},
      {"0.0.0.0", code_of("marnc1", details_json("Desk", "[\"10.0.0.1:1\",\"0.0.0.0:5\"]")), no_address},
      {"::", code_of("marnc1", details_json("Desk", "[\"[::]:5\"]")), no_address},
      {"65 characters", code_of("marnc1", details_json(repeated_text("ü", 65))), unreadable},
      {"a control character", code_of("marnc1", details_json("D\\u0007")), unreadable},
      {"made in 1970, read much later", good, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No time is passed in, since details carry no expiry; the case made in 1970 depends on that.
    auto read = invite::ConnectionDetails::parse(c.text);
    EXPECT_EQ(read ? std::string() : read.error().message, c.message);
  }
}

// A guest invitation is a pairing invitation under another kind: after the swap back it reads
// as the invitation it was made from, whatever white space the copy picked up.
TEST(InviteCodes, GuestInvitationSwapsOnlyTheKind) {
  const std::string guest = invite::guest_invitation(kGoldenInvitation);
  // Dropping five characters removes "marn1" but keeps the dot, so payload and checksum must be
  // carried over unchanged.
  EXPECT_EQ(guest, "marnguest1" + kGoldenInvitation.substr(5));
  // The copy gets a line break with a blank at byte 30 and a no-break space at byte 39 of the
  // original, both behind the ten characters of the kind.
  auto inner = invite::pairing_text_of_guest(guest.substr(0, 30) + "\r\n " + guest.substr(30, 9) + "\u00a0" +
                                             guest.substr(39));
  ASSERT_TRUE(inner) << inner.error().message;
  EXPECT_EQ(invite::Invitation::parse(*inner, kCodesNow).value(), golden_invitation());

  const std::string not_guest = "this is not a guest invitation (it starts with marnguest1)";
  struct Case {
    std::string what;
    std::string text;
    // A text can fail at either of two stages. The bare "marnguest1" passes the join check, as the
    // kind is right, and is refused only by the invitation reader because no payload follows.
    std::string message;  // of the join check, then of the reader
  } cases[] = {
      {"a pairing invitation", kGoldenInvitation, not_guest},
      {"upper-case kind", "MARNGUEST1" + kGoldenInvitation.substr(5), not_guest},
      {"too short", "marnguest", not_guest},
      {"the kind and nothing after it", "marnguest1", "this is not an Ondrix Marn invitation"},
      {"connection details", kGoldenDetails, not_guest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto inner_text = invite::pairing_text_of_guest(c.text);
    std::string message = inner_text ? std::string() : inner_text.error().message;
    // The reader runs only on text the join check let through, and its verdict then replaces the
    // empty message.
    if (inner_text) {
      auto read = invite::Invitation::parse(*inner_text, kCodesNow);
      message = read ? std::string() : read.error().message;
    }
    EXPECT_EQ(message, c.message);
  }
}

}  // namespace
}  // namespace marn::test

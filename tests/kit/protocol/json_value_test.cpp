/*
 * Pins down the JSON value that the record decoders build on: parsing, writing, comparing, the
 * typed accessors, the key renaming and decoding into records. Numbers are held as doubles, and
 * many of the cases probe where that shows, such as 2^53, 9e15 and the ends of the signed 64-bit
 * range. The helpers parsed() and written() turn a failure into a test failure plus a harmless
 * fallback value, so a test can continue. Sample is a small record that the decoding tests at the
 * end share.
 */
#include "app/kit/protocol/json_value.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "app/kit/protocol/record_fields.h"
#include "app/kit/protocol/record_writer.h"
#include "tests/kit/protocol/decode_cases.h"

namespace marn::kit::protocol {
namespace {

using namespace cases;

// On a parse error the result is a null value, so a comparison that follows may fail as well; the
// first failure is the one to read.
JSONValue parsed(std::string_view text) {
  auto v = JSONValue::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : JSONValue();
}

std::string written(const JSONValue& v) {
  auto text = v.write();
  EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error().text());
  return text.ok() ? *text : "";
}

// Every whole number below 9e15 is exact in a double, since 2^53 is about 9.007e15, so writing
// these as integers loses nothing. Negative zero is written as plain 0.
TEST(JSONValueTest, WritesWholeNumbersBelow9e15AsIntegers) {
  const struct {
    JSONValue value;
    const char* text;
  } cases[] = {
      {5, "5"},
      {JSONValue::number(2.5), "2.5"},
      {JSONValue::number(-0.0), "0"},
      {JSONValue::number(-7.0), "-7"},
      {std::int64_t{8'999'999'999'999'999}, "8999999999999999"},
      {std::int64_t{-8'999'999'999'999'999}, "-8999999999999999"},
      // 9e15 itself and above keep the floating-point form, exactly as the reader sees it.
      {JSONValue::number(9e15), "9000000000000000.0"},
      {JSONValue::number(-9e15), "-9000000000000000.0"},
      {JSONValue::number(1e16), "1e16"},
      {JSONValue::number(0.1), "0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.value), c.text);
}

TEST(JSONValueTest, NonFiniteNumbersFailToWriteAtAnyDepth) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The bad number sits at the top, in a list and two objects deep. In each place it fails the
  // whole text; it is not written as null or dropped.
  for (const JSONValue& v :
       {JSONValue::number(nan), JSONValue::number(-inf), JSONValue(JSONValue::Array{1, JSONValue::number(inf)}),
        JSONValue(JSONValue::Object{{"a", JSONValue::Object{{"b", JSONValue::number(nan)}}}})}) {
    auto text = v.write();
    ASSERT_FALSE(text.ok()) << *text;
    EXPECT_NE(text.error().message.find("no JSON form"), std::string::npos) << text.error().message;
  }
}

// Quotes and line breaks are escaped, but "é" goes out as its own bytes. A lone 0xFF byte is not
// valid UTF-8, so writing it fails.
TEST(JSONValueTest, WritesEveryCaseAndNeverEscapesNonAscii) {
  const JSONValue v(JSONValue::Object{
      {"list", JSONValue::Array{true, false, nullptr, "é\"\n", JSONValue::Array{}, JSONValue::Object{}}}, {"n", 1}});
  EXPECT_EQ(written(v), R"({"list":[true,false,null,"é\"\n",[],{}],"n":1})");
  EXPECT_FALSE(JSONValue(std::string("\xff")).write().ok());
}

// Booleans and numbers stay apart even for 1 and true, while 1.5e3 and 1500 are the same number.
TEST(JSONValueTest, ReadsEachCase) {
  EXPECT_EQ(parsed("true"), JSONValue(true));
  EXPECT_EQ(parsed("1"), JSONValue(1));
  EXPECT_NE(parsed("1"), JSONValue(true));
  EXPECT_NE(parsed("true"), JSONValue(1));
  EXPECT_EQ(parsed("null"), JSONValue());
  EXPECT_EQ(parsed(R"("x")"), JSONValue("x"));
  EXPECT_EQ(parsed("1.5e3"), JSONValue(1500));
  EXPECT_EQ(parsed(R"([1,"a",{"k":[]}])"),
            JSONValue(JSONValue::Array{1, "a", JSONValue::Object{{"k", JSONValue::Array{}}}}));
  // A repeated key keeps its last value.
  EXPECT_EQ(parsed(R"({"a":1,"a":2})"), JSONValue(JSONValue::Object{{"a", 2}}));
  // A whole number beyond 2^53 arrives as the nearest double.
  EXPECT_EQ(parsed("9007199254740993"), JSONValue::number(9007199254740992.0));
}

// Covers an empty text, unfinished input, a trailing comma, extra text after a complete value, and
// invalid UTF-8. The position is optional in the error, and it is required here only for the
// trailing comma.
TEST(JSONValueTest, ReadingFailsWithThePositionedReaderError) {
  for (const char* bad : {"", "{", "[1,]", "tru", "{\"a\":1} x", "\"\xff\""}) {
    auto v = JSONValue::parse(bad);
    ASSERT_FALSE(v.ok()) << bad;
    EXPECT_FALSE(v.error().message.empty());
  }
  EXPECT_TRUE(JSONValue::parse("[1,]").error().position.has_value());
}

// intValue() cuts the fraction off towards zero, so 2.9 gives 2 and -2.9 gives -2; decoding a
// whole-number member refuses such values instead. Nothing is converted between types: "5" and
// true have no integer value.
TEST(JSONValueTest, Accessors) {
  EXPECT_EQ(JSONValue::number(2.9).intValue(), 2);
  EXPECT_EQ(JSONValue::number(-2.9).intValue(), -2);
  EXPECT_EQ(JSONValue(5).intValue(), 5);
  EXPECT_EQ(JSONValue("5").intValue(), std::nullopt);
  EXPECT_EQ(JSONValue(true).intValue(), std::nullopt);
  // Out of the signed 64-bit range, or not a number at all: absent, never undefined.
  EXPECT_EQ(JSONValue::number(-9223372036854775808.0).intValue(), std::numeric_limits<std::int64_t>::min());
  // A double can hold -2^63 exactly, and that is the smallest signed 64-bit value, so it converts.
  // 2^63 is one more than the largest, so it must be refused before any cast.
  EXPECT_EQ(JSONValue::number(9223372036854775808.0).intValue(), std::nullopt);
  EXPECT_EQ(JSONValue::number(1e300).intValue(), std::nullopt);
  EXPECT_EQ(JSONValue::number(std::nan("")).intValue(), std::nullopt);
  EXPECT_EQ(JSONValue::number(-std::numeric_limits<double>::infinity()).intValue(), std::nullopt);

  EXPECT_EQ(JSONValue(true).boolValue(), true);
  EXPECT_EQ(JSONValue(1).boolValue(), std::nullopt);
  ASSERT_NE(JSONValue("t").string(), nullptr);
  EXPECT_EQ(*JSONValue("t").string(), "t");
  EXPECT_EQ(JSONValue(1).string(), nullptr);

  // A lookup returns a pointer, so a member that is present but null differs from one that is
  // missing. Looking up a key in a list or a text gives nullptr too, so callers need not check the
  // type first.
  const JSONValue object = parsed(R"({"a":null,"b":1})");
  ASSERT_NE(object["a"], nullptr);
  EXPECT_TRUE(object["a"]->isNull());
  EXPECT_EQ(*object["b"], JSONValue(1));
  EXPECT_EQ(object["c"], nullptr);
  EXPECT_EQ(parsed("{}")["a"], nullptr);
  EXPECT_EQ(parsed(R"(["a"])")["a"], nullptr);
  EXPECT_EQ(JSONValue("a")["a"], nullptr);
}

// Member order in an object does not matter, but element order in a list does. A missing member is
// not equal to a null one, and NaN differs from itself, as for plain doubles.
TEST(JSONValueTest, Equality) {
  EXPECT_EQ(JSONValue::number(0.0), JSONValue::number(-0.0));
  EXPECT_NE(JSONValue::number(std::nan("")), JSONValue::number(std::nan("")));
  EXPECT_NE(JSONValue(JSONValue::Array{1, 2}), JSONValue(JSONValue::Array{2, 1}));
  EXPECT_NE(JSONValue(JSONValue::Array{1}), JSONValue(JSONValue::Array{1, 1}));
  EXPECT_EQ(parsed(R"({"a":1,"b":[true]})"), parsed(R"({"b":[true],"a":1.0})"));
  EXPECT_NE(parsed(R"({"a":1})"), parsed(R"({"a":1,"b":null})"));
  EXPECT_NE(JSONValue(), JSONValue(false));
  // Byte equality: a precomposed "é" is not the "e" followed by a combining accent.
  EXPECT_NE(JSONValue("\xc3\xa9"), JSONValue("e\xcc\x81"));
}

// The first non-empty word is kept as it is, and each later word gets only its first character
// upper-cased, so "Core_VERSION" becomes "CoreVERSION". Leading, trailing and doubled underscores
// vanish, but a key made only of underscores is left alone.
TEST(JSONValueTest, CamelCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"core_version", "coreVersion"},
      {"lifetime_remaining_secs", "lifetimeRemainingSecs"},
      {"listen_addresses", "listenAddresses"},
      {"os", "os"},
      {"", ""},
      {"_", "_"},
      {"___", "___"},
      {"_core_version", "coreVersion"},
      {"core_version_", "coreVersion"},
      {"core__version", "coreVersion"},
      {"Core_VERSION", "CoreVERSION"},
      {"a_1b", "a1b"},
      {"x_\xc3\x9f", "xSS"},                          // full upper-casing: ß becomes SS
      {"x_\xc3\xa9t\xc3\xa9", "x\xc3\x89t\xc3\xa9"},  // only the first character
      {"x_e\xcc\x81t", "xE\xcc\x81t"},                // a letter with its combining accent is one character
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(JSONValue::camelCase(in), out) << in;
}

// "kind" becomes "payload" except inside an element of an "addresses" list, where it keeps its
// name. That is why the rule needs the whole path and not just the last key. Other keys are
// converted to camel case.
TEST(JSONValueTest, KeyRule) {
  const auto key = [](CodingPath path) { return JSONValue::protocolKey(path).stringValue; };
  EXPECT_EQ(key({"kind"}), "payload");
  EXPECT_EQ(key({"transfer", "kind"}), "payload");
  EXPECT_EQ(key({"addresses", std::size_t{0}, "kind"}), "kind");
  EXPECT_EQ(key({"interfaces", std::size_t{1}, "addresses", std::size_t{0}, "kind"}), "kind");
  EXPECT_EQ(key({"addresses"}), "addresses");
  EXPECT_EQ(key({"status", "core_version"}), "coreVersion");
  // Keys are text only: they have no integer form and cannot be made from one. List positions
  // stand in the path as std::size_t elements.
  EXPECT_EQ(ProtocolKey{"a"}.intValue(), std::nullopt);
  EXPECT_EQ(ProtocolKey::fromInt(3), std::nullopt);
}

// count is required, while the two optional members may be missing. The names in fields() are the
// ones keys have after the key rule, so the daemon's "kind" lands in payload. The order in
// fields() is also the order in which the record is written.
struct Sample {
  std::int64_t count = 0;
  std::optional<double> at;
  std::optional<std::string> payload;

  static constexpr auto fields() {
    return std::tuple{field("count", &Sample::count), field("at", &Sample::at), field("payload", &Sample::payload)};
  }
};

// What counts is the value, not the spelling: 5.0, -5e0 and 1e3 are whole numbers, 2.5 is not. The
// range is checked on the double, after rounding.
TEST(JSONValueTest, WholeNumbersAreReadLenientlyAndRangeChecked) {
  const struct {
    const char* count;
    std::optional<std::int64_t> read;
  } cases[] = {
      {"5", 5},
      {"5.0", 5},
      {"-5e0", -5},
      {"1e3", 1000},
      {"-0.0", 0},
      {"9007199254740993", 9007199254740992},  // held as a double on the way
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"2.5", std::nullopt},
      {"9223372036854775807", std::nullopt},  // rounds up to 2^63
      {"1e300", std::nullopt},
      {"-1e19", std::nullopt},
      {"\"5\"", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    // The number is spliced in as raw text so that the parser sees its exact spelling.
    const auto r = decodeText<Sample>(std::string(R"({"count":)") + c.count + "}");
    ASSERT_EQ(r.ok(), c.read.has_value()) << c.count;
    if (r.ok()) {
      EXPECT_EQ(r->count, *c.read) << c.count;
    }
  }
}

// Unknown members are ignored, and null in an optional member means absent. For a required member,
// null and missing both fail but with different messages. Messages start with the path to the
// member, and a fault at the root has no path.
TEST(JSONValueTest, DecodingFollowsTheReadingRules) {
  auto r = decodeText<Sample>(R"({"count":1,"at":null,"extra":[1,2]})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->at, std::nullopt);

  r = decodeText<Sample>(R"({"count":null})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "count: required member is null");
  r = decodeText<Sample>(R"({})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "count: required member is missing");
  r = decodeText<Sample>(R"({"count":1,"at":"now"})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "at: expected a number, found string \"now\"");
  r = decodeText<Sample>("[]");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "expected an object, found sequence");

  // The daemon's "kind" and snake_case keys reach their members through the key rule.
  r = decodeText<Sample>(R"({"count":1,"kind":"file","at":2.5})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->payload, "file");
  EXPECT_EQ(r->at, 2.5);
}

// Both members have suitable types, so the only obstacle is that NaN has no JSON form. decode()
// must pass on the writer's error unchanged.
TEST(JSONValueTest, DecodingAValueThatCannotBeWrittenFailsWithTheWriterError) {
  const JSONValue v(JSONValue::Object{{"count", 1}, {"at", JSONValue::number(std::nan(""))}});
  const auto r = v.decode<Sample>();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), v.write().error());
}

TEST(JSONValueTest, ListsAndScalarsDecodeToo) {
  const auto list = parsed(R"([{"count":1},{"count":2.0}])").decode<std::vector<Sample>>();
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->size(), 2u);
  // The path in the message names the element as well as the member, so the second record's fault
  // reads "[1].count".
  const auto bad = parsed(R"([{"count":1},{"count":2.5}])").decode<std::vector<Sample>>();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "[1].count: expected a whole number, found floating point `2.5`");
  EXPECT_EQ(parsed("\"x\"").decode<std::string>().value(), "x");
}

// The order comes from fields(), so "at" is written between the others although it is set last. An
// absent member is left out rather than written as null, 2.0 is written as 2, and infinity fails
// the whole record.
TEST(JSONValueTest, RecordsWriteTheirOwnFormInTableOrder) {
  Sample s;
  s.count = 3;
  s.payload = "text";
  EXPECT_EQ(writeRecord(s).value(), R"({"count":3,"payload":"text"})");
  s.at = 2.0;
  EXPECT_EQ(writeRecord(s).value(), R"({"count":3,"at":2,"payload":"text"})");
  s.at = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(writeRecord(s).ok());
}

}  // namespace
}  // namespace marn::kit::protocol

/*
 * Checks the three JSON writers and the float formatting beneath them against exact output. The
 * compact and pretty forms keep members in the order they were added, while the sorted form orders
 * keys by their bytes at every depth. Writing returns a result that may be an error, because a
 * string in the value can hold bytes that are not UTF-8. The small wrappers unwrap that result for
 * values expected to succeed; the fault test calls the writers directly.
 */
#include "daemon/base/json_write.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace marn::json {
namespace {

std::string compact(const Value& v) { return write_compact(v).value(); }
std::string pretty(const Value& v) { return write_pretty(v).value(); }
std::string sorted(const Value& v) { return write_sorted(v).value(); }

// Members in an order that is neither sorted nor reverse-sorted, with nesting, empty
// containers, non-ASCII text, every escaped character and U+007F.
Value sample() {
  Value v = Value::object();
  v["t"] = "hello";
  v["b"] = Value::array({1, -2, true, nullptr});
  v["a"] = Value::object();
  v["a"]["z"] = Value::array();
  v["a"]["y"] = Value::object();
  v["a"]["x"] = "Grüße ✓ \U0001F600";
  // The backslash of the next escape ends each hex escape, so these are three separate bytes:
  // 0x01, 0x1F and 0x7F.
  v["ctl"] = std::string("q\" b\\ \b\f\n\r\t \x01\x1f\x7f");
  return v;
}

TEST(JsonWrite, CompactKeepsRecordOrder) {
  EXPECT_EQ(compact(sample()),
            "{\"t\":\"hello\",\"b\":[1,-2,true,null],\"a\":{\"z\":[],\"y\":{},\"x\":\"Grüße ✓ \U0001F600\"},"
            "\"ctl\":\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f\"}");
}

TEST(JsonWrite, SortedOrdersKeysByBytesAtEveryDepth) {
  // Sorting touches object keys alone: the items of "b" keep their order, while the object "a"
  // inside turns from z, y, x into x, y, z.
  EXPECT_EQ(sorted(sample()),
            "{\"a\":{\"x\":\"Grüße ✓ \U0001F600\",\"y\":{},\"z\":[]},\"b\":[1,-2,true,null],"
            "\"ctl\":\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f\",\"t\":\"hello\"}");
  // Byte order, not locale order: upper case before lower case, non-ASCII after both,
  // a prefix before its extensions; objects inside arrays are sorted too.
  Value v = Value::object();
  // The first bytes decide: "B" is 0x42, "a" 0x61, "b" 0x62, and "é" starts with 0xC3 in UTF-8.
  v["é"] = 1;
  v["b"] = 2;
  v["B"] = 3;
  v["ab"] = 4;
  v["a"] = Value::array({Value::object({{"t", "evt"}, {"data", 0}})});
  EXPECT_EQ(sorted(v), "{\"B\":3,\"a\":[{\"data\":0,\"t\":\"evt\"}],\"ab\":4,\"b\":2,\"é\":1}");
}

TEST(JsonWrite, EventLineReadsDataEventT) {
  Value v = Value::object();
  v["event"] = "history_changed";
  v["data"] = Value::object({{"total", 3}});
  v["t"] = "evt";
  EXPECT_EQ(sorted(v), R"({"data":{"total":3},"event":"history_changed","t":"evt"})");
}

TEST(JsonWrite, PrettyTwoSpacesNoFinalNewline) {
  // Each member or item gets its own line, but an empty container stays closed on the line of its
  // key.
  EXPECT_EQ(pretty(sample()),
            "{\n"
            "  \"t\": \"hello\",\n"
            "  \"b\": [\n"
            "    1,\n"
            "    -2,\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"a\": {\n"
            "    \"z\": [],\n"
            "    \"y\": {},\n"
            "    \"x\": \"Grüße ✓ \U0001F600\"\n"
            "  },\n"
            "  \"ctl\": \"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f\"\n"
            "}");
  EXPECT_EQ(pretty(Value::object()), "{}");
  EXPECT_EQ(pretty(Value::array()), "[]");
  EXPECT_EQ(pretty(Value("x")), "\"x\"");
}

TEST(JsonWrite, IntegersAtTheirLimits) {
  // The integers must not pass through a double, which would round the first one up to
  // 18446744073709551616.
  Value v = Value::array({std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min(), 0,
                          std::numeric_limits<std::uint32_t>::max()});
  EXPECT_EQ(compact(v), "[18446744073709551615,-9223372036854775808,0,4294967295]");
}

TEST(JsonWrite, FloatsShortestRoundTrip) {
  struct Case {
    double value;
    const char* text;
  };
  // The text is the shortest that reads back as the same double. A whole number gets ".0", so it
  // is read as floating again, and -0.0 keeps its sign. Plain digits are used near 1 and an
  // exponent far from it: 1234567890123456.0 is written out but 1e16 is not, and 0.00001 is
  // written out but 1e-7 is not. Exponents carry no plus sign.
  const Case cases[] = {
      {1.0, "1.0"},   {-0.0, "-0.0"},         {0.0, "0.0"},       {0.1, "0.1"},
      {1.5, "1.5"},   {100000.0, "100000.0"}, {1e16, "1e16"},     {1234567890123456.0, "1234567890123456.0"},
      {1e17, "1e17"}, {1.25e20, "1.25e20"},   {0.0001, "0.0001"}, {1e-5, "0.00001"},
      {1e-7, "1e-7"}, {1.5e-7, "1.5e-7"},     {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"},
      {-2.5, "-2.5"}, {123.456, "123.456"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
  // Not finite: written as null, as no JSON number can hold it.
  EXPECT_EQ(compact(Value::array({std::numeric_limits<double>::infinity(), std::nan("")})), "[null,null]");
}

TEST(JsonWrite, InvalidUtf8IsAFault) {
  // In order: a byte that never occurs in UTF-8, a cut two-byte sequence, an overlong slash, a
  // surrogate, a code point above U+10FFFF and a cut three-byte sequence.
  const std::string bad_strings[] = {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"};
  for (const auto& s : bad_strings) {
    // Each writer meets the bad text in a different place: an array item, a member's value and a
    // key.
    EXPECT_FALSE(write_compact(Value::array({s})).ok());
    EXPECT_FALSE(write_pretty(Value::object({{"k", s}})).ok());
    EXPECT_FALSE(write_sorted(Value::object({{s, 1}})).ok()) << "keys are checked too";
  }
  const auto r = write_compact(Value("\xff"));
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().message.empty());
  // A value in memory has no line or column, so a write error leaves the position empty.
  EXPECT_FALSE(r.error().position.has_value());
}

}  // namespace
}  // namespace marn::json

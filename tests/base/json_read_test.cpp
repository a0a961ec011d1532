/*
 * Checks the JSON reader from both sides: the error text and position for refused input, and the
 * element tree for accepted input. A text goes through parse(), which yields an error or a
 * document; root() then leads to items by index or key, and to_value() turns the tree into a value
 * that can be written again or compared. Positions are a line and a column counted in bytes.
 * nlohmann acts as the reference for which texts are valid and what they mean, both for the full
 * parse and for quick_check(). The tests share helpers but no state, so they can run in any order.
 */
#include "daemon/base/json_read.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "daemon/base/json_check.h"
#include "daemon/base/json_write.h"

namespace marn::json {
namespace {

// Arrays inside one another: nested(3) is "[[[]]]". The opening bracket of level n sits at column
// n, which is why the depth faults below can be given as exact columns.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// EXPECT_FALSE records a failure but does not leave the function, so an unexpected success needs
// its own return before error() is asked for. The empty Error then fails the caller's comparison
// as well.
Error parse_error(std::string_view text, ReadLimits limits = {}) {
  auto doc = parse(text, limits);
  EXPECT_FALSE(doc.ok()) << text;
  if (doc.ok()) return {};
  return doc.error();
}

TEST(JsonRead, FaultsWithExactTextAndPosition) {
  struct Case {
    std::string text;
    std::string fault;
  };
  // A depth fault points at the bracket that opens one level too many. The second case has five
  // bytes in front of the arrays and its object takes a level too, so the 127th array is level
  // 128, at column 5 + 127 = 132. Trailing text is reported at its first byte that is not blank,
  // and it is not parsed itself: the unterminated string in the eighth case is still just trailing
  // characters.
  const Case cases[] = {
      {nested(128), "recursion limit exceeded at line 1 column 128"},
      {"{\"a\":" + nested(127) + "}", "recursion limit exceeded at line 1 column 132"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"12x", "trailing characters at line 1 column 3"},
      {"{}\n\n  {}", "trailing characters at line 3 column 3"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"\"a\" \"unterminated", "trailing characters at line 1 column 5"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text).text(), c.fault) << c.text;
}

// Arrays and objects draw on the same limit, and max_depth is the deepest level still accepted:
// with 2, two levels pass and the third bracket is refused.
TEST(JsonRead, DepthLimitIsAParameter) {
  EXPECT_TRUE(parse(nested(127)).ok());
  // One object around 126 arrays makes 127 levels, the deepest text the default accepts.
  EXPECT_TRUE(parse("{\"a\":" + nested(126) + "}").ok());
  EXPECT_TRUE(parse(nested(2), ReadLimits{.max_depth = 2}).ok());
  EXPECT_EQ(parse_error(nested(3), ReadLimits{.max_depth = 2}).text(), "recursion limit exceeded at line 1 column 3");
  // The array and the outer object use up both levels, so the fault is the inner brace at column
  // 7, after the key and its colon.
  EXPECT_EQ(parse_error("[{\"a\":{}}]", ReadLimits{.max_depth = 2}).text(),
            "recursion limit exceeded at line 1 column 7");
}

// Syntax faults keep the reader's own description; only the position is ours to fix.
TEST(JsonRead, SyntaxFaultsCarryTheirPosition) {
  struct Case {
    std::string text;
    Position at;
  };
  const Case cases[] = {
      {"", {1, 0}},                      // empty text
      {" \n ", {2, 1}},                  // blanks only
      {"{\"a\":", {1, 5}},               // truncated after the colon
      {"[1,2", {1, 4}},                  // truncated array
      {"\"abc", {1, 4}},                 // truncated string
      {"{\"a\" 1}", {1, 6}},             // missing colon
      {"[1,]", {1, 4}},                  // trailing comma
      {"{1:2}", {1, 2}},                 // key not a string
      {"[01]", {1, 3}},                  // leading zero
      {"[1.]", {1, 4}},                  // fraction without digits
      {"\"\xff\"", {1, 2}},              // invalid UTF-8 inside a string
      {"\"a\xc3\"", {1, 4}},             // truncated sequence
      {"\"\xc0\xaf\"", {1, 2}},          // overlong encoding
      {"\"\xed\xa0\x80\"", {1, 3}},      // surrogate encoded in UTF-8
      {"\xff", {1, 1}},                  // invalid UTF-8 outside a string
      {"[\"ok\",\n \xe2\x82]", {2, 2}},  // on the second line
      {"\"a\x01\"", {1, 3}},             // unescaped control character
      {"\"\\ud800\"", {1, 8}},           // lone surrogate escape
      {"\"\\x\"", {1, 3}},               // unknown escape
      {"tru", {1, 3}},                   // truncated literal
      {"NaN", {1, 1}},
  };
  for (const auto& c : cases) {
    const Error e = parse_error(c.text);
    // The message wording is left open here, so position, presence and unwanted parts are checked
    // separately rather than comparing the whole text.
    EXPECT_EQ(e.position, std::optional<Position>(c.at)) << c.text << " -> " << e.text();
    EXPECT_FALSE(e.message.empty()) << c.text;
    // nlohmann puts a bracketed tag with this name in front of its exception texts; it must not
    // reach the message.
    EXPECT_EQ(e.message.find("json.exception"), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find("last read"), std::string::npos) << "the quoted input may not be UTF-8: " << e.message;
  }
}

TEST(JsonRead, WhiteSpaceAroundTheValueIsAllowed) {
  for (const char* text : {" {} ", "\t[]\r\n", "\n\n1\n", "\"x\" "}) EXPECT_TRUE(parse(text).ok()) << text;
}

TEST(JsonRead, NumbersAreToldApart) {
  struct Case {
    const char* text;
    Kind kind;
  };
  // The spelling picks the kind before the value does. A fraction or exponent makes a number
  // floating even when it is whole, as in 60.0 or 1e2, and a minus sign makes an integer signed,
  // even -0. An integer outside its 64-bit range turns floating instead of failing:
  // 18446744073709551615 is the largest unsigned one, and one more is floating.
  const Case cases[] = {
      {"0", Kind::unsigned_integer},
      {"-0", Kind::signed_integer},
      {"-1", Kind::signed_integer},
      {"18446744073709551615", Kind::unsigned_integer},
      {"18446744073709551616", Kind::floating},
      {"-9223372036854775808", Kind::signed_integer},
      {"-9223372036854775809", Kind::floating},
      {"1.0", Kind::floating},
      {"60.0", Kind::floating},
      {"1e2", Kind::floating},
      {"1E+2", Kind::floating},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.text);
    // Leaves the test on failure, since the document is dereferenced next.
    ASSERT_TRUE(doc.ok()) << c.text;
    EXPECT_EQ(doc->root().kind(), c.kind) << c.text;
  }
  auto big = parse("[18446744073709551615,-9223372036854775808,9223372036854775807]");
  ASSERT_TRUE(big.ok());
  // The accessors go by range: a value that does not fit the requested type gives nullopt instead
  // of wrapping. The first item is above INT64_MAX and the second is negative, so each fits one
  // accessor, while INT64_MAX has no sign in the text and still reads as signed.
  EXPECT_EQ(big->root().at(0).as_u64(), std::optional<std::uint64_t>(18446744073709551615ull));
  EXPECT_EQ(big->root().at(0).as_i64(), std::nullopt);
  EXPECT_EQ(big->root().at(1).as_i64(), std::optional<std::int64_t>(INT64_MIN));
  EXPECT_EQ(big->root().at(1).as_u64(), std::nullopt);
  EXPECT_EQ(big->root().at(2).as_i64(), std::optional<std::int64_t>(INT64_MAX));
}

TEST(JsonRead, ValuesKnowWhereTheyEnd) {
  auto doc = parse("{\"a\": [1, 22],\n \"bé\": \"x\", \"n\": -5 }");
  ASSERT_TRUE(doc.ok());
  const Element root = doc->root();
  EXPECT_EQ(root.position(), (Position{2, 22}));
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(root.key(0), "a");
  // A key ends at its closing quote, so "a" after the opening brace ends at column 4.
  EXPECT_EQ(root.key_position(0), (Position{1, 4}));
  EXPECT_EQ(root.at(0).position(), (Position{1, 13}));
  EXPECT_EQ(root.at(0).at(1).position(), (Position{1, 12})) << "the byte read past a number does not count";
  EXPECT_EQ(root.key(1), "bé");
  EXPECT_EQ(root.key_position(1), (Position{2, 6})) << "columns count bytes";
  EXPECT_EQ(root.at(1).position(), (Position{2, 11}));
  EXPECT_EQ(root.at(2).position(), (Position{2, 20}));
}

// The document and the value built from it treat a repeated key differently: the document keeps
// all three members, while the value has room for one "id".
TEST(JsonRead, RepeatedKeysAreKeptAndTheLastOneIsFound) {
  auto doc = parse(R"({"id":1,"x":[],"id":"two"})");
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->root().size(), 3u);
  ASSERT_TRUE(doc->root().find("id"));
  EXPECT_EQ(doc->root().find("id")->as_string(), "two");
  EXPECT_FALSE(doc->root().find("ID"));
  EXPECT_FALSE(doc->root().at(1).find("id")) << "arrays have no members";
  // The surviving "id" takes the last value but stays in the place of the first, ahead of "x".
  EXPECT_EQ(write_compact(doc->root().to_value()).value(), R"({"id":"two","x":[]})");
}

TEST(JsonRead, ToValueKeepsKindsAndText) {
  // In the raw string \n is a backslash and a letter, so the escape has to be decoded and then
  // written again in the same form. The largest unsigned integer would lose digits if it went
  // through a double.
  const std::string text = R"({"s":"Grüße\n","u":18446744073709551615,"i":-3,"f":2.5,"b":false,"n":null,"a":[{}]})";
  auto doc = parse(text);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(write_compact(doc->root().to_value()).value(), text);
}

// Values are read from the checked text only when asked for: every kind, escape and number
// form must come out as nlohmann reads it, in and out of order.
TEST(JsonRead, ValuesReadLateMatchNlohmann) {
  // Brackets inside strings and runs of backslashes before quotes are here because finding the
  // next item means stepping over the previous one. Taking the "}" in the third text for a real
  // brace, or misjudging which quote ends "\\\"", would make later items start in the wrong place.
  const std::string texts[] = {
      R"(["\u00e9\ud83d\ude00","\"\\\/\b\f\n\r\t","a\u0000b","é"])",
      R"([0,-0,1e2,1E-2,-1.5e+3,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809])",
      R"( { "k\n" : [ [ ] , { } , [ 1 , { "a" : "}" } ] ] , "x" : "]" } )",
      R"({"a":{"b":{"c":[true,false,null]}},"a":"again"})",
      R"(["\\","\\\"","x\\\\","\"\"","\\\\\"]\\",{"\\":"\"}"},"end"])",
  };
  for (const auto& text : texts) {
    auto doc = parse(text);
    ASSERT_TRUE(doc.ok()) << text;
    // nlohmann compares numbers across kinds, so an integer equals a float of the same value here.
    // The kinds themselves are pinned down in NumbersAreToldApart.
    EXPECT_EQ(doc->root().to_value(), nlohmann::ordered_json::parse(text)) << text;
  }
  auto doc = parse(texts[2]);
  ASSERT_TRUE(doc.ok());
  // Goes to the deepest item first and then back, so a result must not depend on what was read
  // before it.
  const Element list = doc->root().at(0);
  EXPECT_EQ(list.at(2).at(1).find("a")->as_string(), "}");
  EXPECT_EQ(list.at(0).size(), 0u) << "back to an earlier item";
  EXPECT_EQ(doc->root().key(1), "x");
  EXPECT_EQ(doc->root().key(0), "k\n") << "back to an earlier member";
  EXPECT_EQ(doc->root().at(1).as_string(), "]");
}

// The quick check spares the full parse only for texts nlohmann takes as well: it must agree
// with nlohmann on every edge of the grammar, or a text would be read that the full parse
// refuses (or the other way round, only slower).
TEST(JsonRead, QuickCheckAgreesWithNlohmann) {
  // The NUL case passes its length, as a plain literal would end at the NUL. 1e309 exceeds the
  // largest double and 1e-400 is below the smallest, so numbers are tried beyond both ends of the
  // range. The long strings place an escape, a two-byte character, a cut sequence or a tab well
  // inside a run of plain bytes.
  const std::string texts[] = {
      "0", "-0", "-", "01", "1.", ".5", "1.5e", "1e+", "1E-7", "-12.5e+3", "18446744073709551616",
      std::string(400, '9'), "1e308", "1e309", "-1e309", "1e-400", "0." + std::string(400, '0') + "1",
      "true", "tru", "truex", "nul", "null ", " \t\r\nfalse", "\f1", "\v1",
      R"("")", R"("\u00e9")", R"("\u00E9")", R"("\ud83d\ude00")", R"("\ud83d")", R"("\ud83dx")",
      R"("\ud83d\u0041")", R"("\ude00")", R"("\u12")", R"("\u12g4")", R"("\/\b\f\n\r\t\"\\")", R"("\a")",
      "\"a\x7f\"", "\"a\x1f\"", std::string("\"a\0b\"", 5), "\"\xc3\xa9\"", "\"\xc3\"", "\"\xc0\xaf\"",
      "\"\xed\x9f\xbf\"", "\"\xed\xa0\x80\"", "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"", "\"\xff\"",
      "\"" + std::string(64, 'x') + "\\\"" + std::string(13, 'y') + "\"", "\"" + std::string(40, 'x'),
      "\"" + std::string(21, 'x') + "\xc3\xa9" + std::string(21, 'x') + "\"",
      "\"" + std::string(21, 'x') + "\xc3" + std::string(21, 'x') + "\"",
      "\"" + std::string(21, 'x') + "\t" + std::string(21, 'x') + "\"",
      "[]", "[ ]", "{}", "{ }", "[1,]", "[,1]", "[1 2]", "[1,[2,{\"a\":[]}]]", "{\"a\":1,}", "{\"a\" : 1 , \"b\":2}",
      "{\"a\"}", "{\"a\":}", "{1:2}", "{\"a\":1", "[", "]", "{}}", "[]]", "{} {}", "", "   ",
  };
  for (const std::string& text : texts) {
    // The expected answer is asked of nlohmann at run time, so the table holds texts alone. They
    // are all nested far less deeply than the default limit, so depth cannot cause a difference.
    const bool taken = nlohmann::json::accept(text);
    EXPECT_EQ(quick_check(text, kDefaultMaxDepth), taken) << text;
    EXPECT_EQ(parse(text).ok(), taken) << text;
  }
  // Depth, counted as the full parse counts it (a byte order mark is refused before either).
  EXPECT_TRUE(quick_check(nested(127), kDefaultMaxDepth));
  // nlohmann's accept() has no depth limit and would take this text, so the depth cases need fixed
  // answers.
  EXPECT_FALSE(quick_check(nested(128), kDefaultMaxDepth));
  EXPECT_FALSE(quick_check("{\"a\":" + nested(127) + "}", kDefaultMaxDepth));
  EXPECT_TRUE(quick_check(nested(2), 2));
  EXPECT_FALSE(quick_check(nested(3), 2));
  // Objects count as levels here too: the brace is the second level under a limit of 1.
  EXPECT_FALSE(quick_check("[{}]", 1));
}

TEST(JsonRead, DescribeNamesWhatWasFound) {
  // Item i is compared with expected[i], so both lists must keep the same order and length. Floats
  // keep their ".0", which tells 60.0 from an integer, and the string is escaped again after being
  // decoded.
  auto doc = parse(R"([null,true,false,5,-5,1.5,60.0,"a\"b",[],{}])");
  ASSERT_TRUE(doc.ok());
  const char* expected[] = {"null",
                            "boolean `true`",
                            "boolean `false`",
                            "integer `5`",
                            "integer `-5`",
                            "floating point `1.5`",
                            "floating point `60.0`",
                            "string \"a\\\"b\"",
                            "sequence",
                            "map"};
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(doc->root().at(i).describe(), expected[i]);
}

// The wording depends on the count passed in: one name stands alone, two are joined by "or", and
// three become a list. The shorter calls use the front of the same array.
TEST(JsonRead, NameListForms) {
  const std::string_view names[] = {"lan", "invitation", "code"};
  EXPECT_EQ(name_list(names, 3), "one of `lan`, `invitation`, `code`");
  EXPECT_EQ(name_list(names, 2), "`lan` or `invitation`");
  EXPECT_EQ(name_list(names, 1), "`lan`");
}

TEST(JsonRead, ErrorTextAddsThePositionOnlyWhenThereIsOne) {
  EXPECT_EQ((Error{"missing field `t`", Position{3, 7}}).text(), "missing field `t` at line 3 column 7");
  EXPECT_EQ((Error{"missing field `t`", std::nullopt}).text(), "missing field `t`");
}

}  // namespace
}  // namespace marn::json

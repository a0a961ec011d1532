/*
 * Checks the JSON form of MarnError and ErrorCode in both directions. Writing goes through
 * to_value and write_compact, and the text must match exactly, including which members are left
 * out. Reading goes through read_text, which takes an object or an array and must report faults
 * with fixed wording and a position. The last test ties the code names to the numeric order of the
 * enum.
 */
#include "daemon/common/error_json.h"

#include <gtest/gtest.h>

namespace marn {
namespace {

std::string compact(const MarnError& e) { return json::write_compact(json::to_value(e).value()).value(); }

TEST(ErrorJson, WritesCodeMessageAndPathOnlyWhenThere) {
  auto e = MarnError::make(ErrorCode::io, "writing the queue: disk full");
  EXPECT_EQ(compact(e), R"({"code":"io","message":"writing the queue: disk full"})");
  e.path = "/home/a/b.txt";
  EXPECT_EQ(compact(e), R"({"code":"io","message":"writing the queue: disk full","path":"/home/a/b.txt"})");
  // Peer messages leave absent members out, records write null: the path is left out in both.
  e.path.reset();
  auto peer = json::to_value(e, json::kPeerMessage);
  EXPECT_EQ(json::write_compact(*peer).value(), R"({"code":"io","message":"writing the queue: disk full"})");
  std::optional<MarnError> none;
  EXPECT_EQ(json::write_compact(json::to_value(none).value()).value(), "null");
}

// Objects are read by name, in either order and with unknown members skipped; arrays are read by
// place: code, message, then a path that may be absent. A code may also be an object whose single
// member is the code's name with a null value.
TEST(ErrorJson, ReadsObjectAndArrayForms) {
  struct Case {
    std::string text;
    MarnError expected;
  } cases[] = {
      {R"({"code":"io","message":"m","path":null,"extra":[1,2]})", {ErrorCode::io, "m", std::nullopt}},
      {R"({"message":"m","code":"io","path":"/x"})", {ErrorCode::io, "m", "/x"}},
      {R"(["timeout","the other device did not answer"])",
       {ErrorCode::timeout, "the other device did not answer", std::nullopt}},
      {R"(["io","m","/p"])", {ErrorCode::io, "m", "/p"}},
      {R"({"code":{"busy":null},"message":"m"})", {ErrorCode::busy, "m", std::nullopt}},
  };
  for (const auto& c : cases) {
    auto r = json::read_text<MarnError>(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  auto none = json::read_text<std::optional<MarnError>>("null");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
}

// Too short and too long arrays are worded differently: one item names the struct, four items name
// the count of three. Code names are case-sensitive, and a code's number is refused.
TEST(ErrorJson, ReadingFaults) {
  struct Case {
    std::string text;
    std::string fault;  // the start of the reader's text
  } cases[] = {
      {R"({"message":"m"})", "missing field `code`"},
      {R"({"code":"io"})", "missing field `message`"},
      {R"({"code":"io","message":"a","message":"b"})", "duplicate field `message`"},
      {R"(["io"])", "invalid length 1, expected struct MarnError"},
      {R"(["io","m","/p","x"])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"code":"Timeout","message":"m"})", "unknown variant `Timeout`"},
      {R"({"code":"TIMEOUT","message":"m"})", "unknown variant `TIMEOUT`"},
      {R"({"code":18,"message":"m"})", "invalid type: integer `18`"},
      {R"("io")", "invalid type: string \"io\", expected struct MarnError"},
  };
  for (const auto& c : cases) {
    auto r = json::read_text<MarnError>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    // Only the length of the listed fault is compared, so whatever follows it, such as the names
    // that were expected, is left open.
    EXPECT_EQ(r.error().message.substr(0, c.fault.size()), c.fault) << r.error().text();
    // A position is required even for a missing field, which no single token causes.
    EXPECT_TRUE(r.error().position) << c.text;
  }
}

TEST(ErrorJson, UnknownCodeListsTheFortyNamesInOrder) {
  auto r = json::read_text<ErrorCode>(R"("no_such_code")");
  ASSERT_FALSE(r.ok());
  std::string expected = "unknown variant `no_such_code`, expected one of ";
  for (std::size_t i = 0; i < kErrorCodeCount; ++i)
    expected += (i ? ", `" : "`") + std::string(kErrorCodeNames[i]) + "`";
  EXPECT_EQ(r.error().message, expected);
  for (std::size_t i = 0; i < kErrorCodeCount; ++i) {
    auto code = json::read_text<ErrorCode>("\"" + std::string(kErrorCodeNames[i]) + "\"");
    ASSERT_TRUE(code.ok());
    // The enum value must equal the index in the name table, so a code added to one has to take
    // the same place in the other.
    EXPECT_EQ(static_cast<std::size_t>(*code), i);
  }
}

}  // namespace
}  // namespace marn

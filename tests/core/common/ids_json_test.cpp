/*
 * Checks that a DeviceId is written to JSON as a string holding its fmt() text, is read back to an
 * equal id, and gives exact fault texts when the input is wrong.
 */
#include "daemon/common/ids_json.h"

#include <gtest/gtest.h>

namespace marn {
namespace {

DeviceId sample_id() {
  DeviceId::Bytes b;
  // The cast wraps the last values: i = 31 gives 280, stored as 24.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 9 + 1);
  return DeviceId(b);
}

TEST(DeviceIdJson, WrittenAsTheDeviceIdTextAndReadBack) {
  auto id = sample_id();
  auto value = json::to_value(id);
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(json::write_compact(*value).value(), "\"" + id.fmt() + "\"");
  auto back = json::read_text<DeviceId>("  \"" + id.fmt() + "\"\n");
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, id);
  std::optional<DeviceId> none;
  EXPECT_EQ(json::write_compact(json::to_value(none).value()).value(), "null");
}

TEST(DeviceIdJson, ReadingFaults) {
  auto id = sample_id().fmt();
  // The column of a bad id is that of the closing quote: 51 symbols and two quotes give 53, and 64
  // symbols give 66.
  struct Case {
    std::string text;
    std::string fault;
  } cases[] = {
      {"\"" + id.substr(1) + "\"", "not a device id at line 1 column 53"},
      {"\"" + std::string(64, 'a') + "\"", "not a device id at line 1 column 66"},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"null", "invalid type: null, expected a string at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = json::read_text<DeviceId>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.fault);
  }
}

}  // namespace
}  // namespace marn

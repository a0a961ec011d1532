// The pair secrets and their file.
#include "daemon/core/trust/pair_secrets.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/core/trust/samples.h"
#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

std::array<std::uint8_t, 32> secret_of(std::uint8_t n) {
  std::array<std::uint8_t, 32> s{};
  s.fill(n);
  return s;
}

trust::PairSecrets load(const Sandbox& box) {
  auto loaded = trust::PairSecrets::load(box.path());
  EXPECT_TRUE(loaded) << loaded.error().message;
  return std::move(*loaded);
}

// Device 2 is stored before device 1, yet the file lists them by id. Setting device 1 again
// replaces its entry, so 0x12 is written and 0x11 is gone. Loading and looking up alone create no
// file.
TEST(PairSecrets, AreWrittenSortedByDeviceWithNullForNoInvitation) {
  Sandbox box;
  trust::PairSecrets secrets = load(box);
  EXPECT_FALSE(secrets.get(id_of(1)));
  EXPECT_FALSE(std::filesystem::exists(box / "pair-secrets.json"));
  std::array<std::uint8_t, 16> invitation{};
  invitation.fill(0xab);
  ASSERT_TRUE(secrets.set(id_of(2), secret_of(0x22), invitation, identity::EntryPath::code, unix_now()));
  ASSERT_TRUE(secrets.set(id_of(1), secret_of(0x11), std::nullopt, identity::EntryPath::lan, unix_now()));
  ASSERT_TRUE(secrets.set(id_of(1), secret_of(0x12), std::nullopt, identity::EntryPath::invitation, unix_now()));
  // The creation times come from the real clock, so they are read back for the expected text,
  // which is otherwise compared byte for byte.
  const std::uint64_t t1 = secrets.pairs().at(id_of(1).fmt()).created_at;
  const std::uint64_t t2 = secrets.pairs().at(id_of(2).fmt()).created_at;
  EXPECT_EQ(Sandbox::read(box / "pair-secrets.json"),
            "{\n  \"format\": 1,\n  \"pairs\": {\n    \"" + id_of(1).fmt() + "\": {\n      \"secret\": \"" +
                ids::hex(secret_of(0x12)) +
                "\",\n      \"invitation_id\": null,\n      \"entry\": \"invitation\",\n      \"created_at\": " +
                std::to_string(t1) + "\n    },\n    \"" + id_of(2).fmt() + "\": {\n      \"secret\": \"" +
                ids::hex(secret_of(0x22)) + "\",\n      \"invitation_id\": \"" + ids::hex(invitation) +
                "\",\n      \"entry\": \"code\",\n      \"created_at\": " + std::to_string(t2) + "\n    }\n  }\n}");
  auto again = load(box);
  ASSERT_TRUE(again.get(id_of(1)));
  EXPECT_EQ(again.get(id_of(1))->span()[0], 0x12);
  EXPECT_EQ(again.pairs(), secrets.pairs());
}

// Reading is lenient about another format number, unknown fields, a missing invitation_id and a
// key that is no device id. Such pairs are kept in the list, even when get() cannot use their
// secret.
TEST(PairSecrets, ReadingAcceptsWhatTheRulesAllow) {
  Sandbox box;
  const std::string id = id_of(3).fmt();
  box.write("pair-secrets.json", R"({"format":7,"pairs":{")" + id + R"(":{"secret":")" + std::string(64, 'A') +
                                     R"(","entry":"lan","created_at":1,"extra":true},"not-an-id":{"secret":")" +
                                     std::string(62, '0') +
                                     R"(","invitation_id":null,"entry":"code","created_at":2}}})");
  trust::PairSecrets secrets = load(box);
  EXPECT_EQ(secrets.pairs().size(), 2u);
  // Upper-case digits and a short secret count as missing.
  EXPECT_FALSE(secrets.get(id_of(3)));
  // Removing a device without an entry succeeds but writes nothing, so the file still starts with
  // format 7. The next removal does change the list and rewrites the file in format 1, although
  // get() treated that secret as missing.
  ASSERT_TRUE(secrets.remove(id_of(9)));
  EXPECT_EQ(Sandbox::read(box / "pair-secrets.json").substr(0, 12), R"({"format":7,)");
  ASSERT_TRUE(secrets.remove(id_of(3)));
  EXPECT_TRUE(Sandbox::read(box / "pair-secrets.json").starts_with("{\n  \"format\": 1,"));

  box.write("pair-secrets.json", R"({"format":1})");
  EXPECT_TRUE(load(box).pairs().empty());
}

// In order, the texts lack the format, lack created_at, repeat a key, name an unknown entry path
// and break off early. Each has to fail the load with the position of the problem and not count as
// an empty list, since the next save would then overwrite the stored secrets.
TEST(PairSecrets, AFileThatBreaksTheRulesStopsTheStart) {
  Sandbox box;
  const std::string id = id_of(3).fmt();
  for (const std::string& text :
       {std::string(R"({"pairs":{}})"), R"({"format":1,"pairs":{")" + id + R"(":{"secret":"00","entry":"lan"}}})",
        R"({"format":1,"pairs":{")" + id + R"(":{"secret":"00","secret":"11","entry":"lan","created_at":1}}})",
        R"({"format":1,"pairs":{")" + id + R"(":{"secret":"00","entry":"wifi","created_at":1}}})", std::string("{")}) {
    box.write("pair-secrets.json", text);
    auto loaded = trust::PairSecrets::load(box.path());
    ASSERT_FALSE(loaded) << text;
    EXPECT_EQ(loaded.error().code, ErrorCode::io);
    EXPECT_TRUE(loaded.error().message.starts_with("pair-secrets.json is not readable: ")) << loaded.error().message;
    EXPECT_NE(loaded.error().message.find(" at line "), std::string::npos) << loaded.error().message;
  }
}

}  // namespace
}  // namespace marn::test

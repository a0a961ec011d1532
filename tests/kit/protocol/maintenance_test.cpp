/*
 * Checks how JSON answers about device checks, repairs and identity resets become typed values,
 * and how a RepairWay becomes request parameters. The decoding tests take one complete document
 * and hand it to expectVariations with rows of a JSON pointer, a replacement (or kRemoved) and
 * whether the changed document should still decode. The encoding tests go through params(), which
 * turns the parameters into text that is compared character for character. The last test pins
 * equality separately, because two ways can differ as values and still send the same parameters.
 */
#include "app/kit/protocol/maintenance.h"

#include <gtest/gtest.h>

#include "tests/kit/protocol/decode_cases.h"

namespace marn::kit::protocol {
namespace {

using namespace cases;

TEST(MaintenanceTest, DeviceCheckReadingTable) {
  constexpr const char* check = R"({"device_id":"b","ok":false,"reachability":"not_reachable","path":null,
      "address":null,"error":{"code":"unreachable","message":"no answer"},
      "attempt":{"at":1700000000,"purpose":"check","addresses":[]}})";
  const auto c = decoded<DeviceCheck>(check);
  EXPECT_EQ(c.error->code, "unreachable");
  auto without = nlohmann::json::parse(check);
  without.erase("attempt");
  // Erasing "attempt" gives an equal value, and the row below that replaces it with plain text
  // still decodes, so nothing in DeviceCheck depends on that key.
  EXPECT_EQ(decoded<DeviceCheck>(without.dump()), c);
  // "ok" must be a present, non-null value, while "error" may be null.
  expectVariations<DeviceCheck>(check, {
                                           {"/ok", kRemoved, false},
                                           {"/ok", nullptr, false},
                                           {"/error", nullptr, true},
                                           {"/attempt", "anything", true},
                                           {"/address", "[fe80::1%4]:47470", true},
                                       });
}

TEST(MaintenanceTest, RepairAndResetResults) {
  // Null in all three keys gives the same value as a default-constructed RepairStarted, so null
  // reads as an unset member and is no error.
  EXPECT_EQ(decoded<RepairStarted>(R"({"pairing_id":null,"invitation":null,"seconds":null})"), RepairStarted{});
  // A number counts as whole by its value, not its spelling: 600.0 is accepted, 1.5 is refused
  // instead of being truncated to 1.
  expectVariations<RepairStarted>(R"({"pairing_id":"p","invitation":"marn1.x.y","seconds":600})",
                                  {
                                      {"/seconds", 1.5, false},
                                      {"/seconds", 600.0, true},
                                  });

  constexpr const char* reset = R"({"old_device_id":null,"device_id":"c","fingerprint":"F","key_store":"secret_service",
      "kept_devices":true,"restart_required":true,"cleanup_error":null})";
  EXPECT_EQ(decoded<ResetReport>(reset).oldDeviceId, std::nullopt);
  // Null is fine for the old id and the cleanup error but not for "device_id". A cleanup error is
  // plain text that may accompany an otherwise complete report.
  expectVariations<ResetReport>(reset, {
                                           {"/fingerprint", kRemoved, false},
                                           {"/device_id", nullptr, false},
                                           {"/cleanup_error", "removing the queue: permission denied", true},
                                       });
}

// Object keys come out in alphabetical order, as in "invitation_addresses", "mode", "seconds", so
// the expected texts below must list them that way.
std::string params(RepairWay way) { return JSONValue(way.parameters()).write().value(); }

TEST(MaintenanceTest, RepairWayParameters) {
  // Unset optional members leave their key out instead of writing null: Open{} sends only the
  // mode, Open{600} adds "seconds":600. An empty list is treated differently by type: Addresses
  // keeps it as [], CreateInvitation drops the key. The spaces around the invitation text survive,
  // so no trimming happens on this side.
  const std::pair<RepairWay, const char*> cases[] = {
      {{RepairWay::Invitation{" marn1.x.y "}}, R"({"invitation":" marn1.x.y "})"},
      {{RepairWay::Addresses{{"10.0.0.2:47470", "[2001:db8::2]:47470"}}},
       R"({"addresses":["10.0.0.2:47470","[2001:db8::2]:47470"]})"},
      {{RepairWay::Addresses{}}, R"({"addresses":[]})"},
      {{RepairWay::Nearby{"abcdefgh"}}, R"({"short_id":"abcdefgh"})"},
      {{RepairWay::Code{"123-ABCD-EFGH-J"}}, R"({"code":"123-ABCD-EFGH-J"})"},
      {{RepairWay::Open{}}, R"({"mode":"open"})"},
      {{RepairWay::Open{600}}, R"({"mode":"open","seconds":600})"},
      {{RepairWay::CreateInvitation{}}, R"({"mode":"create_invitation"})"},
      {{RepairWay::CreateInvitation{std::nullopt, std::vector<std::string>{}}}, R"({"mode":"create_invitation"})"},
      {{RepairWay::CreateInvitation{120, std::vector<std::string>{"10.0.0.2:1", "10.0.0.3:1"}}},
       R"({"invitation_addresses":["10.0.0.2:1","10.0.0.3:1"],"mode":"create_invitation","seconds":120})"},
      {{RepairWay::CreateCode{}}, R"({"mode":"create_code"})"},
  };
  for (const auto& [way, text] : cases) EXPECT_EQ(params(way), text);
}

TEST(MaintenanceTest, RepairWayEquality) {
  const RepairWay noList{RepairWay::CreateInvitation{}};
  const RepairWay emptyList{RepairWay::CreateInvitation{std::nullopt, std::vector<std::string>{}}};
  EXPECT_NE(noList, emptyList);
  // Equality looks at the stored members, not at what is sent: an unset list and an empty list
  // differ, yet both produce only the mode. Comparing parameters() is therefore no substitute for
  // comparing the values.
  EXPECT_EQ(noList.parameters(), emptyList.parameters());
  // The kind of way takes part in the comparison, so the same text "x" held as an invitation and
  // as a code is unequal.
  EXPECT_NE(RepairWay{RepairWay::Invitation{"x"}}, RepairWay{RepairWay::Code{"x"}});
  // Unset seconds and zero seconds are distinct values.
  EXPECT_NE(RepairWay{RepairWay::Open{}}, RepairWay{RepairWay::Open{0}});
  const RepairWay ab{RepairWay::Addresses{{"a", "b"}}};
  const RepairWay ba{RepairWay::Addresses{{"b", "a"}}};
  EXPECT_EQ(ab, RepairWay(ab));
  // The order of the addresses matters for equality.
  EXPECT_NE(ab, ba);
}

}  // namespace
}  // namespace marn::kit::protocol

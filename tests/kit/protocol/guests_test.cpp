/*
 * Checks how guest sessions, their endings and guest invitations are read from JSON. Each record
 * is decoded from a sample text and then varied one member at a time, to separate the changes that
 * still decode from those that fail it. Texts such as a role, state or reason may hold unknown
 * values, while wrong types in typed members are refused.
 */
#include "app/kit/protocol/guests.h"

#include <gtest/gtest.h>

#include "tests/kit/protocol/decode_cases.h"

namespace marn::kit::protocol {
namespace {

using namespace cases;

// There is no "transfers" member here, so the rows that set it add it to the object.
constexpr const char* kSession = R"({"session_id":"s1","role":"host","device_id":null,"fingerprint":null,
    "name":"Visitor","os":null,"state":"connecting","path":null,"expires_at":1700000600,"resume_until":null,
    "created_at":1700000000,"restored":false})";

// The list of transfers may be missing, but once present its elements must be text, so [1] fails
// the session. The "restored" member takes even a text without failing.
TEST(GuestsTest, SessionReadingTable) {
  const GuestInfo g = decoded<GuestInfo>(kSession);
  EXPECT_EQ(g.deviceId, std::nullopt);
  EXPECT_EQ(g.transfers, std::nullopt);
  EXPECT_EQ(g.expiresAt, 1700000600.0);
  expectVariations<GuestInfo>(kSession, {
                                            {"/name", kRemoved, false},
                                            {"/role", "observer", true},
                                            {"/state", "paused_forever", true},
                                            {"/resume_until", 1700000900.5, true},
                                            {"/transfers", nlohmann::json::array({"t1", "t2"}), true},
                                            {"/transfers", nlohmann::json::array({1}), false},
                                            {"/restored", "whatever", true},
                                        });
}

// An ending may carry a null error, but an error object without its message fails the record.
TEST(GuestsTest, EndedAndInvitation) {
  const auto ended = decoded<GuestEnded>(R"({"session_id":"s1","reason":"expired","error":null})");
  EXPECT_EQ(ended.error, std::nullopt);
  expectVariations<GuestEnded>(R"({"session_id":"s1","reason":"failed","error":{"code":"io","message":"m"}})",
                               {
                                   {"/reason", kRemoved, false},
                                   {"/reason", "a_new_reason", true},
                                   {"/error/message", kRemoved, false},
                               });

  // Null members must read the same as missing ones, so the result equals a default invitation
  // with only the seconds set.
  const auto inv = decoded<GuestInvitation>(R"({"pairing_id":null,"invitation":null,"seconds":600})");
  GuestInvitation expected;
  expected.seconds = 600;
  EXPECT_EQ(inv, expected);
  // No member is required: an empty object gives the default invitation.
  EXPECT_EQ(decoded<GuestInvitation>("{}"), GuestInvitation{});
  expectVariations<GuestInvitation>(R"({"pairing_id":"p","invitation":"marnguest1.x.y","seconds":600})",
                                    {
                                        {"/seconds", 600.5, false},
                                        {"/invitation", 1, false},
                                    });
}

}  // namespace
}  // namespace marn::kit::protocol

/*
 * Checks the decoding of the messages that accompany a pairing, from progress updates and requests
 * through code verification to the final result, plus the answers carrying a code or an
 * invitation. Most tests start from one valid document and let expectVariations change a single
 * place per row, the last column saying whether decoding should still succeed. Direct decodeText
 * calls cover short documents that must be refused. Together the rows fix which keys are required,
 * which may be null or missing, and which types are accepted.
 */
#include "app/kit/protocol/pairing.h"

#include <gtest/gtest.h>

#include "tests/kit/protocol/decode_cases.h"

namespace marn::kit::protocol {
namespace {

using namespace cases;

TEST(PairingTest, Update) {
  // A message with only the id and the state is complete; the missing role and entry read as
  // unset.
  const auto u = decoded<PairingUpdate>(R"({"pairing_id":"p1","state":"connecting"})");
  EXPECT_EQ(u.role, std::nullopt);
  EXPECT_EQ(u.entry, std::nullopt);
  // The state is kept as text, so a value unknown here still decodes. Being optional covers null
  // or a missing key, not a wrong type: "role" may be null, but the number 3 as "entry" fails the
  // whole message.
  expectVariations<PairingUpdate>(R"({"pairing_id":"p1","state":"connecting","role":"joiner","entry":"code"})",
                                  {
                                      {"/state", "some_later_state", true},
                                      {"/state", kRemoved, false},
                                      {"/role", nullptr, true},
                                      {"/entry", 3, false},
                                  });
}

TEST(PairingTest, Request) {
  constexpr const char* request = R"({"pairing_id":"p1","device_id":"b","fingerprint":"F","peer_name":"laptop",
      "peer_os":"linux","entry":"lan","approval_window_secs":60,"remote_address":"192.168.1.30:47470",
      "path":"lan","guest":false})";
  // The approval window must be present as a whole number, and 60.0 counts as one.
  // "remote_address" and "path" may be null, whereas "peer_os" may not be missing and "guest"
  // takes no text in place of a boolean.
  expectVariations<PairingRequest>(request, {
                                                {"/approval_window_secs", kRemoved, false},
                                                {"/approval_window_secs", nullptr, false},
                                                {"/approval_window_secs", 60.0, true},
                                                {"/remote_address", nullptr, true},
                                                {"/path", nullptr, true},
                                                {"/guest", "no", false},
                                                {"/peer_os", kRemoved, false},
                                            });
}

TEST(PairingTest, Peer) {
  const auto p = decoded<PairingPeer>(R"({"pairing_id":"p1","peer_name":"laptop","guest":true})");
  EXPECT_EQ(p.peerName, "laptop");
  EXPECT_EQ(p.deviceId, std::nullopt);
  // The peer name is required; an id alone is refused, while the missing device id above merely
  // reads as unset.
  EXPECT_FALSE(decodeText<PairingPeer>(R"({"pairing_id":"p1"})").ok());
}

TEST(PairingTest, Verify) {
  constexpr const char* verify = R"({"pairing_id":"p1","device_id":"b","fingerprint":"F","peer_name":"laptop",
      "peer_os":"linux","code":"123456","code_display":"123 456","confirm_window_secs":60,"guest":false})";
  // The confirm window may be missing, unlike the approval window of a PairingRequest. The code
  // has to be JSON text even though it consists of digits; as a number, a code such as 012345
  // could not keep its leading zero.
  expectVariations<PairingVerify>(verify, {
                                              {"/confirm_window_secs", kRemoved, true},
                                              {"/code_display", kRemoved, false},
                                              {"/code", 123456, false},
                                          });
  PairingVerify v = decoded<PairingVerify>(verify);
  PairingVerify absentGuest = v;
  absentGuest.guest.reset();
  // The document says "guest":false, so resetting the member turns a known false into unset.
  // Equality keeps the two apart.
  EXPECT_NE(v, absentGuest);
}

TEST(PairingTest, Finished) {
  const auto failed = decoded<PairingFinished>(R"({"pairing_id":"p1","ok":false,"device":null,
      "error":{"code":"cancelled","message":"the pairing was cancelled"},"replaced_device_id":null,"guest_session":null})");
  EXPECT_EQ(failed.device, std::nullopt);
  // ASSERT ends the test here if the error is unset, since dereferencing an empty optional on the
  // next line would be undefined behaviour.
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_EQ(failed.error->code, "cancelled");

  constexpr const char* paired = R"({"pairing_id":"p1","ok":true,"error":null,"replaced_device_id":null,
      "guest_session":null,"device":{"device_id":"b","peer_name":"laptop","local_name":null,"os":"linux",
      "fingerprint":"F","paired_at":1700000000,"last_connected_at":null,"last_status":null,
      "require_approval":true,"addresses":[],"user_addresses":[],"mismatch":null,"receive_dir":null,
      "approval_explicit":false}})";
  const auto ok = decoded<PairingFinished>(paired);
  ASSERT_TRUE(ok.device.has_value());
  // The device object above has no key for pending transfers; that leaves the count unset instead
  // of zero and does not fail the decode.
  EXPECT_EQ(ok.device->pendingTransfers, std::nullopt);
  // Requirements of nested objects reach the outer message: a device without a fingerprint, a
  // guest session without a name or an error without a message fails the whole PairingFinished.
  // The guest session row with all four keys shows that the missing name alone causes the refusal.
  expectVariations<PairingFinished>(
      paired,
      {
          {"/device/fingerprint", kRemoved, false},
          {"/ok", kRemoved, false},
          {"/guest_session",
           nlohmann::json::object({{"session_id", "s"}, {"role", "host"}, {"name", "n"}, {"state", "ready"}}), true},
          {"/guest_session", nlohmann::json::object({{"session_id", "s"}, {"role", "host"}, {"state", "ready"}}),
           false},
          {"/error", nlohmann::json::object({{"code", "x"}}), false},
      });
}

TEST(PairingTest, CodeAndInvitation) {
  constexpr const char* code =
      R"({"pairing_id":"p1","code":"123-ABCD-EFGH-J","link":"ondrix-marn:pair#123-ABCD-EFGH-J","seconds":300})";
  // The link may be null, so code that shows it needs a path without one. The seconds are required
  // and must be whole.
  expectVariations<PairingCode>(code, {
                                          {"/link", nullptr, true},
                                          {"/seconds", 1.5, false},
                                          {"/seconds", kRemoved, false},
                                      });
  const auto inv = decoded<InvitationResult>(R"({"invitation":"marn1.abc.0123abcd","seconds":60})");
  EXPECT_EQ(inv.seconds, 60);
  // Here the lifetime is mandatory: a missing and a null "seconds" are both refused, whereas
  // RepairStarted accepts null for the key of the same name.
  EXPECT_FALSE(decodeText<InvitationResult>(R"({"invitation":"marn1.abc.0123abcd"})").ok());
  EXPECT_FALSE(decodeText<InvitationResult>(R"({"invitation":"marn1.abc.0123abcd","seconds":null})").ok());
}

}  // namespace
}  // namespace marn::kit::protocol

/*
 * Feeds sample device JSON through the record decoders and checks which members may be absent,
 * null, unknown or of another type. The base texts are read with decoded or decodeText; the
 * reading tables hand them to expectVariations, which applies one change per row to a new copy.
 * Several tests share kDevice, but those that edit it parse their own document, so no change
 * carries over. The other tests check what the decoded records derive from their members, such as
 * name(), identityChanged() and isRunning(), along with equality and the written form of a guest.
 */
#include "app/kit/protocol/devices.h"

#include <gtest/gtest.h>

#include "app/kit/protocol/record_writer.h"
#include "tests/kit/protocol/decode_cases.h"

namespace marn::kit::protocol {
namespace {

using namespace cases;

// One element of "list_devices": the stored record plus the six list-only members.
constexpr const char* kDevice = R"({
  "device_id": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "peer_name": "laptop", "local_name": null,
  "os": "linux", "fingerprint": "BBBB-BBBB-BBBB-BBBB-BBBB-BBBB-BBBB-BBBB", "paired_at": 1700000000,
  "last_connected_at": null, "last_status": "connected", "require_approval": true,
  "addresses": ["192.168.1.30:47470"], "user_addresses": [], "mismatch": null, "receive_dir": null,
  "pending_transfers": 2, "receive_policy": "default", "has_pair_secret": false,
  "reachability": "local_direct", "connected_now": true, "path": null
})";

// Reads kDevice once for its values, then checks row by row which changes the record tolerates.
TEST(DevicesTest, TrustedDeviceReadingTable) {
  const TrustedDevice d = decoded<TrustedDevice>(kDevice);
  EXPECT_EQ(d.pendingTransfers, 2);
  EXPECT_EQ(d.path, std::nullopt);
  EXPECT_EQ(d.pairedAt, 1700000000.0);
  // The base holds an empty list, which must arrive as a present, empty vector and not as an
  // absent member.
  EXPECT_EQ(d.userAddresses, std::vector<std::string>{});

  // A whole-number member refuses 2.5, and a boolean member refuses 1. The base has no
  // "approval_explicit", so that row adds the member instead of replacing it. A status text that
  // is not known still decodes, so a new daemon status does not cost the application the whole
  // device.
  expectVariations<TrustedDevice>(
      kDevice, {
                   {"/pending_transfers", kRemoved, true},
                   {"/pending_transfers", 2.5, false},
                   {"/require_approval", 1, false},
                   {"/addresses", nlohmann::json::array(), true},
                   {"/addresses", kRemoved, false},
                   {"/os", kRemoved, false},
                   {"/paired_at", 1700000000.25, true},  // a time is any number
                   {"/mismatch", nlohmann::json::object({{"fingerprint", "CCCC"}}), true},
                   {"/mismatch", nlohmann::json::object({{"device_id", "c"}}), false},  // nested failure
                   {"/approval_explicit", true, true},
                   {"/last_status", "some_new_status", true},
               });
}

// The unchanged list is decoded first, so the later failure can only come from the edit.
TEST(DevicesTest, ANestedFailureFailsTheWholeList) {
  auto list = nlohmann::json::array({nlohmann::json::parse(kDevice), nlohmann::json::parse(kDevice)});
  ASSERT_TRUE(decodeText<std::vector<TrustedDevice>>(list.dump()).ok());
  // The new object has an address but no fingerprint, which is required. The message carries the
  // full path to the fault, with the index counted from 0, so the second device is reported as
  // [1].
  list[1]["mismatch"] = {{"address", "10.0.0.2:47470"}};
  const auto r = decodeText<std::vector<TrustedDevice>>(list.dump());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "[1].mismatch.fingerprint: required member is missing");
}

// This form lacks the six members that only "list_devices" adds. They must come out absent rather
// than as 0 or false, so that "not told" stays distinct from a real value.
TEST(DevicesTest, StoredRecordFromPairingFinished) {
  const auto d = decoded<TrustedDevice>(R"({"device_id":"b","peer_name":"laptop","local_name":null,"os":"linux",
      "fingerprint":"F","paired_at":1700000000,"last_connected_at":null,"last_status":null,"require_approval":true,
      "addresses":[],"user_addresses":[],"mismatch":null,"receive_dir":null,"approval_explicit":false})");
  EXPECT_EQ(d.pendingTransfers, std::nullopt);
  EXPECT_EQ(d.receivePolicy, std::nullopt);
  EXPECT_EQ(d.hasPairSecret, std::nullopt);
  EXPECT_EQ(d.reachability, std::nullopt);
  EXPECT_EQ(d.connectedNow, std::nullopt);
  EXPECT_EQ(d.path, std::nullopt);
}

// name() prefers the local name and falls back to the peer name when the local one is missing or
// empty. Nothing is trimmed: a single space counts as a name. identityChanged() is true for
// "identity_mismatch" and false for the other rows, a null or missing status included.
TEST(DevicesTest, NameAndIdentityChanged) {
  const struct {
    nlohmann::json localName;  // null: missing
    const char* name;
  } names[] = {{nullptr, "laptop"}, {"", "laptop"}, {" ", " "}, {"Work", "Work"}};
  for (const auto& c : names) {
    auto doc = nlohmann::json::parse(kDevice);
    if (c.localName.is_null())
      doc.erase("local_name");
    else
      doc["local_name"] = c.localName;
    // doc is not const, so reading an erased key here would insert a null. That does no harm,
    // because the message is built only on failure and after dump() has produced the decoded text.
    EXPECT_EQ(decoded<TrustedDevice>(doc.dump()).name(), c.name) << doc["local_name"];
  }
  const struct {
    nlohmann::json status;  // discarded: missing
    bool changed;
  } statuses[] = {{"identity_mismatch", true}, {"connected", false}, {"unreachable", false},
                  {"not_trusted", false},      {nullptr, false},     {nlohmann::json::value_t::discarded, false}};
  for (const auto& c : statuses) {
    auto doc = nlohmann::json::parse(kDevice);
    // Null is itself a status to test here, so a missing member needs another marker, and the
    // discarded type of nlohmann::json serves as one.
    if (c.status.is_discarded())
      doc.erase("last_status");
    else
      doc["last_status"] = c.status;
    EXPECT_EQ(decoded<TrustedDevice>(doc.dump()).identityChanged(), c.changed) << doc["last_status"];
  }
  const TrustedDevice d = decoded<TrustedDevice>(kDevice);
  EXPECT_EQ(d.id(), d.deviceId);
}

// Each pair differs in a single member, so an equality that skipped that member would fail its
// line.
TEST(DevicesTest, EqualityCoversEveryMember) {
  const TrustedDevice d = decoded<TrustedDevice>(kDevice);
  TrustedDevice absent = d;
  absent.userAddresses.reset();
  EXPECT_NE(d, absent);  // absent and empty are different
  TrustedDevice offline = d;
  // The base says connected_now is true, so false is a real change.
  offline.connectedNow = false;
  EXPECT_NE(d, offline);
  TrustedDevice seen = d;
  seen.mismatch = SeenIdentity{};
  TrustedDevice seenElsewhere = seen;
  // Equality has to reach inside the nested record, and a knownDevice that was not set must differ
  // from one set to false.
  seenElsewhere.mismatch->knownDevice = false;
  EXPECT_NE(seen, seenElsewhere);
}

// Only the fingerprint is required. Comparing against a default record with that one member set
// proves that the rest keep their defaults, while a known_device that is present must still be a
// boolean.
TEST(DevicesTest, SeenIdentityWithFingerprintOnly) {
  const auto s = decoded<SeenIdentity>(R"({"fingerprint":"CCCC"})");
  SeenIdentity expected;
  expected.fingerprint = "CCCC";
  EXPECT_EQ(s, expected);
  EXPECT_FALSE(decodeText<SeenIdentity>(R"({"fingerprint":"C","known_device":"yes"})").ok());
}

// The first argument becomes the id and the second the peer name. The texts a guest does not have
// are empty rather than absent, so they appear in the written form, as does the empty address
// list; the optional members are left out.
TEST(DevicesTest, GuestStandIn) {
  const TrustedDevice g = TrustedDevice::guest("session-1", "Visitor");
  EXPECT_EQ(g.id(), "session-1");
  EXPECT_EQ(g.name(), "Visitor");
  EXPECT_EQ(g.os, "");
  EXPECT_EQ(g.fingerprint, "");
  EXPECT_TRUE(g.requireApproval);
  EXPECT_TRUE(g.addresses.empty());
  EXPECT_FALSE(g.identityChanged());
  EXPECT_EQ(g.localName, std::nullopt);
  EXPECT_EQ(g.pendingTransfers, std::nullopt);
  // The record's own form: member names in table order, absent members left out.
  EXPECT_EQ(
      writeRecord(g).value(),
      R"({"deviceId":"session-1","peerName":"Visitor","os":"","fingerprint":"","requireApproval":true,"addresses":[]})");
}

// trusted_device_id may be null or missing, whereas name and addresses are required. The protocol
// member accepts text as well as a number, so an unexpected form of it does not drop the device.
TEST(DevicesTest, NearbyDevice) {
  constexpr const char* nearby =
      R"({"short_id":"abcdefgh","name":"den","addresses":["192.168.1.9:47470"],"protocol":1,"trusted_device_id":null})";
  const auto n = decoded<NearbyDevice>(nearby);
  EXPECT_EQ(n.id(), "abcdefgh");
  EXPECT_EQ(n.trustedDeviceId, std::nullopt);
  expectVariations<NearbyDevice>(nearby, {
                                             {"/trusted_device_id", kRemoved, true},
                                             {"/trusted_device_id", "b", true},
                                             {"/protocol", "two", true},
                                             {"/addresses", kRemoved, false},
                                             {"/name", nullptr, false},
                                         });
}

// isRunning() holds for "looking" and "connecting" and not for "connected". The comparison is
// case-sensitive, so "Looking" does not count as running.
TEST(DevicesTest, ConnectionsAndConnectUpdates) {
  EXPECT_EQ(decoded<DeviceConnection>(R"({"device_id":"b","path":"hole_punched"})").path, "hole_punched");
  EXPECT_EQ(decoded<DeviceConnection>(R"({"device_id":"b","path":null})").path, std::nullopt);

  const auto looking =
      decoded<ConnectUpdate>(R"({"device_id":"b","state":"looking","path":null,"error":null,"expires_at":1700000030})");
  EXPECT_TRUE(looking.isRunning());
  EXPECT_EQ(looking.expiresAt, 1700000030.0);
  EXPECT_TRUE(decoded<ConnectUpdate>(R"({"device_id":"b","state":"connecting"})").isRunning());
  const auto connected = decoded<ConnectUpdate>(R"({"device_id":"b","state":"connected","path":"lan"})");
  EXPECT_FALSE(connected.isRunning());
  EXPECT_FALSE(decoded<ConnectUpdate>(R"({"device_id":"b","state":"Looking"})").isRunning());
  const auto failed = decoded<ConnectUpdate>(
      R"({"device_id":"b","state":"failed","error":{"code":"unreachable","message":"no answer"}})");
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_EQ(failed.error->code, "unreachable");
  // An error that is present must be complete: without its message the nested record fails, and
  // the whole update with it.
  EXPECT_FALSE(decodeText<ConnectUpdate>(R"({"device_id":"b","state":"failed","error":{"code":"x"}})").ok());
}

}  // namespace
}  // namespace marn::kit::protocol

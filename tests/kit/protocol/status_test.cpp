/*
 * Checks the decoding of what the daemon reports about itself: its status, its current activity,
 * the ready line that wraps a status, its cryptography details and its errors. It also checks the
 * small pieces of logic on top, such as looksForNearby(), Activity::idle() and the texts of
 * MarnFeature. The documents kStatus and kActivity are the valid starting points, and
 * expectVariations changes one place per row and states whether decoding should still succeed.
 * kStatus is shared by several tests, so an edit to it also affects the nearby and ready line
 * checks.
 */
#include "app/kit/protocol/status.h"

#include <gtest/gtest.h>

#include "app/kit/protocol/marn_error.h"
#include "tests/kit/protocol/decode_cases.h"

namespace marn::kit::protocol {
namespace {

using namespace cases;

// This must stay a single complete JSON object: one test parses it on its own, and another splices
// the text unchanged into a larger document.
constexpr const char* kStatus = R"({
  "core_version": "0.1.0", "protocol_version": 1,
  "device_id": "abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrst",
  "fingerprint": "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567", "short_id": "abcdefgh",
  "device_name": "desk", "os": "linux", "key_store": "secret_service", "listen_port": 47470,
  "listen_addresses": ["192.168.1.20:47470", "[fe80::1%2]:47470"], "lan_visible": true, "lan_browse": true,
  "discovery_active": true, "discovery_announcing": true, "discovery_browsing": false,
  "discovery_error": null, "pairing_open_secs": null
})";

TEST(StatusTest, ReadingTable) {
  const Status s = decoded<Status>(kStatus);
  EXPECT_EQ(s.coreVersion, "0.1.0");
  EXPECT_EQ(s.keyStore, "secret_service");
  EXPECT_EQ(s.os, "linux");
  EXPECT_EQ(s.listenPort, 47470);
  EXPECT_EQ(s.listenAddresses.size(), 2u);
  EXPECT_EQ(s.discoveryError, std::nullopt);
  EXPECT_EQ(s.pairingOpenSecs, std::nullopt);
  EXPECT_EQ(s.discoveryBrowsing, false);

  // Types are strict but whole numbers are not tied to a spelling: 47470.0 passes as a port,
  // 47470.5 and "47470" do not. The address list may be empty but not missing, and a single
  // element of the wrong type fails the whole status. "protocol_version" accepts any text because
  // decoding does not depend on it.
  expectVariations<Status>(kStatus, {
                                        {"/core_version", kRemoved, false},
                                        {"/core_version", nullptr, false},
                                        {"/core_version", 1, false},
                                        {"/listen_port", 47470.0, true},
                                        {"/listen_port", 47470.5, false},
                                        {"/listen_port", "47470", false},
                                        {"/listen_addresses", nlohmann::json::array(), true},
                                        {"/listen_addresses", nlohmann::json::array({1}), false},
                                        {"/listen_addresses", kRemoved, false},
                                        {"/lan_visible", 1, false},
                                        {"/discovery_error", kRemoved, true},
                                        {"/discovery_error", "mdns is down", true},
                                        {"/discovery_error", false, false},
                                        {"/pairing_open_secs", 59, true},
                                        {"/pairing_open_secs", 59.5, false},
                                        {"/lan_browse", kRemoved, true},
                                        {"/lan_browse", "yes", false},
                                        {"/protocol_version", "ignored", true},
                                    });
}

TEST(StatusTest, LooksForNearbyFollowsLanBrowseElseLanVisible) {
  // An explicit lan_browse wins over lan_visible: false with a visible device gives false, true
  // with an invisible one gives true. If the key is missing or null, the answer is lan_visible
  // itself.
  const struct {
    const char* browse;  // nullptr: the key is missing
    bool visible;
    bool looks;
  } cases[] = {
      {nullptr, true, true},  {nullptr, false, false}, {"null", true, true},
      {"false", true, false}, {"true", false, true},
  };
  for (const auto& c : cases) {
    auto doc = nlohmann::json::parse(kStatus);
    // kStatus contains "lan_browse":true, so the key has to go first, or the rows for a missing
    // key would test true instead.
    doc.erase("lan_browse");
    // The row's text is parsed as JSON, so "null" puts a real null into the document, distinct
    // from the nullptr that leaves the key out.
    if (c.browse) doc["lan_browse"] = nlohmann::json::parse(c.browse);
    doc["lan_visible"] = c.visible;
    // The rows have no names, so the document is printed on failure to show which combination went
    // wrong.
    EXPECT_EQ(decoded<Status>(doc.dump()).looksForNearby(), c.looks) << doc.dump();
  }
}

constexpr const char* kActivity = R"({
  "state": "transferring", "sending": 1, "receiving": 0, "offers_waiting": 0, "pairings_waiting": 0,
  "queued": 2, "needs_attention": 0, "active_sending": 1, "active_receiving": 0, "keep_awake": true,
  "guest_sessions": 0
})";

TEST(StatusTest, ActivityReadingTable) {
  // The counts have no lower bound when read: -1 is accepted for "queued", so code using them
  // cannot rely on decoding to exclude negatives. "active_sending" may be missing and "keep_awake"
  // may be null, but the number 1 does not pass as a boolean. "guest_sessions" is not interpreted.
  expectVariations<Activity>(kActivity, {
                                            {"/state", "stalled", true},
                                            {"/state", kRemoved, false},
                                            {"/queued", nullptr, false},
                                            {"/queued", -1, true},
                                            {"/active_sending", kRemoved, true},
                                            {"/keep_awake", nullptr, true},
                                            {"/keep_awake", 1, false},
                                            {"/guest_sessions", "n/a", true},
                                        });
  // The state and six counts are enough for a valid activity, and an unknown state such as
  // "stalled" is kept word for word.
  EXPECT_EQ(decoded<Activity>(R"({"state":"stalled","sending":0,"receiving":0,"offers_waiting":0,
                                  "pairings_waiting":0,"queued":0,"needs_attention":0})")
                .state,
            "stalled");

  const Activity idle = Activity::idle();
  EXPECT_EQ(idle.state, "idle");
  EXPECT_EQ(
      idle.sending + idle.receiving + idle.offersWaiting + idle.pairingsWaiting + idle.queued + idle.needsAttention, 0);
  // An idle activity leaves keep-awake unset, which is not the same as a reported false.
  EXPECT_EQ(idle.keepAwake, std::nullopt);
  Activity quiet = decoded<Activity>(kActivity);
  EXPECT_NE(quiet, idle);
}

TEST(StatusTest, ReadyLineReadingTable) {
  // kStatus is inserted as raw JSON after the "status" key and the last brace closes the outer
  // object. The first literal is made a std::string because two character pointers cannot be
  // joined with +.
  const std::string ready = std::string(R"({"t":"ready","protocol":1,"core_version":"0.1.0",
      "identity_created":false,"identity_reset":false,"status":)") +
                            kStatus + "}";
  const DaemonReady r = decoded<DaemonReady>(ready);
  EXPECT_EQ(r.protocol, 1);
  EXPECT_EQ(r.identityReset, false);
  // A status inside the ready line must decode to the same value as the same text read alone.
  EXPECT_EQ(r.status, decoded<Status>(kStatus));

  // "identity_reset" may be missing while "identity_created" may not, and the protocol must be a
  // number, not the text "1". The line still decodes with "t" set to 7, so a successful decode
  // does not by itself tell that the input was a ready line.
  expectVariations<DaemonReady>(ready, {
                                           {"/identity_reset", kRemoved, true},
                                           {"/identity_created", kRemoved, false},
                                           {"/protocol", "1", false},
                                           {"/status/fingerprint", kRemoved, false},  // a nested failure fails the line
                                           {"/status", nullptr, false},
                                           {"/t", 7, true},
                                       });
}

TEST(StatusTest, CryptoInfoHasOnlyOptionalMembers) {
  const auto info = decoded<CryptoInfo>("{}");
  // An empty object succeeds and equals the default value, so a successful decode does not mean
  // that any detail is known.
  EXPECT_EQ(info, CryptoInfo{});
  const auto full = decoded<CryptoInfo>(R"({"tls":"TLS 1.3 only, inside QUIC version 1","identity_keys":"Ed25519",
      "cipher_suites":["TLS_AES_128_GCM_SHA256"],"key_exchange_groups":["x25519"],"hash":"BLAKE3"})");
  EXPECT_EQ(full.cipherSuites, std::vector<std::string>{"TLS_AES_128_GCM_SHA256"});
  // Optional does not mean unchecked: a list given as plain text is refused, not read as a missing
  // or one-element list.
  EXPECT_FALSE(decodeText<CryptoInfo>(R"({"cipher_suites":"x"})").ok());
}

TEST(StatusTest, MarnFeatureTexts) {
  // The lookup is exact: the snake_case spelling and a capitalised word below find no feature and
  // yield nullopt instead of a fallback.
  EXPECT_EQ(fromRawValue<MarnFeature>("historyStore"), MarnFeature::historyStore);
  EXPECT_EQ(fromRawValue<MarnFeature>("history_store"), std::nullopt);
  EXPECT_EQ(fromRawValue<MarnFeature>("Text"), std::nullopt);
  const auto all = allCases<MarnFeature>();
  // ASSERT stops the test on a wrong count, so that index 4 below cannot run past the end. Adding
  // a feature means raising this number.
  ASSERT_EQ(all.size(), 5u);
  for (const auto f : all) EXPECT_EQ(fromRawValue<MarnFeature>(rawValue(f)), f);
  // These two checks pin the order of allCases() as well as the texts, so inserting a feature
  // before either of them shifts the index and fails here.
  EXPECT_EQ(rawValue(all[1]), "receivePolicy");
  EXPECT_EQ(rawValue(all[4]), "portMapping");
}

TEST(StatusTest, MarnErrorReadingAndEquality) {
  const auto e = decoded<MarnError>(R"({"code":"declined","message":"the other device declined"})");
  EXPECT_EQ(e.path, std::nullopt);
  auto withPath = e;
  withPath.path = "/home/ada/notes.txt";
  // The path takes part in equality, so the same code and message with and without a path are
  // different errors.
  EXPECT_NE(e, withPath);
  // Codes are kept as text and unlisted ones pass through unchanged, so code that branches on them
  // needs a default case. The message is required, and a path may be missing but must be text if
  // present.
  EXPECT_EQ(decoded<MarnError>(R"({"code":"a_code_we_do_not_list","message":"m"})").code, "a_code_we_do_not_list");
  EXPECT_FALSE(decodeText<MarnError>(R"({"code":"x"})").ok());
  EXPECT_FALSE(decodeText<MarnError>(R"({"code":"x","message":"m","path":3})").ok());

  EXPECT_EQ(MarnError::coreStopped, "core_stopped");
  // The locally built error has a fixed code and message and no path; both texts are compared
  // exactly, so rewording the message requires a change here too.
  const MarnError n = MarnError::notSupported();
  EXPECT_EQ(n.code, "not_supported");
  EXPECT_EQ(n.message, "this core does not have the feature yet");
  EXPECT_EQ(n.path, std::nullopt);
}

}  // namespace
}  // namespace marn::kit::protocol

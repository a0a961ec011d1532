/*
 * Checks how the diagnostics report and the port mapping status are read from JSON, and how a port
 * is taken out of an external address. Two full samples, kReport and kMapping, serve as the bases
 * for reading tables that change one member at a time. Smaller texts cover the least a report must
 * contain, the order of its reasons and the special treatment of "kind". The port test needs no
 * JSON: it sets the address on a status directly.
 */
#include "app/kit/protocol/diagnostics.h"

#include <gtest/gtest.h>

#include "tests/kit/protocol/decode_cases.h"

namespace marn::kit::protocol {
namespace {

using namespace cases;

// The reading table points into this text by index, such as
// /devices/0/last_attempt/addresses/0/address, so the first element of each of those lists has to
// stay in place when the sample is edited.
constexpr const char* kReport = R"({
  "generated_at": 1700000000.5,
  "listening": {"bound": true, "address": "0.0.0.0:47470", "port": 47470, "all_interfaces": true,
                "configured_port": 47470, "transport": "quic"},
  "interfaces": [{"name": "eth0", "loopback": false, "vpn_like": false, "virtual_like": false,
                  "default_route": true,
                  "addresses": [{"address": "192.168.1.20", "family": "ipv4", "kind": "private"}]}],
  "routes": [{"anything": 1}],
  "mdns": {"visible": true, "browse": true, "announcing": true, "browsing": true, "error": null, "nearby": 1},
  "reflector": {"state": "answered", "public_address": "198.51.100.7:47470", "error": null},
  "incoming": {"attempts": 3, "authenticated": 2, "trusted": 2, "refused": 1, "last_at": 1699999990},
  "devices": [{"device_id": "b", "name": "laptop", "reachability": "local_direct", "connected_now": false,
               "last_status": "connected", "last_connected_at": 1699999000, "path": "lan",
               "addresses": ["192.168.1.30:47470"], "mismatch": null, "reasons": ["not_connected"],
               "last_attempt": {"at": 1699999500, "purpose": "check", "path": null,
                                "error": {"code": "unreachable", "message": "no answer"},
                                "addresses": [{"address": "192.168.1.30:47470", "kind": "lan",
                                               "result": "no_answer", "seen_fingerprint": null,
                                               "message": "timed out"}]}}],
  "reasons": [{"code": "no_port_mapping", "severity": "info", "subject": null}],
  "pairing_service": {"anything": true}, "port_mapping": null
})";

// Checks selected values deep in the report, then which parts can go missing or change type
// without losing the whole.
TEST(DiagnosticsTest, ReadingTable) {
  const Diagnostics d = decoded<Diagnostics>(kReport);
  // The lists are optional, so their presence is asserted before they are dereferenced; a plain
  // expectation would let the test run on into an empty optional.
  ASSERT_TRUE(d.interfaces && d.interfaces->size() == 1);
  EXPECT_EQ((*d.interfaces)[0].addresses[0].kind, "private");  // "kind" under "addresses" keeps its name
  ASSERT_TRUE(d.devices && d.devices->size() == 1);
  const auto& report = (*d.devices)[0];
  EXPECT_EQ(report.id(), "b");
  ASSERT_TRUE(report.lastAttempt && report.lastAttempt->addresses);
  EXPECT_EQ((*report.lastAttempt->addresses)[0].kind, "lan");
  EXPECT_EQ(report.lastAttempt->error->code, "unreachable");
  EXPECT_EQ(d.reflector->publicAddress, "198.51.100.7:47470");

  // Only listening with its port and the top-level reasons are shown to be required at the top;
  // interfaces, devices and mdns may be null. The same name can follow different rules: addresses
  // is required in an interface but optional in a last attempt. The routes and a device's mismatch
  // accept JSON of another shape, while a reason inside a device must be text.
  expectVariations<Diagnostics>(kReport, {
                                             {"/listening", kRemoved, false},
                                             {"/listening/port", kRemoved, false},
                                             {"/listening/port", 47470.5, false},
                                             {"/reasons", kRemoved, false},
                                             {"/generated_at", 1700000000.25, true},
                                             {"/interfaces", nullptr, true},
                                             {"/devices", nullptr, true},
                                             {"/mdns", nullptr, true},
                                             {"/interfaces/0/addresses", kRemoved, false},
                                             {"/interfaces/0/vpn_like", kRemoved, true},
                                             {"/devices/0/reasons", nullptr, true},
                                             {"/devices/0/reasons", nlohmann::json::array({1}), false},
                                             {"/devices/0/last_attempt/addresses", kRemoved, true},
                                             {"/devices/0/last_attempt/addresses/0/address", kRemoved, false},
                                             {"/devices/0/mismatch", nlohmann::json::array({1, "x"}), true},
                                             {"/routes", "anything", true},
                                             {"/reflector/state", kRemoved, false},
                                             {"/mdns/nearby", 0.5, false},
                                         });
}

// The expected record is a default one with just the port set, so the equality shows that each
// member missing from the text keeps its default and that an empty list of reasons equals the
// default too.
TEST(DiagnosticsTest, MinimalReportAndOrder) {
  const auto d = decoded<Diagnostics>(R"({"listening":{"port":47470},"reasons":[]})");
  Diagnostics expected;
  expected.listening.port = 47470;
  EXPECT_EQ(d, expected);

  // Both reports hold the same two reasons, so only their order can make them unequal.
  const auto ab = decoded<Diagnostics>(R"({"listening":{"port":1},"reasons":[{"code":"a"},{"code":"b"}]})");
  const auto ba = decoded<Diagnostics>(R"({"listening":{"port":1},"reasons":[{"code":"b"},{"code":"a"}]})");
  EXPECT_NE(ab, ba);
}

// Decoded alone, the path to the member is just "kind", which the key rule renames to "payload".
// Inside kReport the same object keeps its "kind".
TEST(DiagnosticsTest, KindOutsideAddressesIsPayload) {
  // An address read on its own is not under "addresses": its "kind" would be a payload,
  // which the record does not have.
  EXPECT_EQ(decoded<Diagnostics::Address>(R"({"address":"10.0.0.1","kind":"private"})").kind, std::nullopt);
}

constexpr const char* kMapping = R"({"state":"mapped","enabled":true,"protocol":"pcp","gateway":"192.168.1.1",
    "external_address":"198.51.100.7:47470","internal_port":47470,"lifetime_secs":7200,
    "lifetime_remaining_secs":7100,"expires_at":1700007200,"port_differs":false,"changed":false,"last_error":null})";

// An unknown state and a textual expires_at still decode, but internal_port must be whole. A
// last_error must be an object, and members it does not know, here "path", are ignored.
TEST(DiagnosticsTest, PortMappingReadingTable) {
  EXPECT_EQ(decoded<PortMappingStatus>(kMapping).lifetimeRemainingSecs, 7100);
  expectVariations<PortMappingStatus>(
      kMapping, {
                    {"/state", kRemoved, false},
                    {"/state", "pondering", true},
                    {"/expires_at", "never", true},
                    {"/internal_port", 1.5, false},
                    {"/last_error", nlohmann::json::object({{"code", "x"}, {"message", "m"}, {"path", "/p"}}), true},
                    {"/last_error", "x", false},
                });
}

// externalPort() gives the port as normalized text: "0443" and "+443" both become "443". The value
// must lie between 1 and 65535, so 0, 65536 and a number too long for an integer type all give
// nothing. Spaces, a minus sign, a lone plus and stray letters are refused as well. The colons
// inside a bracketed IPv6 address are not mistaken for the one before the port.
TEST(DiagnosticsTest, ExternalPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"198.51.100.7:443", "443"},     {"[2001:db8::1]:443", "443"},
      {"198.51.100.7:0443", "443"},    {"198.51.100.7:+443", "443"},
      {"198.51.100.7:65535", "65535"}, {"198.51.100.7:0", nullptr},
      {"198.51.100.7:", nullptr},      {"198.51.100.7", nullptr},
      {"198.51.100.7:65536", nullptr}, {"198.51.100.7:99999999999999999999", nullptr},
      {"198.51.100.7:-443", nullptr},  {"198.51.100.7:+", nullptr},
      {"198.51.100.7: 443", nullptr},  {"198.51.100.7:443 ", nullptr},
      {"198.51.100.7:4a3", nullptr},
  };
  for (const auto& [address, port] : cases) {
    PortMappingStatus s;
    s.externalAddress = address;
    // A null port in the table means that no port is expected.
    EXPECT_EQ(s.externalPort(), port ? std::optional<std::string>(port) : std::nullopt) << address;
  }
  // A status without an external address has no port either.
  EXPECT_EQ(PortMappingStatus{}.externalPort(), std::nullopt);
}

}  // namespace
}  // namespace marn::kit::protocol

/*
 * Pins the text written for the application's events. goldens() pairs one Event of each kind with
 * the exact line event_line must return, and two tests walk that table: one compares whole lines
 * and counts the kinds, the other checks only the frame around the data. The sample builders feed
 * the table with fixed ids and times, so the expected text can be a constant. The EventSerialize
 * tests stop one step earlier, at the JSON value, to look at optional members and address forms.
 * Another test feeds in bytes that are not UTF-8 and looks for their replacements in the line.
 */
#include "daemon/core/records/events.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/core/records/record_samples.h"

namespace marn::records {
namespace {

// Both are copies of inline constants from record_samples.h. Those are defined earlier in this
// translation unit, so they are initialized before the copies read them.
const std::string A = test::kZeroIdText;
const std::string T = test::kSampleTransferJson;
const std::string kSession = "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f";

// The scope shows in the written address only when it is not zero: 4 gives "[fe80::1%4]:47470", 0
// gives "[fe80::1]:47470".
AddrPort link_local(std::uint32_t scope) {
  return AddrPort::v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 47470, scope);
}
AddrPort test_net() { return AddrPort::v4({192, 0, 2, 7}, 47470); }

// Members not set here keep their defaults, and the golden line pins those too, such as
// "core_version":"0.1.0" and "protocol_version":1. With pairing_open_secs unset, the line has no
// such member at all, not a null.
Status sample_status() {
  Status s;
  s.device_id = test::zero_id();
  s.fingerprint = "F";
  s.short_id = "aaaaaaaa";
  s.device_name = "W";
  s.os = "linux";
  s.key_store = "file";
  s.listen_port = 47470;
  return s;
}

// The golden line also pins what is left unset here: require_approval is true by default,
// approval_explicit is false, and the empty optionals are written as null.
identity::TrustedDevice sample_device() {
  identity::TrustedDevice d;
  d.device_id = test::zero_id();
  d.peer_name = "Laptop";
  d.os = "linux";
  d.fingerprint = "F";
  d.paired_at = 1700000000;
  d.addresses = {test_net()};
  return d;
}

GuestInfo sample_guest() {
  GuestInfo g;
  g.session_id = kSession;
  g.device_id = test::zero_id();
  g.fingerprint = "F";
  g.name = "Guest";
  g.os = "linux";
  g.created_at = 1700000000;
  g.expires_at = 1700003600;
  return g;
}

// An attempt whose first address connected, so the second was not tried. The path equals the kind
// of the address that connected, and the golden line keeps the addresses in this order.
LastAttempt sample_attempt() {
  LastAttempt a;
  a.at = 1700000000;
  a.purpose = AttemptPurpose::check;
  a.path = PathKind::lan;
  a.addresses = {{link_local(4), PathKind::lan, AttemptResult::connected, std::nullopt, std::nullopt},
                 {test_net(), PathKind::ipv4_direct, AttemptResult::not_tried, std::nullopt, std::nullopt}};
  return a;
}

// The figures agree with each other: 1700001800 is 1800 seconds after 1700000000, and port_differs
// is true because the external port is 47471 and the internal one 47470. The remaining 1700
// seconds are given as a fixed number, so the line does not depend on the clock.
PortMappingStatus sample_mapping() {
  PortMappingStatus p;
  p.state = PortMappingState::mapped;
  p.enabled = true;
  p.protocol = PortMapProtocol::pcp;
  p.gateway = std::array<std::uint8_t, 4>{192, 168, 1, 1};
  p.external_address = AddrPort::v4({203, 0, 113, 9}, 47471);
  p.internal_port = 47470;
  p.lifetime_secs = 1800;
  p.expires_at = 1700001800;
  p.lifetime_remaining_secs = 1700;
  p.port_differs = true;
  return p;
}

// The counts are set by hand and must follow the text: "see " is 4 characters and the address 19,
// which makes 23 on 1 line.
TextContent sample_text() {
  TextContent t;
  t.transfer = test::sample_transfer();
  t.text = "see https://example.org";
  t.characters = 23;
  t.lines = 1;
  t.content = "text";
  t.urls = {"https://example.org"};
  t.auto_accepted = true;
  return t;
}

struct Golden {
  Event event;
  std::string line;
};

// The expected lines have no spaces, and their keys are in byte order at every depth, which is why
// "data" comes before "event" and "t". Where an id or a whole transfer occurs, the raw string is
// closed and A or T joined in; neighbouring literals merge before the + applies. A new event kind
// needs a row here, or the count in EveryKindWritesItsExactLine no longer matches. Two kinds have
// two rows: nearby_changed without and with a device, history_changed with totals 3 and 0.
std::vector<Golden> goldens() {
  return {
      {sample_status(),
       R"({"data":{"core_version":"0.1.0","device_id":")" + A +
           R"(","device_name":"W","discovery_active":false,"discovery_announcing":false,)"
           R"("discovery_browsing":false,"discovery_error":null,"fingerprint":"F","key_store":"file",)"
           R"("lan_browse":false,"lan_visible":false,"listen_addresses":[],"listen_port":47470,"os":"linux",)"
           R"("protocol_version":1,"short_id":"aaaaaaaa"},"event":"status_changed","t":"evt"})"},
      {NearbyChanged{},  //
       R"({"data":{"devices":[]},"event":"nearby_changed","t":"evt"})"},
      {NearbyChanged{{{"abcd2345", "Kitchen", {test_net()}, 1, test::zero_id()}}},
       R"({"data":{"devices":[{"addresses":["192.0.2.7:47470"],"name":"Kitchen","protocol":1,)"
       R"("short_id":"abcd2345","trusted_device_id":")" +
           A + R"("}]},"event":"nearby_changed","t":"evt"})"},
      {DevicesChanged{{sample_device()}},
       R"({"data":{"devices":[{"addresses":["192.0.2.7:47470"],"approval_explicit":false,"device_id":")" + A +
           R"(","fingerprint":"F","last_connected_at":null,"last_status":null,"local_name":null,"mismatch":null,)"
           R"("os":"linux","paired_at":1700000000,"peer_name":"Laptop","receive_dir":null,"require_approval":true,)"
           R"("user_addresses":[]}]},"event":"devices_changed","t":"evt"})"},
      {PairingUpdate{"p1", PairingState::awaiting_pairing_approval, PairingRole::inviter, identity::EntryPath::lan},
       R"({"data":{"entry":"lan","pairing_id":"p1","role":"inviter","state":"awaiting_pairing_approval"},)"
       R"("event":"pairing_updated","t":"evt"})"},
      {PairingRequest{"p1", test::zero_id(), "F", "Laptop", "linux", identity::EntryPath::invitation, 120,
                      link_local(4), PathKind::lan, false},
       R"({"data":{"approval_window_secs":120,"device_id":")" + A +
           R"(","entry":"invitation","fingerprint":"F","guest":false,"pairing_id":"p1","path":"lan",)"
           R"("peer_name":"Laptop","peer_os":"linux","remote_address":"[fe80::1%4]:47470"},)"
           R"("event":"pairing_request","t":"evt"})"},
      {PairingPeer{"p2", PairingRole::joiner, identity::EntryPath::code, test::zero_id(), "F", "Laptop", "linux",
                   std::nullopt, std::nullopt, true},
       R"({"data":{"device_id":")" + A +
           R"(","entry":"code","fingerprint":"F","guest":true,"pairing_id":"p2","path":null,"peer_name":"Laptop",)"
           R"("peer_os":"linux","remote_address":null,"role":"joiner"},"event":"pairing_peer","t":"evt"})"},
      {PairingVerify{"p1", test::zero_id(), "F", "Laptop", "linux", "123456", "123 456", 60, false},
       R"({"data":{"code":"123456","code_display":"123 456","confirm_window_secs":60,"device_id":")" + A +
           R"(","fingerprint":"F","guest":false,"pairing_id":"p1","peer_name":"Laptop","peer_os":"linux"},)"
           R"("event":"pairing_verify","t":"evt"})"},
      {PairingFinished{"p1", false, std::nullopt,
                       MarnError::make(ErrorCode::pairing_rejected, "the other device refused the pairing"),
                       std::nullopt, std::nullopt},
       R"({"data":{"device":null,"error":{"code":"pairing_rejected","message":"the other device refused the pairing"},)"
       R"("guest_session":null,"ok":false,"pairing_id":"p1","replaced_device_id":null},)"
       R"("event":"pairing_finished","t":"evt"})"},
      {PairingCode{"p3", "17-ABCDEFGHJ", "https://example.invalid/p#17-ABCDEFGHJ", 300},
       R"({"data":{"code":"17-ABCDEFGHJ","link":"https://example.invalid/p#17-ABCDEFGHJ","pairing_id":"p3",)"
       R"("seconds":300},"event":"pairing_code","t":"evt"})"},
      {ConnectUpdate{test::zero_id(), ConnectState::looking, std::nullopt, std::nullopt, std::nullopt},
       R"({"data":{"device_id":")" + A +
           R"(","error":null,"expires_at":null,"path":null,"state":"looking"},"event":"connect_updated","t":"evt"})"},
      {DeviceCheck{test::zero_id(), true, Reachability::local_direct, PathKind::lan, link_local(4), std::nullopt,
                   sample_attempt()},
       R"({"data":{"address":"[fe80::1%4]:47470","attempt":{"addresses":[{"address":"[fe80::1%4]:47470",)"
       R"("kind":"lan","message":null,"result":"connected","seen_fingerprint":null},)"
       R"({"address":"192.0.2.7:47470","kind":"ipv4_direct","message":null,"result":"not_tried",)"
       R"("seen_fingerprint":null}],"at":1700000000,"error":null,"path":"lan","purpose":"check"},)"
       R"("device_id":")" +
           A +
           R"(","error":null,"ok":true,"path":"lan","reachability":"local_direct"},)"
           R"("event":"device_checked","t":"evt"})"},
      {sample_mapping(),
       R"({"data":{"changed":false,"enabled":true,"expires_at":1700001800,"external_address":"203.0.113.9:47471",)"
       R"("gateway":"192.168.1.1","internal_port":47470,"last_error":null,"lifetime_remaining_secs":1700,)"
       R"("lifetime_secs":1800,"port_differs":true,"protocol":"pcp","state":"mapped"},)"
       R"("event":"port_mapping_changed","t":"evt"})"},
      {DiagnosticsUpdated{JsonPayload(json::Value{{"generated_at", 1700000000}, {"reasons", json::Value::array()}})},
       R"({"data":{"generated_at":1700000000,"reasons":[]},"event":"diagnostics_updated","t":"evt"})"},
      {Offer{test::sample_transfer(), {"a.txt", "photos"}, false},
       R"({"data":{"auto_accepted":false,"top_level":["a.txt","photos"],"transfer":)" + T +
           R"(},"event":"offer_received","t":"evt"})"},
      {sample_text(), R"({"data":{"auto_accepted":true,"characters":23,"content":"text","lines":1,"sender_hint":null,)"
                      R"("text":"see https://example.org","transfer":)" +
                          T + R"(,"urls":["https://example.org"]},"event":"text_received","t":"evt"})"},
      {GuestUpdated{sample_guest()},
       R"({"data":{"session":{"created_at":1700000000,"device_id":")" + A +
           R"(","expires_at":1700003600,"fingerprint":"F","name":"Guest","os":"linux","path":null,)"
           R"("restored":false,"resume_until":null,"role":"host","session_id":")" +
           kSession + R"(","state":"connecting","transfers":[]}},"event":"guest_updated","t":"evt"})"},
      {GuestEnded{kSession, EndReason::resume_window_over, std::nullopt},
       R"({"data":{"error":null,"reason":"resume_window_over","session_id":")" + kSession +
           R"("},"event":"guest_ended","t":"evt"})"},
      {HistoryChanged{3},  //
       R"({"data":{"total":3},"event":"history_changed","t":"evt"})"},
      {HistoryChanged{0},  //
       R"({"data":{"total":0},"event":"history_changed","t":"evt"})"},
      {Activity{},
       R"({"data":{"active_receiving":0,"active_sending":0,"guest_sessions":0,"keep_awake":false,)"
       R"("needs_attention":0,"offers_waiting":0,"pairings_waiting":0,"queued":0,"receiving":0,"sending":0,)"
       R"("state":"idle"},"event":"activity_changed","t":"evt"})"},
      {TransferUpdated{test::sample_transfer()},  //
       R"({"data":{"transfer":)" + T + R"(},"event":"transfer_updated","t":"evt"})"},
      {QueueChanged{},  //
       R"({"data":{"jobs":[]},"event":"queue_changed","t":"evt"})"},
  };
}

TEST(EventLines, EveryKindWritesItsExactLine) {
  // A set, because several rows may share a kind: the 23 rows come down to 21 kinds. Its size
  // equals that of kEventNames only when no kind lacks a row.
  std::set<std::size_t> kinds;
  for (const auto& g : goldens()) {
    kinds.insert(g.event.kind());
    auto line = event_line(g.event);
    // This must stop the test, since the next check dereferences the line. A mere difference in
    // text lets the loop go on, so one run shows every row that differs.
    ASSERT_TRUE(line.ok()) << g.event.name() << ": " << line.error().message;
    EXPECT_EQ(*line, g.line) << g.event.name();
  }
  EXPECT_EQ(kinds.size(), kEventNames.size());
}

// The rows of goldens() stand in this same order. Counting their distinct kinds from 0 gives
// port_mapping_changed 11 and history_changed 17, so a kind inserted ahead of these moves them and
// fails the test.
TEST(EventLines, KindsInTheirFixedOrder) {
  EXPECT_EQ(kEventNames.front(), "status_changed");
  EXPECT_EQ(kEventNames[11], "port_mapping_changed");
  EXPECT_EQ(kEventNames.back(), "queue_changed");
  EXPECT_EQ(Event(HistoryChanged{}).kind(), 17u);
  EXPECT_EQ(Event(Activity{}).name(), "activity_changed");
  EXPECT_EQ(Event(sample_text()).name(), "text_received");
}

// The value has no "t" member; that one appears only in the text made by event_line.
TEST(EventSerialize, HoldsOnlyEventAndData) {
  auto v = Event(HistoryChanged{3}).serialize();
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(test::sorted(*v), R"({"data":{"total":3},"event":"history_changed"})");
}

TEST(EventSerialize, SuccessfulPairingCarriesDeviceReplacedIdAndGuestSession) {
  // An id other than the zero id of the sample device, so the two cannot be mistaken for each
  // other in the result.
  DeviceId old_id(DeviceId::Bytes{1});
  auto v = Event(PairingFinished{"p1", true, sample_device(), std::nullopt, old_id, sample_guest()}).serialize();
  ASSERT_TRUE(v.ok());
  const auto& data = (*v)["data"];
  // The six are device, error, guest_session, ok, pairing_id and replaced_device_id. The error is
  // unset but still counts, because it is written as null and not left out.
  EXPECT_EQ(data.size(), 6u);
  EXPECT_EQ(data["ok"], true);
  EXPECT_EQ(data["device"]["peer_name"], "Laptop");
  EXPECT_TRUE(data["error"].is_null());
  EXPECT_EQ(data["replaced_device_id"], old_id.fmt());
  EXPECT_EQ(data["guest_session"]["session_id"], kSession);
}

TEST(EventSerialize, ConnectUpdateWithEverythingSet) {
  // The counterpart of the golden row, where path, error and expires_at are all null. Here the
  // error becomes an object with its code by name and its message.
  auto v = Event(ConnectUpdate{test::zero_id(), ConnectState::failed, PathKind::hole_punched,
                               MarnError::make(ErrorCode::unreachable, "the device could not be reached"), 1700000060})
               .serialize();
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(test::sorted((*v)["data"]),
            R"({"device_id":")" + A +
                R"(","error":{"code":"unreachable","message":"the device could not be reached"},)"
                R"("expires_at":1700000060,"path":"hole_punched","state":"failed"})");
}

// IPv6 addresses stand in brackets with the longest run of zeros shortened, so
// 2001:db8:0:0:0:0:0:1 becomes 2001:db8::1. An IPv4-mapped address stays IPv6 but ends in dotted
// form, and address and port zero are written like any others.
TEST(EventSerialize, SocketAddressForms) {
  const struct {
    AddrPort address;
    const char* text;
  } cases[] = {
      {link_local(4), "[fe80::1%4]:47470"},
      {link_local(0), "[fe80::1]:47470"},
      {test_net(), "192.0.2.7:47470"},
      {AddrPort::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 443), "[2001:db8::1]:443"},
      {AddrPort::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 20}, 1), "[::ffff:192.168.1.20]:1"},
      {AddrPort::v4({0, 0, 0, 0}, 0), "0.0.0.0:0"},
  };
  for (const auto& c : cases) {
    // The check is only a carrier for the address; its other optional members stay empty.
    DeviceCheck check{test::zero_id(), true,         Reachability::unknown, std::nullopt,
                      c.address,       std::nullopt, std::nullopt};
    auto v = Event(check).serialize();
    ASSERT_TRUE(v.ok());
    EXPECT_EQ((*v)["data"]["address"], c.text);
  }
}

// Linux file names need not be UTF-8. Such a name costs neither the event nor the line; the
// bad bytes show as U+FFFD.
TEST(EventLines, NonUtf8PathsStillGiveALine) {
  auto t = test::sample_transfer();
  // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes a U+FFFD of its own, written as the
  // bytes EF BF BD.
  t.destination = std::filesystem::path("/home/u/\xFF\xFE");
  auto line = event_line(TransferUpdated{t});
  ASSERT_TRUE(line.ok());
  EXPECT_NE(line->find("\"destination\":\"/home/u/\xEF\xBF\xBD\xEF\xBF\xBD\""), std::string::npos) << *line;

  QueueJob job;
  // 0x80 is a continuation byte with nothing before it, so it alone is replaced and "name"
  // survives. The escape ends at the "n", which is not a hex digit.
  job.paths = {"/ok", "/bad\x80name"};
  job.destinations = {t};
  line = event_line(QueueChanged{{job}});
  ASSERT_TRUE(line.ok());
  EXPECT_NE(line->find("\"/bad\xEF\xBF\xBDname\""), std::string::npos) << *line;

  // Records of other subsystems and messages that quote a file name are cleaned the same way.
  auto device = sample_device();
  // 0xC0 never starts a valid sequence, and 0xAF is then a stray continuation byte, so this pair
  // gives two replacements.
  device.receive_dir = std::filesystem::path("/media/\xC0\xAF");
  device.peer_name = "ok";
  line = event_line(DevicesChanged{{device}});
  ASSERT_TRUE(line.ok());
  EXPECT_NE(line->find("\"receive_dir\":\"/media/\xEF\xBF\xBD\xEF\xBF\xBD\""), std::string::npos) << *line;
  // 0xE2 0x82 is the proper start of a three-byte sequence that the colon cuts short. The two
  // bytes count as one broken sequence, unlike the pair in the path above.
  line = event_line(
      GuestEnded{kSession, EndReason::failed, MarnError::make(ErrorCode::io, "reading /x/\xE2\x82: denied")});
  ASSERT_TRUE(line.ok());
  // One replacement for the one broken sequence, as everywhere text is made valid.
  EXPECT_NE(line->find("reading /x/\xEF\xBF\xBD: denied"), std::string::npos) << *line;
}

TEST(EventLines, KeysAreDataEventT) {
  for (const auto& g : goldens()) {
    auto line = event_line(g.event);
    ASSERT_TRUE(line.ok());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(line->rfind(R"({"data":)", 0), 0u);
    const std::string tail = R"(,"event":")" + std::string(g.event.name()) + R"(","t":"evt"})";
    // Without this, the unsigned subtraction below would wrap on a line shorter than the tail, and
    // substr would throw instead of the test failing with a message.
    ASSERT_GE(line->size(), tail.size());
    EXPECT_EQ(line->substr(line->size() - tail.size()), tail);
  }
}

}  // namespace
}  // namespace marn::records

// The daemon's lines (its ready line, responses and events) read through the application's
// decoders. The folder holds one file per kind of line: "ready.jsonl", "events.jsonl", and
// "<method>.jsonl" with the responses to that method; each file one line per record. The
// lines come from a run of real daemons (tests/support/write_daemon_lines.cpp).
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/kit/protocol/devices.h"
#include "app/kit/protocol/diagnostics.h"
#include "app/kit/protocol/guests.h"
#include "app/kit/protocol/history.h"
#include "app/kit/protocol/maintenance.h"
#include "app/kit/protocol/pairing.h"
#include "app/kit/protocol/settings.h"
#include "app/kit/protocol/status.h"
#include "app/kit/protocol/transfers.h"

namespace marn::kit::protocol {
namespace {

// A decoder answers with the reader's fault text, or nothing when the value decodes.
using Decoder = std::function<std::optional<std::string>(const JSONValue&)>;

template <typename R>
Decoder as() {
  return [](const JSONValue& v) -> std::optional<std::string> {
    auto r = v.decode<R>();
    if (r.ok()) return std::nullopt;
    return r.error().text();
  };
}

// A record inside a one-member object, such as {"devices": [...]}.
template <typename R>
Decoder member(const char* key) {
  return [key](const JSONValue& v) -> std::optional<std::string> {
    const JSONValue* inner = v[key];
    if (inner == nullptr) return std::string("no member ") + key;
    return as<R>()(*inner);
  };
}

Decoder text(const char* key) {
  return [key](const JSONValue& v) -> std::optional<std::string> {
    const JSONValue* inner = v[key];
    if (inner == nullptr || inner->string() == nullptr) return std::string(key) + " is not text";
    return std::nullopt;
  };
}

const std::map<std::string, Decoder>& eventDecoders() {
  static const std::map<std::string, Decoder> decoders{
      {"key_store_waiting", text("key_store")},
      {"status_changed", as<Status>()},
      {"nearby_changed", member<std::vector<NearbyDevice>>("devices")},
      {"devices_changed", member<std::vector<TrustedDevice>>("devices")},
      {"pairing_updated", as<PairingUpdate>()},
      {"pairing_request", as<PairingRequest>()},
      {"pairing_peer", as<PairingPeer>()},
      {"pairing_verify", as<PairingVerify>()},
      {"pairing_finished", as<PairingFinished>()},
      {"pairing_code", as<PairingCode>()},
      {"connect_updated", as<ConnectUpdate>()},
      {"device_checked", as<DeviceCheck>()},
      {"port_mapping_changed", as<PortMappingStatus>()},
      {"diagnostics_updated", as<Diagnostics>()},
      {"offer_received", as<Offer>()},
      {"text_received", as<TextContent>()},
      {"guest_updated", member<GuestInfo>("session")},
      {"guest_ended", as<GuestEnded>()},
      {"history_changed", member<std::int64_t>("total")},
      {"activity_changed", as<Activity>()},
      {"transfer_updated", member<TransferInfo>("transfer")},
      {"queue_changed", member<std::vector<QueueJob>>("jobs")},
  };
  return decoders;
}

const std::map<std::string, Decoder>& resultDecoders() {
  static const std::map<std::string, Decoder> decoders{
      {"get_status", as<Status>()},
      {"get_settings", as<Settings>()},
      {"list_devices", member<std::vector<TrustedDevice>>("devices")},
      {"list_transfers", member<std::vector<TransferInfo>>("transfers")},
      {"list_queue", member<std::vector<QueueJob>>("jobs")},
      {"list_history", as<HistoryPage>()},
      {"send", as<SendResult>()},
      {"send_text", as<SendResult>()},
  };
  return decoders;
}

const JSONValue& field(const JSONValue& line, const char* key) {
  static const JSONValue kNull;
  const JSONValue* v = line[key];
  return v != nullptr ? *v : kNull;
}

std::string kindOf(const JSONValue& line) {
  const std::string* t = field(line, "t").string();
  return t != nullptr ? *t : "";
}

// Checks one line of a file; the file's name says what the line holds.
void checkLine(const std::string& file, const JSONValue& line, std::set<std::string>& eventsSeen) {
  if (file == "ready") {
    ASSERT_EQ(kindOf(line), "ready");
    EXPECT_EQ(as<DaemonReady>()(line), std::nullopt);
  } else if (file == "events") {
    ASSERT_EQ(kindOf(line), "evt");
    const std::string* name = field(line, "event").string();
    ASSERT_NE(name, nullptr);
    const auto decoder = eventDecoders().find(*name);
    ASSERT_NE(decoder, eventDecoders().end()) << "an event the application does not know: " << *name;
    EXPECT_EQ(decoder->second(field(line, "data")), std::nullopt) << *name;
    eventsSeen.insert(*name);
  } else {
    ASSERT_EQ(kindOf(line), "res");
    const auto decoder = resultDecoders().find(file);
    ASSERT_NE(decoder, resultDecoders().end()) << "no decoder for the results of " << file;
    if (field(line, "ok") == JSONValue(true)) {
      EXPECT_EQ(decoder->second(field(line, "result")), std::nullopt) << file;
    } else {
      EXPECT_EQ(as<MarnError>()(field(line, "error")), std::nullopt) << file;
    }
  }
}

TEST(DaemonLinesTest, EveryLineDecodes) {
  const std::filesystem::path dir = MARN_DAEMON_LINES_DIR;
  std::set<std::string> eventsSeen;
  std::size_t lines = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".jsonl") continue;
    const std::string file = entry.path().stem().string();
    std::ifstream in(entry.path());
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
      if (text.empty()) continue;
      SCOPED_TRACE(file + ".jsonl line " + std::to_string(number));
      const auto line = JSONValue::parse(text);
      ASSERT_TRUE(line.ok()) << line.error().text();
      checkLine(file, *line, eventsSeen);
      ++lines;
    }
  }
  EXPECT_GT(lines, 0u);
  // Events that the generator's run does not make: it has no mDNS responder and no pairing
  // service, and the daemon does not write the others yet. Each leaves this list once the
  // run makes it.
  const std::set<std::string> notMadeYet = {
      "nearby_changed",       "pairing_code",        "connect_updated", "device_checked",
      "port_mapping_changed", "diagnostics_updated", "guest_updated",   "guest_ended",
  };
  for (const auto& [name, decoder] : eventDecoders()) {
    if (notMadeYet.contains(name)) {
      EXPECT_FALSE(eventsSeen.contains(name)) << "the event " << name << " has lines now: take it off the list";
    } else {
      EXPECT_TRUE(eventsSeen.contains(name)) << "no line of the event " << name;
    }
  }
}

}  // namespace
}  // namespace marn::kit::protocol

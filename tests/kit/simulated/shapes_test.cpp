// Every record the simulated service hands out has the shape the daemon gives it: each member
// it writes is one the daemon writes in the same place (under the key rule), with a value of
// the same JSON type. The daemon's side is its recorded lines, the ones the protocol suite
// decodes.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/kit/client/one_member.h"
#include "app/kit/protocol/record_writer.h"
#include "tests/kit/simulated/fake_fixture.h"

#ifndef MARN_DAEMON_LINES
#error "MARN_DAEMON_LINES names the folder of the daemon's recorded lines"
#endif

namespace marn::kit::simulated {
namespace {

using Strings = std::vector<std::string>;
// Member path ("transfer.error.code", "devices[].addresses[]") to the JSON types seen there.
using Shape = std::map<std::string, std::set<std::string>>;

std::string typeOf(const nlohmann::json& v) {
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  if (v.is_string()) return "text";
  if (v.is_array()) return "list";
  if (v.is_object()) return "object";
  return "null";
}

// The daemon's JSON, its names mapped by the key rule as the application reads them.
void daemonShape(const nlohmann::json& v, protocol::CodingPath& coding, const std::string& at, Shape& out) {
  out[at].insert(typeOf(v));
  if (v.is_object()) {
    for (const auto& [key, member] : v.items()) {
      coding.emplace_back(key);
      const std::string name = protocol::JSONValue::protocolKey(coding).stringValue;
      coding.back() = name;
      daemonShape(member, coding, at.empty() ? name : at + "." + name, out);
      coding.pop_back();
    }
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      coding.emplace_back(i);
      daemonShape(v[i], coding, at + "[]", out);
      coding.pop_back();
    }
  }
}

void recordShape(const nlohmann::json& v, const std::string& at, Shape& out) {
  out[at].insert(typeOf(v));
  if (v.is_object()) {
    for (const auto& [key, member] : v.items()) recordShape(member, at.empty() ? key : at + "." + key, out);
  } else if (v.is_array()) {
    for (const auto& item : v) recordShape(item, at + "[]", out);
  }
}

// What the daemon wrote, merged over its recorded lines: events by name, responses by method.
// A paired device is one record wherever it appears, so the device of a finished pairing is
// held to every member a device record was seen with.
std::map<std::string, Shape> daemonShapes() {
  std::map<std::string, Shape> shapes;
  for (const auto& file : std::filesystem::directory_iterator(MARN_DAEMON_LINES)) {
    std::ifstream in(file.path());
    const std::string method = file.path().stem().string();
    for (std::string text; std::getline(in, text);) {
      if (text.empty()) continue;
      const nlohmann::json line = nlohmann::json::parse(text);
      protocol::CodingPath coding;
      if (line.contains("event")) {
        daemonShape(line["data"], coding, "", shapes[line["event"].get<std::string>()]);
      } else if (line.contains("result")) {
        daemonShape(line["result"], coding, "", shapes[method]);
      }
    }
  }
  for (const auto& [path, types] : shapes["devices_changed"]) {
    if (path.starts_with("devices[]"))
      shapes["pairing_finished"]["device" + path.substr(9)].insert(types.begin(), types.end());
  }
  return shapes;
}

// The daemon's name and the payload of an event, as the daemon would write it.
std::optional<std::pair<std::string, std::string>> written(const client::MarnEvent& e) {
  auto as = [](const char* name, const auto& record) -> std::optional<std::pair<std::string, std::string>> {
    auto text = writeRecord(record);
    EXPECT_TRUE(text.ok());
    return std::pair{std::string(name), text.ok() ? *text : std::string("{}")};
  };
  struct Visit {
    decltype(as)& put;
    std::optional<std::pair<std::string, std::string>> operator()(const client::MarnEvent::Service&) const {
      return {};
    }
    std::optional<std::pair<std::string, std::string>> operator()(const client::MarnEvent::HistoryChanged&) const {
      return {};
    }
    std::optional<std::pair<std::string, std::string>> operator()(
        const client::MarnEvent::DiagnosticsUpdated& x) const {
      return put("diagnostics_updated", x.diagnostics);
    }
    auto operator()(const client::MarnEvent::StatusChanged& x) const { return put("status_changed", x.status); }
    auto operator()(const client::MarnEvent::ActivityChanged& x) const { return put("activity_changed", x.activity); }
    auto operator()(const client::MarnEvent::NearbyChanged& x) const {
      return put("nearby_changed", client::OneMember<"devices", std::vector<protocol::NearbyDevice>>{x.devices});
    }
    auto operator()(const client::MarnEvent::DevicesChanged& x) const {
      return put("devices_changed", client::OneMember<"devices", std::vector<protocol::TrustedDevice>>{x.devices});
    }
    auto operator()(const client::MarnEvent::PairingUpdated& x) const { return put("pairing_updated", x.update); }
    auto operator()(const client::MarnEvent::PairingPeerSeen& x) const { return put("pairing_peer", x.peer); }
    auto operator()(const client::MarnEvent::DeviceChecked& x) const { return put("device_checked", x.check); }
    auto operator()(const client::MarnEvent::PortMappingChanged& x) const {
      return put("port_mapping_changed", x.status);
    }
    auto operator()(const client::MarnEvent::GuestUpdated& x) const {
      return put("guest_updated", client::OneMember<"session", protocol::GuestInfo>{x.session});
    }
    auto operator()(const client::MarnEvent::GuestSessionEnded& x) const { return put("guest_ended", x.ended); }
    auto operator()(const client::MarnEvent::TextReceived& x) const { return put("text_received", x.text); }
    auto operator()(const client::MarnEvent::PairingRequested& x) const { return put("pairing_request", x.request); }
    auto operator()(const client::MarnEvent::PairingVerifying& x) const { return put("pairing_verify", x.verify); }
    auto operator()(const client::MarnEvent::PairingDone& x) const { return put("pairing_finished", x.finished); }
    auto operator()(const client::MarnEvent::PairingCodeMade& x) const { return put("pairing_code", x.code); }
    auto operator()(const client::MarnEvent::ConnectUpdated& x) const { return put("connect_updated", x.update); }
    auto operator()(const client::MarnEvent::OfferReceived& x) const { return put("offer_received", x.offer); }
    auto operator()(const client::MarnEvent::TransferUpdated& x) const {
      return put("transfer_updated", client::OneMember<"transfer", protocol::TransferInfo>{x.transfer});
    }
    auto operator()(const client::MarnEvent::QueueChanged& x) const {
      return put("queue_changed", client::OneMember<"jobs", std::vector<protocol::QueueJob>>{x.jobs});
    }
  };
  return std::visit(Visit{as}, e.value);
}

// Members the application's transfer record holds that the daemon never writes into one.
bool ownMember(const std::string& path) { return path.ends_with(".text") || path.ends_with(".endedAt"); }

// The differences of a simulated record from the daemon's shape; empty when it fits.
Strings misfits(const std::string& what, const Shape& daemon, const std::string& json) {
  Shape simulated;
  recordShape(nlohmann::json::parse(json), "", simulated);
  Strings out;
  for (const auto& [path, types] : simulated) {
    if (ownMember(path)) continue;
    auto it = daemon.find(path);
    // Elements of a list the daemon was recorded with only empty.
    if (it == daemon.end() && path.ends_with("[]")) {
      auto list = daemon.find(path.substr(0, path.size() - 2));
      if (list != daemon.end() && list->second.contains("list")) continue;
    }
    // Members the recorded run cannot make: a device that answered with another key, and guest
    // sessions, which the daemon does not run yet.
    const bool unrecorded = path.starts_with("guestSession.") || path.find("mismatch.") != std::string::npos;
    if (it == daemon.end() && unrecorded) continue;
    if (it == daemon.end()) {
      out.push_back(what + ": " + path + " is not written by the daemon");
      continue;
    }
    // A member the daemon wrote only as null tells nothing of its type.
    if (it->second == std::set<std::string>{"null"}) continue;
    for (const std::string& type : types) {
      if (!it->second.contains(type)) out.push_back(what + ": " + path + " is " + type + " here");
    }
  }
  return out;
}

TEST_F(FakeServiceTest, RecordsHaveTheDaemonsShape) {
  const std::map<std::string, Shape> daemon = daemonShapes();
  ASSERT_TRUE(daemon.contains("transfer_updated"));

  // A run that makes the service yield every kind of event the daemon was recorded with.
  demo(true);
  const std::string office = deviceNamed("Office PC").deviceId;
  const std::string studio = deviceNamed("Studio Linux").deviceId;
  value(service_->updateSettings({.lanVisible = false, .portMappingEnabled = true}));
  value(service_->updateSettings({.lanVisible = true}));
  value(service_->send({office, studio}, {"/nonexistent/a"}));
  value(service_->sendText({office}, "hello"));
  value(service_->connectNow(office));
  value(service_->checkDevice(office));
  value(service_->checkDevice(deviceNamed("MacBook Air").deviceId));
  const std::string offer = service_->simulateOffer(office, {"a", "b"}, 100);
  value(service_->respondOffer(offer, true, "/in"));
  service_->simulateTextOffer(studio, "https://example.org");
  value(service_->pairWithNearby("q4tzk2ma"));
  value(service_->createPairingCode());
  const std::string asked = service_->simulatePairingRequest("Visitor", "linux", "lan");
  value(service_->approvePairing(asked, true));
  value(service_->pairWithCode("000000-AAA-BBB-CCC"));
  const std::string host = value(service_->createGuestInvitation("code")).pairingId.value_or("");
  const std::string joined = value(service_->joinGuest(FakeMarnService::guestCode));
  service_->simulateIdentityChanged(studio, "AAAA-BBBB");
  advance(8);
  value(service_->confirmPairing(asked, true));
  value(service_->approvePairing(host, true));
  value(service_->confirmPairing(host, true));
  value(service_->confirmPairing(joined, true));
  advance(2);
  value(service_->endGuestSession(host));
  std::set<std::string> seen;
  Strings problems;
  for (const client::MarnEvent& e : events()) {
    auto w = written(e);
    if (!w) continue;
    seen.insert(w->first);
    auto it = daemon.find(w->first);
    if (it == daemon.end()) continue;
    for (auto& p : misfits(w->first, it->second, w->second)) problems.push_back(p);
  }
  for (auto& p : misfits("get_status", daemon.at("get_status"), *writeRecord(value(service_->status()))))
    problems.push_back(p);
  for (auto& p : misfits("get_settings", daemon.at("get_settings"), *writeRecord(value(service_->settings()))))
    problems.push_back(p);
  for (auto& p : misfits("list_devices", daemon.at("list_devices"),
                         *writeRecord(client::OneMember<"devices", std::vector<protocol::TrustedDevice>>{
                             value(service_->devices())})))
    problems.push_back(p);
  std::sort(problems.begin(), problems.end());
  problems.erase(std::unique(problems.begin(), problems.end()), problems.end());
  EXPECT_EQ(problems, Strings{});

  for (const char* name : {"status_changed", "activity_changed", "nearby_changed", "devices_changed", "pairing_updated",
                           "pairing_peer", "pairing_request", "pairing_verify", "pairing_finished", "pairing_code",
                           "connect_updated", "device_checked", "port_mapping_changed", "offer_received",
                           "text_received", "guest_updated", "guest_ended", "transfer_updated", "queue_changed"}) {
    EXPECT_TRUE(seen.contains(name)) << name;
  }
}

}  // namespace
}  // namespace marn::kit::simulated

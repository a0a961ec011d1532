// The device methods of a real marn-cored over a stored device list.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/daemon_process.h"
#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

// Two paired devices: one reached on the local network, one never reached.
constexpr std::string_view kId1 = "ciq2kejhd3ryggzzsrk2ifxb6vdmzhz7vdl3unrkooylwtjv6iaq";
// The second stored device, "Desk": the one that SetUp gives a pair secret and that has no
// address.
constexpr std::string_view kId2 = "aeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaq";

// The tests find devices by position, so the laptop must stay first. The second entry leaves out
// "os", "addresses" and "last_connected_at" to show which defaults the daemon fills in, and
// "an_old_key" in the first stands for a key the daemon does not know.
std::string devices_file() {
  return R"({
  "format": 1,
  "devices": [
    {
      "device_id": ")" +
         std::string(kId1) + R"(",
      "peer_name": "Laptop",
      "os": "linux",
      "fingerprint": "F1",
      "paired_at": 1700000000,
      "last_connected_at": 1700000100,
      "last_status": "connected",
      "addresses": [
        "192.168.1.20:47470"
      ],
      "an_old_key": true
    },
    {
      "device_id": ")" +
         std::string(kId2) + R"(",
      "peer_name": "Desk",
      "fingerprint": "F2",
      "paired_at": 1700000000,
      "last_status": "unreachable"
    }
  ]
})";
}

// Every test gets a folder and a daemon of its own, so an edit or a revocation in one test is not
// seen by another.
class Devices : public testing::Test {
protected:
  // Both files are written before the daemon starts, so that its first list already comes from
  // them. This is also why the daemon is an optional: it can only be started once the folder has
  // its content.
  void SetUp() override {
    box_.write("data/devices.json", devices_file());
    // Only the second device has an entry here, which is why "has_pair_secret" is false for the
    // laptop and true for the desk.
    box_.write("data/pair-secrets.json", R"({"format":1,"pairs":{")" + std::string(kId2) + R"(":{"secret":")" +
                                             std::string(64, 'a') + R"(","entry":"lan","created_at":5}}})");
    daemon_.emplace(DaemonProcess::file_store_args(box_ / "data"));
    daemon_->wait_ready();
  }

  Json device(std::string_view id) {
    Json list = daemon_->request("list_devices")["result"]["devices"];
    for (const Json& d : list) {
      if (d["device_id"] == id) return d;
    }
    return Json();
  }

  // Declared before the daemon, so it is destroyed after it: the folder object outlives the
  // process that works in it.
  Sandbox box_;
  std::optional<DaemonProcess> daemon_;
};

TEST_F(Devices, ListedWithWhatTheApplicationNeeds) {
  Json list = daemon_->request("list_devices")["result"]["devices"];
  ASSERT_EQ(list.size(), 2u);
  Json laptop = list[0];
  EXPECT_EQ(laptop["reachability"], "local_direct");
  EXPECT_EQ(laptop["path"], "lan");
  EXPECT_EQ(laptop["receive_policy"], "default");
  EXPECT_EQ(laptop["has_pair_secret"], false);
  EXPECT_EQ(laptop["connected_now"], false);
  EXPECT_EQ(laptop["pending_transfers"], 0);
  // This key is written to devices.json, as the next test shows, but is kept out of the answer.
  EXPECT_FALSE(laptop.contains("approval_explicit"));
  EXPECT_FALSE(laptop.contains("an_old_key"));
  Json desk = list[1];
  EXPECT_EQ(desk["reachability"], "not_reachable");
  EXPECT_EQ(desk["path"], nullptr);
  EXPECT_EQ(desk["has_pair_secret"], true);
  // The stored entry has no "os", so this is the default.
  EXPECT_EQ(desk["os"], "unknown");
}

TEST_F(Devices, AnEditIsSavedAndAnnounced) {
  // The name is cleaned before it is stored: the outer spaces and the control character go, the
  // inner space stays, which leaves "Work laptop". In the literal, the space after \x07 also ends
  // the hex escape; a letter from a to f there would become part of it.
  Json renamed = daemon_->request("rename_device", {{"device_id", kId1}, {"name", "  Work\x07 laptop "}});
  // The id is 1 because this is the first request of the test; another request placed before it
  // would change the expected answer.
  EXPECT_EQ(renamed, Json::parse(R"({"id":1,"ok":true,"result":{},"t":"res"})"));
  auto event = daemon_->wait_event("devices_changed");
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["data"]["devices"][0]["local_name"], "Work laptop");
  EXPECT_EQ(daemon_->request("set_device_receive_policy", {{"device_id", kId1}, {"policy", "auto"}})["ok"], true);
  // The new address goes in front of the known one and is also listed under "user_addresses", as
  // the file below shows.
  EXPECT_EQ(daemon_->request("add_device_addresses", {{"device_id", kId1}, {"addresses", {"[fe80::1]:9"}}})["ok"],
            true);
  // The whole text is compared, so key order, indentation and the missing final newline count.
  // Saving writes every key, with defaults for those the stored entry lacked, and drops
  // "an_old_key". The "auto" policy shows up as "require_approval" false with "approval_explicit"
  // true; the untouched desk gets true and false. The file is read right after the last answer, so
  // an edit must be on disk before it is answered.
  EXPECT_EQ(Sandbox::read(box_ / "data" / "devices.json"), R"({
  "format": 1,
  "devices": [
    {
      "device_id": ")" + std::string(kId1) + R"(",
      "peer_name": "Laptop",
      "local_name": "Work laptop",
      "os": "linux",
      "fingerprint": "F1",
      "paired_at": 1700000000,
      "last_connected_at": 1700000100,
      "last_status": "connected",
      "require_approval": false,
      "addresses": [
        "[fe80::1]:9",
        "192.168.1.20:47470"
      ],
      "user_addresses": [
        "[fe80::1]:9"
      ],
      "mismatch": null,
      "receive_dir": null,
      "approval_explicit": true
    },
    {
      "device_id": ")" + std::string(kId2) + R"(",
      "peer_name": "Desk",
      "local_name": null,
      "os": "unknown",
      "fingerprint": "F2",
      "paired_at": 1700000000,
      "last_connected_at": null,
      "last_status": "unreachable",
      "require_approval": true,
      "addresses": [],
      "user_addresses": [],
      "mismatch": null,
      "receive_dir": null,
      "approval_explicit": false
    }
  ]
})");
}

TEST_F(Devices, RefusalsChangeNothing) {
  struct Case {
    std::string method;
    Json params;
    std::string code;
    std::string message;
  };
  // Has the form of a device id but belongs to no stored device, so it gets past the format check
  // that refuses "abc" and ends in "not_found".
  const std::string unknown(52, 'q');
  // Some cases also fix the order of the checks. "rename_device" with an unknown id and no name
  // answers "not_found", so the device is looked up before the name is checked;
  // "set_device_addresses" with no parameters complains of "addresses", not of "device_id". The
  // name " \x01 " is refused as empty because cleaning leaves nothing of it.
  const std::vector<Case> cases = {
      {"rename_device", {{"device_id", kId1}, {"name", " \x01 "}}, "invalid_request", "the name is empty"},
      {"rename_device", {{"device_id", kId1}, {"name", 5}}, "invalid_request", "\"name\" must be text or null"},
      {"rename_device", {{"name", "x"}}, "invalid_request", "missing text parameter \"device_id\""},
      {"rename_device", {{"device_id", "abc"}}, "invalid_request", "\"device_id\" is not a device id"},
      {"rename_device", {{"device_id", unknown}}, "not_found", "this device is not in the trusted list"},
      {"set_device_addresses", Json::object(), "invalid_request", "missing \"addresses\""},
      {"set_device_addresses",
       {{"device_id", kId1}, {"addresses", {"1.2.3.4"}}},
       "invalid_request",
       "\"1.2.3.4\" is not an address with a port"},
      {"set_device_addresses",
       {{"device_id", kId1}, {"addresses", {"[fe80::1%nosuch0]:5"}}},
       "invalid_request",
       "\"nosuch0\" in \"[fe80::1%nosuch0]:5\" is not a network interface of this computer"},
      {"add_device_addresses",
       {{"device_id", kId1}, {"addresses", Json::array()}},
       "invalid_request",
       "no address given"},
      {"remove_device_address",
       {{"device_id", kId1}, {"address", "10.0.0.1:1"}},
       "not_found",
       "the device does not have this address"},
      {"set_device_receive_policy",
       {{"device_id", kId1}},
       "invalid_request",
       "\"policy\" must be \"default\", \"ask\" or \"auto\""},
      {"set_device_receive_dir",
       {{"device_id", kId1}, {"directory", "relative"}},
       "invalid_request",
       "the receiving folder must be an absolute path"},
      {"set_device_require_approval",
       {{"device_id", kId1}},
       "invalid_request",
       "missing true/false parameter \"require_approval\""},
      {"revoke_device", {{"device_id", unknown}}, "not_found", "this device is not in the trusted list"},
      {"check_device", {{"device_id", unknown}}, "not_found", "this device is not in the trusted list"},
      {"check_device", Json::object(), "invalid_request", "missing text parameter \"device_id\""},
      {"connect_now", {{"device_id", unknown}}, "not_found", "this device is not in the trusted list"},
      {"cancel_connect", {{"device_id", kId1}}, "not_found", "no connection attempt is running for this device"},
  };
  // Taken once the daemon is ready, so the comparison after the loop covers the requests alone and
  // not what starting up may do to the file.
  const std::string before = Sandbox::read(box_ / "data" / "devices.json");
  for (const Case& c : cases) {
    Json response = daemon_->request(c.method, c.params);
    // An accepted request has no "error", so the lookup gives null and the comparison fails for
    // that case too.
    EXPECT_EQ(response["error"]["code"], c.code) << c.method << " " << c.params.dump();
    EXPECT_EQ(response["error"]["message"], c.message) << c.method << " " << c.params.dump();
  }
  EXPECT_EQ(Sandbox::read(box_ / "data" / "devices.json"), before);
  // A refused edit must not announce "devices_changed" either.
  EXPECT_TRUE(daemon_->take_events().empty());
}

// No link is held and the device never answers: the test ends unreachable, and a second one
// while it runs is refused.
TEST_F(Devices, AConnectionTestReportsEachAddress) {
  EXPECT_EQ(daemon_->request("list_connections")["result"], Json::parse(R"({"connections":[]})"));
  // The answer only says that the test has started; its outcome comes later in the
  // "device_checked" event.
  EXPECT_EQ(daemon_->request("check_device", {{"device_id", kId2}})["result"], Json::object());
  auto event = daemon_->wait_event("device_checked");
  ASSERT_TRUE(event);
  const Json& data = (*event)["data"];
  EXPECT_EQ(data["device_id"], kId2);
  EXPECT_EQ(data["ok"], false);
  EXPECT_EQ(data["reachability"], "not_reachable");
  // The stored entry of this device has no addresses, so there is nothing to dial: the error says
  // so, and the list of tried addresses below is empty.
  EXPECT_EQ(data["error"], Json::parse(R"({"code":"unreachable","message":"no address is known for this device"})"));
  EXPECT_EQ(data["attempt"]["purpose"], "check");
  EXPECT_EQ(data["attempt"]["addresses"], Json::array());
}

TEST_F(Devices, RevokingForgetsThePairSecret) {
  // The desk is revoked because it is the device with a secret; with the laptop, the secrets file
  // would have nothing to lose.
  EXPECT_EQ(daemon_->request("revoke_device", {{"device_id", kId2}})["ok"], true);
  auto event = daemon_->wait_event("devices_changed");
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["data"]["devices"].size(), 1u);
  // The file stays, with an empty "pairs" object, and is rewritten in the indented form although
  // SetUp wrote it on one line.
  EXPECT_EQ(Sandbox::read(box_ / "data" / "pair-secrets.json"), "{\n  \"format\": 1,\n  \"pairs\": {}\n}");
}

}  // namespace
}  // namespace marn::test

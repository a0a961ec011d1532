// Two real marn-cored processes pair over loopback, driven through their standard input as
// the application drives them: one opens the pairing window, the other dials it.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "daemon/core/invite/codes.h"
#include "tests/support/daemon_process.h"
#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"

namespace marn::test {
namespace {

// The daemon's own view of the answer's data, failing the test when the request failed.
Json result_of(const Json& response) {
  EXPECT_EQ(response["ok"], true) << response.dump();
  return response.value("result", Json());
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The failed pairing's error as {code, message}.
Json failure_of(DaemonProcess& side) {
  auto finished = side.wait_event("pairing_finished");
  EXPECT_TRUE(finished);
  if (!finished) return Json();
  EXPECT_EQ((*finished)["data"]["ok"], false) << finished->dump();
  return (*finished)["data"]["error"];
}

// devices.json as a fresh pairing leaves it: the one other device, reached at `address`.
std::string one_device_file(const Json& other, const std::string& address, std::int64_t paired_at) {
  const std::string at = std::to_string(paired_at);
  return R"({
  "format": 1,
  "devices": [
    {
      "device_id": ")" +
         other["device_id"].get<std::string>() + R"(",
      "peer_name": ")" +
         other["device_name"].get<std::string>() + R"(",
      "local_name": null,
      "os": "linux",
      "fingerprint": ")" +
         other["fingerprint"].get<std::string>() + R"(",
      "paired_at": )" +
         at + R"(,
      "last_connected_at": )" +
         at + R"(,
      "last_status": "connected",
      "require_approval": true,
      "addresses": [
        ")" +
         address +
         R"("
      ],
      "user_addresses": [],
      "mismatch": null,
      "receive_dir": null,
      "approval_explicit": false
    }
  ]
})";
}

// Both sides answer the request, show the same code and confirm; gives the two pairing_finished
// events (asking side, joining side), each ok.
std::pair<Json, Json> approve_and_confirm(DaemonProcess& asked, DaemonProcess& joining, const std::string& joining_id) {
  auto request = asked.wait_event("pairing_request");
  EXPECT_TRUE(request);
  if (!request) return {};
  const std::string asked_id = (*request)["data"]["pairing_id"];
  result_of(asked.request("approve_pairing", {{"pairing_id", asked_id}, {"approve", true}}));
  auto asked_code = asked.wait_event("pairing_verify");
  auto joining_code = joining.wait_event("pairing_verify");
  EXPECT_TRUE(asked_code && joining_code);
  if (!asked_code || !joining_code) return {};
  EXPECT_EQ((*asked_code)["data"]["code_display"], (*joining_code)["data"]["code_display"]);
  result_of(asked.request("confirm_pairing", {{"pairing_id", asked_id}, {"matches", true}}));
  result_of(joining.request("confirm_pairing", {{"pairing_id", joining_id}, {"matches", true}}));
  std::pair<Json, Json> finished;
  for (auto [side, out] : {std::pair{&asked, &finished.first}, std::pair{&joining, &finished.second}}) {
    auto event = side->wait_event("pairing_finished");
    EXPECT_TRUE(event);
    if (!event) continue;
    EXPECT_EQ((*event)["data"]["ok"], true) << event->dump();
    *out = (*event)["data"];
  }
  return finished;
}

// Two fresh daemons: `window` opens the pairing window, `dialer` dials it.
struct TwoDaemons {
  TwoDaemons() {
    window.emplace(DaemonProcess::file_store_args(box / "w"));
    dialer.emplace(DaemonProcess::file_store_args(box / "d"));
    window_status = window->wait_ready()["status"];
    dialer_status = dialer->wait_ready()["status"];
  }

  static std::string address_of(const Json& status) {
    return "127.0.0.1:" + std::to_string(status["listen_port"].get<int>());
  }

  // Opens the window and dials it; gives the pairing ids of both sides (window, dialer) once
  // the window's side is asked to approve.
  std::pair<std::string, std::string> up_to_the_request() {
    EXPECT_EQ(result_of(window->request("open_pairing"))["seconds"], 60);
    const Json started = result_of(dialer->request("pair_with_address", {{"addresses", {address_of(window_status)}}}));
    auto request = window->wait_event("pairing_request");
    EXPECT_TRUE(request);
    if (!request) return {};
    EXPECT_EQ((*request)["data"]["device_id"], dialer_status["device_id"]);
    return {(*request)["data"]["pairing_id"], started.value("pairing_id", "")};
  }

  // Approves on the window's side and waits for both codes, which must be equal.
  void approve_up_to_the_codes(const std::string& window_id, const std::string& dialer_id) {
    result_of(window->request("approve_pairing", {{"pairing_id", window_id}, {"approve", true}}));
    auto window_code = window->wait_event("pairing_verify");
    auto dialer_code = dialer->wait_event("pairing_verify");
    ASSERT_TRUE(window_code && dialer_code);
    EXPECT_EQ((*window_code)["data"]["code_display"], (*dialer_code)["data"]["code_display"]);
    EXPECT_EQ((*window_code)["data"]["code_display"].get<std::string>().size(), 7u);
    EXPECT_EQ((*dialer_code)["data"]["pairing_id"], dialer_id);
  }

  // The pair secrets in the two data folders, each kept under the other's id (window's,
  // dialer's); empty where there is none.
  std::pair<std::string, std::string> kept_secrets() const {
    const auto kept = [&](const char* dir, const Json& other) {
      const Json secrets = Json::parse(Sandbox::read(box / dir / "pair-secrets.json"));
      const Json& entry = secrets["pairs"][other["device_id"].get<std::string>()];
      return entry.is_object() ? entry.value("secret", "") : std::string();
    };
    return {kept("w", dialer_status), kept("d", window_status)};
  }

  // Neither side stored anything of the other.
  void expect_nothing_stored() {
    expect_nothing_paired(*window, box / "w");
    expect_nothing_paired(*dialer, box / "d");
  }

  Sandbox box;
  std::optional<DaemonProcess> window;
  std::optional<DaemonProcess> dialer;
  Json window_status;
  Json dialer_status;
};

TEST(PairingProcesses, BothConfirmAndStoreEachOther) {
  TwoDaemons two;
  const std::int64_t before = unix_now();
  const auto [window_id, dialer_id] = two.up_to_the_request();
  ASSERT_FALSE(window_id.empty());
  // A pairing waiting for the user's answer asks for attention, and is told of as it comes.
  const auto waiting = [](const Json& activity, std::uint32_t pairings, const char* state) {
    return activity["pairings_waiting"] == pairings && activity["state"] == state;
  };
  EXPECT_TRUE(waiting(result_of(two.window->request("get_activity")), 1, "needs_attention"));
  EXPECT_TRUE(two.window->wait_seen_or_new(
      [&](const Json& l) { return l.value("event", "") == "activity_changed" && waiting(l["data"], 1, "needs_attention"); },
      10s));
  two.approve_up_to_the_codes(window_id, dialer_id);
  EXPECT_TRUE(waiting(result_of(two.dialer->request("get_activity")), 1, "needs_attention"));
  result_of(two.window->request("confirm_pairing", {{"pairing_id", window_id}, {"matches", true}}));
  result_of(two.dialer->request("confirm_pairing", {{"pairing_id", dialer_id}, {"matches", true}}));

  for (auto* side : {&*two.window, &*two.dialer}) {
    auto finished = side->wait_event("pairing_finished");
    ASSERT_TRUE(finished);
    EXPECT_EQ((*finished)["data"]["ok"], true) << finished->dump();
    EXPECT_TRUE(side->wait_event("devices_changed"));
    EXPECT_TRUE(side->wait_seen_or_new(
        [&](const Json& l) { return l.value("event", "") == "activity_changed" && waiting(l["data"], 0, "idle"); },
        10s));
  }
  const Json on_window = result_of(two.window->request("list_devices"))["devices"];
  const Json on_dialer = result_of(two.dialer->request("list_devices"))["devices"];
  ASSERT_EQ(on_window.size(), 1u);
  ASSERT_EQ(on_dialer.size(), 1u);
  EXPECT_EQ(on_window[0]["device_id"], two.dialer_status["device_id"]);
  EXPECT_EQ(on_dialer[0]["device_id"], two.window_status["device_id"]);

  // Both keep the same pair secret, each under the other's id.
  const auto [kept_by_window, kept_by_dialer] = two.kept_secrets();
  EXPECT_EQ(kept_by_window, kept_by_dialer);
  EXPECT_EQ(kept_by_window.size(), 64u);

  // The files, byte for byte: the dialer keeps the address it dialed, the window's side the
  // one the dialer's connection came from (its one socket).
  const auto dialer_address = TwoDaemons::address_of(two.dialer_status);
  const auto window_address = TwoDaemons::address_of(two.window_status);
  for (const auto& [dir, other, address] :
       {std::tuple{"w", two.dialer_status, dialer_address}, std::tuple{"d", two.window_status, window_address}}) {
    const std::string file = Sandbox::read(two.box / dir / "devices.json");
    const std::int64_t paired_at = Json::parse(file)["devices"][0]["paired_at"].get<std::int64_t>();
    EXPECT_GE(paired_at, before);
    EXPECT_LE(paired_at, unix_now());
    EXPECT_EQ(file, one_device_file(other, address, paired_at)) << dir;
  }
}

// A refusal on the window's side, at either answer, ends the pairing on both sides with the
// matching texts and stores nothing.
TEST(PairingProcesses, RefusalOnOneSideEndsBoth) {
  struct Case {
    const char* what;
    bool at_the_codes;
    const char* window_says;
    const char* dialer_says;
  };
  for (const Case& c : {
           Case{"request refused", false, "the pairing request was not approved on this device",
                "the other device did not approve the pairing request"},
           Case{"codes differ", true, "the codes were marked as different on this device",
                "the codes were marked as different on the other device"},
       }) {
    SCOPED_TRACE(c.what);
    TwoDaemons two;
    const auto [window_id, dialer_id] = two.up_to_the_request();
    ASSERT_FALSE(window_id.empty());
    if (c.at_the_codes) {
      two.approve_up_to_the_codes(window_id, dialer_id);
      result_of(two.window->request("confirm_pairing", {{"pairing_id", window_id}, {"matches", false}}));
    } else {
      result_of(two.window->request("approve_pairing", {{"pairing_id", window_id}, {"approve", false}}));
    }
    EXPECT_EQ(failure_of(*two.window), (Json{{"code", "pairing_rejected"}, {"message", c.window_says}}));
    EXPECT_EQ(failure_of(*two.dialer), (Json{{"code", "pairing_rejected"}, {"message", c.dialer_says}}));
    two.expect_nothing_stored();
  }
}

// The dialer's answer that the codes differ, given before the other side decided, ends its
// pairing without a message to the other side; the window's side reads the reason from the
// close that follows the end of the stream, not the end itself.
TEST(PairingProcesses, AnEndWithoutAMessageReachesTheOtherSideByTheClose) {
  TwoDaemons two;
  const std::string dialer_id = two.up_to_the_request().second;
  ASSERT_FALSE(dialer_id.empty());
  result_of(two.dialer->request("confirm_pairing", {{"pairing_id", dialer_id}, {"matches", false}}));
  EXPECT_EQ(failure_of(*two.dialer),
            (Json{{"code", "pairing_rejected"}, {"message", "pairing was cancelled on this device"}}));
  EXPECT_EQ(failure_of(*two.window), (Json{{"code", "pairing_rejected"}, {"message", "closed by the other side"}}));
  two.expect_nothing_stored();
}

// The dialer cancels while the other side is asked to approve: the pairing ends once on the
// dialer, and its connection closes at once, so the window's side ends it too.
TEST(PairingProcesses, ACancelDuringTheOpeningEndsItOnceOnEachSide) {
  TwoDaemons two;
  const std::string dialer_id = two.up_to_the_request().second;
  ASSERT_FALSE(dialer_id.empty());
  result_of(two.dialer->request("cancel_pairing", {{"pairing_id", dialer_id}}));
  EXPECT_EQ(failure_of(*two.dialer)["code"], "cancelled");
  EXPECT_EQ(failure_of(*two.window),
            (Json{{"code", "cancelled_by_peer"}, {"message", "the pairing was cancelled on the other device"}}));
  result_of(two.dialer->request("get_status"));
  for (const Json& event : two.dialer->take_events()) {
    EXPECT_NE(event.value("event", ""), "pairing_finished") << event.dump();
  }
}

// Two devices that pair each other at the same moment, each dialing the other's open window,
// finish both pairings and keep one and the same pair secret. Each side first confirms the
// pairing it was asked for; then both confirm the one they dialed at once, so each side
// finishes first the pairing that the other finishes last.
TEST(PairingProcesses, CrossedPairingsLeaveTheSameSecretOnBothSides) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TwoDaemons two;
    DaemonProcess& a = *two.window;
    DaemonProcess& b = *two.dialer;
    for (auto* side : {&a, &b}) result_of(side->request("open_pairing"));
    const std::string a_dials =
        result_of(a.request("pair_with_address", {{"addresses", {TwoDaemons::address_of(two.dialer_status)}}}))
            .value("pairing_id", "");
    const std::string b_dials =
        result_of(b.request("pair_with_address", {{"addresses", {TwoDaemons::address_of(two.window_status)}}}))
            .value("pairing_id", "");
    std::vector<std::string> asked;
    for (auto* side : {&a, &b}) {
      auto request = side->wait_event("pairing_request");
      ASSERT_TRUE(request);
      asked.push_back((*request)["data"]["pairing_id"]);
      result_of(side->request("approve_pairing", {{"pairing_id", asked.back()}, {"approve", true}}));
    }
    for (std::size_t i = 0; i < 2; ++i) {
      DaemonProcess& side = i == 0 ? a : b;
      for (int code = 0; code < 2; ++code) ASSERT_TRUE(side.wait_event("pairing_verify"));
      result_of(side.request("confirm_pairing", {{"pairing_id", asked[i]}, {"matches", true}}));
    }
    for (auto [side, dialed] : {std::pair{&a, a_dials}, std::pair{&b, b_dials}}) {
      const Json line = {{"t", "req"},
                         {"id", 900},
                         {"method", "confirm_pairing"},
                         {"params", {{"pairing_id", dialed}, {"matches", true}}}};
      side->write_line(line.dump());
    }
    for (auto* side : {&a, &b}) {
      auto answer = side->wait_for([](const Json& l) { return l.value("t", "") == "res" && l.value("id", 0) == 900; });
      ASSERT_TRUE(answer);
      EXPECT_EQ((*answer)["ok"], true) << answer->dump();
      for (int i = 0; i < 2; ++i) {
        auto finished = side->wait_event("pairing_finished");
        ASSERT_TRUE(finished);
        EXPECT_EQ((*finished)["data"]["ok"], true) << finished->dump();
      }
    }
    const auto [kept_by_a, kept_by_b] = two.kept_secrets();
    EXPECT_EQ(kept_by_a.size(), 64u);
    EXPECT_EQ(kept_by_a, kept_by_b);
  }
}

// A daemon that dials its own open window meets itself on both sides of the pairing.
TEST(PairingProcesses, PairingWithItselfIsRefused) {
  Sandbox box;
  DaemonProcess daemon(DaemonProcess::file_store_args(box / "data"));
  const Json status = daemon.wait_ready()["status"];
  result_of(daemon.request("open_pairing", {{"seconds", 30}}));
  result_of(daemon.request("pair_with_address", {{"addresses", {TwoDaemons::address_of(status)}}}));
  const Json itself = {{"code", "pairing_rejected"}, {"message", "a device cannot pair with itself"}};
  EXPECT_EQ(failure_of(daemon), itself);
  EXPECT_EQ(failure_of(daemon), itself);
  EXPECT_EQ(result_of(daemon.request("list_devices"))["devices"], Json::array());
}

// The inviting side's text, pasted broken over lines on the other computer, pairs the two; both
// remember that the pairing came from an invitation.
TEST(PairingProcesses, AnInvitationPairsBothWays) {
  TwoDaemons two;
  const Json made = result_of(two.window->request("create_invitation", {{"seconds", 30}}));
  const std::string text = made.value("invitation", "");
  ASSERT_TRUE(text.starts_with("marn1.")) << made.dump();
  EXPECT_GE(made.value("seconds", 0), 29);
  EXPECT_LE(made.value("seconds", 0), 30);

  const std::string pasted = text.substr(0, 25) + "\n  " + text.substr(25);
  const Json started = result_of(two.dialer->request("pair_with_invitation", {{"invitation", pasted}}));
  const std::string dialer_id = started.value("pairing_id", "");
  auto connecting = two.dialer->wait_event("pairing_updated");
  ASSERT_TRUE(connecting);
  EXPECT_EQ((*connecting)["data"]["entry"], "invitation");
  const auto [on_window, on_dialer] = approve_and_confirm(*two.window, *two.dialer, dialer_id);
  EXPECT_EQ(on_window["device"]["device_id"], two.dialer_status["device_id"]);
  EXPECT_EQ(on_dialer["device"]["device_id"], two.window_status["device_id"]);

  for (const auto& [dir, other] : {std::pair{"w", two.dialer_status}, std::pair{"d", two.window_status}}) {
    const Json secrets = Json::parse(Sandbox::read(two.box / dir / "pair-secrets.json"));
    EXPECT_EQ(secrets["pairs"][other["device_id"].get<std::string>()]["entry"], "invitation") << dir;
  }
}

// An invitation that names another identity than the one answering at its address ends at the
// connection: the window's side never sees a request and its window stays open.
TEST(PairingProcesses, AnInvitationOnlyReachesTheDeviceItNames) {
  TwoDaemons two;
  result_of(two.window->request("open_pairing", {{"seconds", 60}}));
  DeviceId::Bytes other{};
  other.fill(0x42);
  const invite::Invitation forged{DeviceId(other),
                                  "Desk",
                                  {*AddrPort::parse(TwoDaemons::address_of(two.window_status))},
                                  static_cast<std::uint64_t>(unix_now() + 60)};
  result_of(two.dialer->request("pair_with_invitation", {{"invitation", forged.encode()}}));
  EXPECT_EQ(failure_of(*two.dialer),
            (Json{{"code", "identity_mismatch"},
                  {"message", "the device at this address is not the paired device (its identity key differs)"}}));
  EXPECT_TRUE(result_of(two.window->request("get_status")).contains("pairing_open_secs"));
  for (const Json& event : two.window->take_events()) EXPECT_NE(event["event"], "pairing_request") << event.dump();
  two.expect_nothing_stored();
}

// Connection details move a paired device's new addresses to its partner; the details of this
// device itself, of an unpaired device, or of another kind are refused and change nothing.
TEST(PairingProcesses, ConnectionDetailsReachOnlyThePairedDevice) {
  Sandbox box;
  TrustedPair pair(box.path());
  auto& a = pair.a();
  auto& b = pair.b();
  const Json made =
      result_of(a.daemon->request("create_connection_details", {{"addresses", {a.address, "192.0.2.9:47470"}}}));
  const std::string details = made.value("details", "");
  ASSERT_TRUE(details.starts_with("marnc1.")) << made.dump();
  (void)b.daemon->take_events();
  EXPECT_EQ(result_of(b.daemon->request("apply_connection_details", {{"details", details + "\r\n"}})),
            (Json{{"device_id", a.device_id}}));
  EXPECT_TRUE(b.daemon->wait_event("devices_changed"));
  const Json devices = result_of(b.daemon->request("list_devices"))["devices"];
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["addresses"], (Json{a.address, "192.0.2.9:47470"}));

  const std::string own = result_of(b.daemon->request("create_connection_details")).value("details", "");
  DeviceId::Bytes stranger{};
  stranger.fill(0x42);
  const std::string unpaired =
      invite::ConnectionDetails{DeviceId(stranger), "Desk", {*AddrPort::parse("192.0.2.9:1")}, 0}.encode();
  const auto refused = [](const char* code, const char* message) { return Json{{"code", code}, {"message", message}}; };
  const struct {
    const char* what;
    std::string text;
    Json error;
  } cases[] = {
      {"own", own, refused("invalid_request", "these are this device's own connection details")},
      {"unpaired", unpaired,
       refused("not_trusted",
               "these connection details belong to a device that is not paired with this one; pair first")},
      {"an invitation", result_of(a.daemon->request("create_invitation")).value("invitation", ""),
       refused("invalid_request", "this is a pairing invitation, not connection details of a paired device")},
      {"cut short", details.substr(0, details.size() - 3),
       refused("invalid_request", "the connection details are damaged (they were not copied completely)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Json response = b.daemon->request("apply_connection_details", {{"details", c.text}});
    EXPECT_EQ(response["error"], c.error) << response.dump();
  }
  EXPECT_EQ(result_of(b.daemon->request("list_devices"))["devices"], devices);
}

// A device that made itself a new identity but kept its paired devices pairs again through a
// re-pairing invitation; its partner folds the old record into the new identity and keeps the
// name and receive policy the user gave it.
// The re-paired device also takes over what was queued for it while it was away: the send
// goes to it under its new key instead of being cancelled.
TEST(PairingProcesses, RepairingAfterAnIdentityResetKeepsTheOldRecordsSettingsAndQueue) {
  Sandbox box;
  TrustedPair pair(box.path());
  auto& a = pair.a();
  auto& b = pair.b();
  const std::string old_id = b.device_id;
  result_of(a.daemon->request("rename_device", {{"device_id", old_id}, {"name", "Old desk"}}));
  result_of(a.daemon->request("set_device_receive_policy", {{"device_id", old_id}, {"policy", "auto"}}));

  // Its files are on disk after every change: no need to wait for a normal stop.
  b.daemon->signal(SIGKILL);
  b.daemon->wait_exit();
  const std::string queued =
      result_of(a.daemon->request("send", {{"paths", {box.write("out/queued.txt", "waited for you").string()}},
                                           {"device_id", old_id}}))
          .value("transfer_id", "");
  // On its old port, which the address the paired side keeps for it names.
  b.daemon = std::make_unique<DaemonProcess>(
      DaemonProcess::file_store_args(b.data_dir, {"--downloads-dir", b.downloads.string(), "--bind", b.address,
                                                  "--reset-identity", "--reset-keep-devices"}));
  const Json ready = b.daemon->wait_ready();
  ASSERT_EQ(ready["identity_reset"], true);
  const std::string new_id = ready["status"]["device_id"];
  result_of(b.daemon->request("set_device_receive_policy", {{"device_id", a.device_id}, {"policy", "auto"}}));
  ASSERT_NE(new_id, old_id);
  ASSERT_EQ(result_of(b.daemon->request("list_devices"))["devices"][0]["device_id"], a.device_id);

  const Json started =
      result_of(a.daemon->request("repair_device", {{"device_id", old_id}, {"mode", "create_invitation"}}));
  EXPECT_EQ(started["pairing_id"], nullptr);
  EXPECT_GE(started.value("seconds", 0), 59);
  const Json joined =
      result_of(b.daemon->request("pair_with_invitation", {{"invitation", started.value("invitation", "")}}));
  const auto [on_a, on_b] = approve_and_confirm(*a.daemon, *b.daemon, joined.value("pairing_id", ""));
  EXPECT_EQ(on_a["replaced_device_id"], old_id);
  EXPECT_EQ(on_a["device"]["device_id"], new_id);
  EXPECT_EQ(on_b["replaced_device_id"], nullptr) << "the partner was known already";

  const Json on_a_devices = result_of(a.daemon->request("list_devices"))["devices"];
  ASSERT_EQ(on_a_devices.size(), 1u) << on_a_devices.dump();
  EXPECT_EQ(on_a_devices[0]["device_id"], new_id);
  EXPECT_EQ(on_a_devices[0]["local_name"], "Old desk");
  EXPECT_EQ(on_a_devices[0]["receive_policy"], "auto");
  const Json on_b_devices = result_of(b.daemon->request("list_devices"))["devices"];
  ASSERT_EQ(on_b_devices.size(), 1u);
  EXPECT_EQ(on_b_devices[0]["device_id"], a.device_id);

  const auto sent = a.daemon->wait_transfer(queued, "completed", 30s);
  ASSERT_TRUE(sent) << a.daemon->request("list_queue").dump();
  EXPECT_EQ((*sent)["data"]["transfer"]["device_id"], new_id);
  EXPECT_EQ((*sent)["data"]["transfer"]["device_name"], "Old desk");
  EXPECT_TRUE(b.daemon->wait_transfer(queued, "completed", 10s));
  EXPECT_EQ(Sandbox::read(b.downloads / "Ondrix Marn" / "queued.txt"), "waited for you");
}

// The pairing methods' answers on one daemon: parameters read in order, node refusals passed
// on, and the window in the status.
TEST(PairingMethods, AnswerAtOnce) {
  Sandbox box;
  DaemonProcess daemon(DaemonProcess::file_store_args(box / "data"));
  const Json status = daemon.wait_ready()["status"];
  EXPECT_FALSE(status.contains("pairing_open_secs")) << "no window, no member";
  const std::string unknown = "aeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaq";
  const auto refused = [](const char* code, const char* message) { return Json{{"code", code}, {"message", message}}; };
  const auto invalid = [&](const char* message) { return refused("invalid_request", message); };
  const struct {
    const char* method;
    Json params;
    Json answer;  // the result, or the error when the request is refused
    bool ok;
  } cases[] = {
      {"open_pairing", {{"seconds", 5}}, {{"seconds", 10}}, true},
      {"open_pairing", {{"seconds", 30.5}}, invalid("\"seconds\" must be a whole number"), false},
      {"close_pairing", Json::object(), Json::object(), true},
      {"pair_with_address", {{"addresses", nullptr}}, invalid("missing \"addresses\""), false},
      {"pair_with_address", {{"addresses", Json::array()}}, invalid("no address given"), false},
      {"pair_with_nearby", {{"short_id", "abcd2345"}}, refused("not_found", "this device is no longer nearby"), false},
      {"approve_pairing",
       {{"pairing_id", "00000000000000aa"}, {"approve", true}},
       refused("not_found", "no such pairing"),
       false},
      {"cancel_pairing", {{"pairing_id", "00000000000000aa"}}, refused("not_found", "no such pairing"), false},
      {"repair_device",
       {{"device_id", unknown}, {"code", "123456"}, {"short_id", "abcd2345"}},
       invalid("give exactly one of \"invitation\", \"addresses\", \"short_id\", \"code\" or \"mode\""),
       false},
      {"repair_device",
       {{"device_id", unknown}, {"short_id", "abcd2345"}, {"mode", "pair"}},
       invalid("\"mode\" must be \"open\", \"create_invitation\" or \"create_code\""),
       false},
      {"repair_device", {{"device_id", unknown}, {"code", 5}}, invalid("\"code\" must be text"), false},
      {"repair_device",
       {{"device_id", unknown}, {"mode", "create_invitation"}},
       refused("not_found", "this device is not in the trusted list"),
       false},
      {"create_invitation", {{"seconds", 30.5}}, invalid("\"seconds\" must be a whole number"), false},
      {"pair_with_invitation", Json::object(), invalid("missing text parameter \"invitation\""), false},
      {"pair_with_invitation",
       {{"invitation", "marnguest1.e30.00000000"}},
       invalid("this is not an Ondrix Marn invitation"),
       false},
      {"apply_connection_details",
       {{"details", "hello"}},
       invalid("this is not a line of Ondrix Marn connection details"),
       false},
      {"repair_device",
       {{"device_id", unknown}, {"mode", "open"}},
       refused("not_found", "this device is not in the trusted list"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params.dump());
    const Json response = daemon.request(c.method, c.params);
    EXPECT_EQ(response["ok"], c.ok) << response.dump();
    EXPECT_EQ(response[c.ok ? "result" : "error"], c.answer);
  }

  // An open window shows in the status, a closed one is left out again.
  EXPECT_EQ(result_of(daemon.request("open_pairing"))["seconds"], 60);
  const Json open = result_of(daemon.request("get_status"));
  EXPECT_GE(open.value("pairing_open_secs", 0), 59);
  result_of(daemon.request("close_pairing"));
  EXPECT_FALSE(result_of(daemon.request("get_status")).contains("pairing_open_secs"));
}

}  // namespace
}  // namespace marn::test

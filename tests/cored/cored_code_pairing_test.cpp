// Two real marn-cored processes pair by code through the test pairing service on loopback, as
// the application drives them: one offers a code, the other types it. Also what goes wrong on
// the way: codes that are not codes, the service switched off or dropping the connection, a
// peer that stops in the middle of the code handshake, cancels, a second code.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "daemon/async/clock.h"
#include "daemon/rendezvous/client.h"
#include "tests/rendezvous/io_run.h"
#include "tests/rendezvous/test_identity.h"
#include "tests/support/daemon_process.h"
#include "tests/support/pairing_service.h"
#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

namespace asio = boost::asio;
namespace rv = marn::rendezvous;
using asio::awaitable;

Json result_of(const Json& response) {
  EXPECT_EQ(response["ok"], true) << response.dump();
  return response.value("result", Json());
}

Json error_of(const Json& response) {
  EXPECT_EQ(response["ok"], false) << response.dump();
  return response.value("error", Json());
}

// The client's own error of this kind, as the daemon passes it on.
Json client_error(rv::SignalError::Kind kind) {
  const MarnError error = rv::SignalError(kind).to_marn();
  return Json{{"code", std::string(error_code_name(error.code))}, {"message", error.message}};
}

Json refused(const char* code, const char* message) { return Json{{"code", code}, {"message", message}}; }

bool is_event(const Json& line, std::string_view name) { return line.value("t", "") == "evt" && line["event"] == name; }

bool of_pairing(const Json& line, const std::string& pairing_id) {
  return line.value("t", "") == "evt" && line["data"].is_object() && line["data"].value("pairing_id", "") == pairing_id;
}

// The events seen so far and those that follow, up to the first that matches.
std::vector<Json> events_up_to(DaemonProcess& side, const std::function<bool(const Json&)>& match,
                               std::chrono::milliseconds limit = 10s) {
  std::vector<Json> seen = side.take_events();
  if (std::any_of(seen.begin(), seen.end(), match)) return seen;
  auto last = side.wait_for(
      [&](const Json& line) {
        if (match(line)) return true;
        if (line.value("t", "") == "evt") seen.push_back(line);
        return false;
      },
      limit);
  EXPECT_TRUE(last) << "no matching event came";
  if (last) seen.push_back(*last);
  return seen;
}

// The pairing events of one pairing as "name" or "name:state" (pairing_updated),
// "name:ok" or "name:<error code>" (pairing_finished).
std::vector<std::string> course_of(const std::vector<Json>& events, const std::string& pairing_id) {
  std::vector<std::string> out;
  for (const Json& e : events) {
    if (!of_pairing(e, pairing_id)) continue;
    std::string step = e["event"];
    if (is_event(e, "pairing_updated")) step += ":" + e["data"]["state"].get<std::string>();
    if (is_event(e, "pairing_finished"))
      step += e["data"]["ok"] == true ? std::string(":ok") : ":" + e["data"]["error"]["code"].get<std::string>();
    out.push_back(std::move(step));
  }
  return out;
}

// Waits for the end of the pairing, which must fail: pairing_updated "failed" right before
// pairing_finished. Gives the error.
Json failure_of(DaemonProcess& side, const std::string& pairing_id, std::chrono::milliseconds limit = 10s) {
  const std::vector<Json> events = events_up_to(
      side, [&](const Json& e) { return is_event(e, "pairing_finished") && of_pairing(e, pairing_id); }, limit);
  const std::vector<std::string> course = course_of(events, pairing_id);
  EXPECT_GE(course.size(), 2u);
  if (course.size() < 2) return Json();
  EXPECT_EQ(course[course.size() - 2], "pairing_updated:failed");
  for (const Json& e : events) {
    if (is_event(e, "pairing_finished") && of_pairing(e, pairing_id)) return e["data"]["error"];
  }
  return Json();
}

// What a user might type for the code: lower case, blanks between the groups and around.
std::string as_typed(std::string code) {
  std::transform(code.begin(), code.end(), code.begin(),
                 [](unsigned char c) { return c == '-' ? ' ' : std::tolower(c); });
  return "  " + code + " ";
}

// Two fresh daemons that use `url` as their pairing service: `inviter` offers codes, `joiner`
// types them.
struct CodeDaemons {
  explicit CodeDaemons(const std::string& url) {
    inviter.emplace(DaemonProcess::file_store_args(box / "i"));
    joiner.emplace(DaemonProcess::file_store_args(box / "j"));
    inviter_status = inviter->wait_ready()["status"];
    joiner_status = joiner->wait_ready()["status"];
    for (auto* side : {&*inviter, &*joiner}) {
      result_of(side->request("update_settings", {{"pairing_service_enabled", true}, {"pairing_service_url", url}}));
      (void)side->take_events();
    }
  }

  // A code offered by the inviter: its pairing id and the code as shown.
  std::pair<std::string, std::string> offer() {
    const std::string id = result_of(inviter->request("create_pairing_code")).value("pairing_id", "");
    auto shown = inviter->wait_event("pairing_code");
    EXPECT_TRUE(shown);
    if (!shown) return {id, ""};
    EXPECT_EQ((*shown)["data"]["pairing_id"], id);
    return {id, (*shown)["data"]["code"]};
  }

  std::string join(const std::string& typed) {
    return result_of(joiner->request("pair_with_code", {{"code", typed}})).value("pairing_id", "");
  }

  // Offers, joins and waits until the inviter is asked to approve: the pairing ids (inviter,
  // joiner).
  std::pair<std::string, std::string> up_to_the_request() {
    const auto [inviter_id, code] = offer();
    const std::string joiner_id = join(code);
    auto request = inviter->wait_event("pairing_request", 20s);
    EXPECT_TRUE(request);
    if (!request) return {};
    EXPECT_EQ((*request)["data"]["pairing_id"], inviter_id);
    return {inviter_id, joiner_id};
  }

  // Approves and waits until both sides show the same verification code.
  void up_to_the_codes(const std::string& inviter_id) {
    result_of(inviter->request("approve_pairing", {{"pairing_id", inviter_id}, {"approve", true}}));
    auto shown_here = inviter->wait_event("pairing_verify");
    auto shown_there = joiner->wait_event("pairing_verify");
    ASSERT_TRUE(shown_here && shown_there);
    EXPECT_EQ((*shown_here)["data"]["code_display"], (*shown_there)["data"]["code_display"]);
  }

  // Neither side keeps anything of the other: no device, no pair secret.
  void expect_nothing_stored() {
    expect_nothing_paired(*inviter, box / "i");
    expect_nothing_paired(*joiner, box / "j");
  }

  Sandbox box;
  std::optional<DaemonProcess> inviter;
  std::optional<DaemonProcess> joiner;
  Json inviter_status;
  Json joiner_status;
};

TEST(CodePairing, TheCodeTypedOnTheOtherComputerPairsBoth) {
  PairingService service;
  CodeDaemons two(service.url());
  const std::string inviter_id = result_of(two.inviter->request("create_pairing_code")).value("pairing_id", "");
  ASSERT_EQ(inviter_id.size(), 16u);
  auto shown = two.inviter->wait_event("pairing_code");
  ASSERT_TRUE(shown);
  const Json& offer = (*shown)["data"];
  EXPECT_EQ(offer["pairing_id"], inviter_id);
  const std::string code = offer["code"];
  EXPECT_EQ(code.size(), 18u) << code;
  EXPECT_EQ(offer["link"].get<std::string>().rfind(rv::kCodeLinkPrefix, 0), 0u);
  EXPECT_EQ(offer["seconds"], 600);
  const Json active = result_of(two.inviter->request("get_pairing_code"));
  EXPECT_EQ(active["active"], true);
  EXPECT_EQ(active["pairing_id"], inviter_id);
  EXPECT_EQ(active["code"], code);
  EXPECT_EQ(active["link"], offer["link"]);
  EXPECT_GE(active["seconds_left"].get<int>(), 590);
  EXPECT_LE(active["seconds_left"].get<int>(), 600);
  EXPECT_EQ(result_of(two.inviter->request("get_diagnostics"))["pairing_service"]["code_active"], true);

  const std::string joiner_id = two.join(as_typed(code));
  ASSERT_EQ(joiner_id.size(), 16u);
  auto request = two.inviter->wait_event("pairing_request", 20s);
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["data"]["entry"], "code");
  EXPECT_EQ((*request)["data"]["device_id"], two.joiner_status["device_id"]);
  // Joined: the code is no longer on offer.
  EXPECT_EQ(result_of(two.inviter->request("get_pairing_code")), (Json{{"active", false}}));
  EXPECT_EQ(result_of(two.inviter->request("get_diagnostics"))["pairing_service"]["code_active"], false);
  two.up_to_the_codes(inviter_id);
  result_of(two.inviter->request("confirm_pairing", {{"pairing_id", inviter_id}, {"matches", true}}));
  result_of(two.joiner->request("confirm_pairing", {{"pairing_id", joiner_id}, {"matches", true}}));

  const auto inviter_course =
      course_of(events_up_to(*two.inviter, [&](const Json& e) { return is_event(e, "pairing_finished"); }), inviter_id);
  EXPECT_EQ(inviter_course.back(), "pairing_finished:ok");
  const auto joiner_course =
      course_of(events_up_to(*two.joiner, [&](const Json& e) { return is_event(e, "pairing_finished"); }), joiner_id);
  EXPECT_EQ(joiner_course.front(), "pairing_updated:connecting");
  EXPECT_EQ(joiner_course.back(), "pairing_finished:ok");

  const Json on_inviter = result_of(two.inviter->request("list_devices"))["devices"];
  const Json on_joiner = result_of(two.joiner->request("list_devices"))["devices"];
  ASSERT_EQ(on_inviter.size(), 1u);
  ASSERT_EQ(on_joiner.size(), 1u);
  EXPECT_EQ(on_inviter[0]["device_id"], two.joiner_status["device_id"]);
  EXPECT_EQ(on_joiner[0]["device_id"], two.inviter_status["device_id"]);
  // Both keep the pair secret of the code handshake, each under the other's id.
  const auto kept = [&](const char* dir, const Json& other) {
    return Json::parse(
        Sandbox::read(two.box / dir / "pair-secrets.json"))["pairs"][other["device_id"].get<std::string>()];
  };
  const Json by_inviter = kept("i", two.joiner_status);
  const Json by_joiner = kept("j", two.inviter_status);
  ASSERT_TRUE(by_inviter.is_object() && by_joiner.is_object());
  EXPECT_EQ(by_inviter["secret"], by_joiner["secret"]);
  EXPECT_EQ(by_inviter["secret"].get<std::string>().size(), 64u);
}

// Texts that are no pairing code are refused at once: nothing starts, nothing is announced,
// the service hears nothing.
TEST(CodePairing, TypedTextsThatAreNoCodeAreRefusedAtOnce) {
  PairingService service;
  CodeDaemons two(service.url());
  // A code whose check does not happen to fit it with a symbol less or more as well: with a
  // random code, one in a few dozen would.
  const auto variants = [](const std::string& good) {
    std::string wrong_check = good;
    wrong_check.back() = wrong_check.back() == 'a' ? 'b' : 'a';
    return std::vector<std::string>{
        wrong_check,
        good.substr(0, good.size() - 2) + good.back(),        // a symbol short
        good.substr(0, good.size() - 1) + "A" + good.back(),  // a symbol more
        "000042",
        good + good,
        "pairing code",
    };
  };
  std::vector<std::string> cases;
  for (int tries = 0; tries < 1000 && cases.empty(); ++tries) {
    cases = variants(rv::PairingCode::generate(42).display());  // "000042-ABC-DEF-GHc"
    if (std::any_of(cases.begin(), cases.end(), [](const std::string& c) { return rv::PairingCode::parse(c).ok(); }))
      cases.clear();
  }
  ASSERT_FALSE(cases.empty());
  for (const std::string& typed : cases) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(error_of(two.joiner->request("pair_with_code", {{"code", typed}})),
              client_error(rv::SignalError::Kind::invalid_code));
  }
  EXPECT_EQ(error_of(two.joiner->request("pair_with_code", {{"code", 42}})),
            refused("invalid_request", "missing text parameter \"code\""));
  for (const Json& e : two.joiner->take_events()) {
    EXPECT_FALSE(e["event"].get<std::string>().starts_with("pairing")) << e.dump();
  }
  EXPECT_EQ(service.connections(), 0u);
}

TEST(CodePairing, WithoutTheServiceNothingStarts) {
  Sandbox box;
  DaemonProcess daemon(DaemonProcess::file_store_args(box / "d"));
  daemon.wait_ready();
  const std::string code = rv::PairingCode::generate(7).display();
  const auto both_refuse = [&](const Json& error) {
    EXPECT_EQ(error_of(daemon.request("create_pairing_code")), error);
    EXPECT_EQ(error_of(daemon.request("pair_with_code", {{"code", code}})), error);
  };
  both_refuse(refused("pairing_service_off", "the pairing service is switched off in the settings"));
  result_of(daemon.request("update_settings", {{"pairing_service_enabled", true}}));
  (void)daemon.take_events();
  both_refuse(refused("pairing_service_off", "no pairing service address is set"));
  EXPECT_EQ(error_of(daemon.request("cancel_pairing_code")), refused("not_found", "no pairing code is active"));
  EXPECT_EQ(result_of(daemon.request("get_pairing_code")), (Json{{"active", false}}));
  for (const Json& e : daemon.take_events())
    EXPECT_FALSE(e["event"].get<std::string>().starts_with("pairing")) << e.dump();
}

// A second code withdraws the first, which is reported as cancelled before the new one
// starts and can no longer be joined; withdrawing twice finds nothing the second time.
TEST(CodePairing, ASecondCodeWithdrawsTheFirst) {
  PairingService service;
  CodeDaemons two(service.url());
  const auto [first_id, first_code] = two.offer();
  ASSERT_FALSE(first_code.empty());
  (void)two.inviter->take_events();
  const std::string second_id = result_of(two.inviter->request("create_pairing_code")).value("pairing_id", "");
  const std::vector<Json> events = events_up_to(
      *two.inviter, [&](const Json& e) { return is_event(e, "pairing_code") && of_pairing(e, second_id); });
  std::vector<std::string> both;
  for (const Json& e : events) {
    if (of_pairing(e, first_id)) both.push_back("first " + course_of({e}, first_id).front());
    if (of_pairing(e, second_id)) both.push_back("second " + course_of({e}, second_id).front());
  }
  EXPECT_EQ(both, (std::vector<std::string>{"first pairing_updated:failed", "first pairing_finished:cancelled",
                                            "second pairing_updated:connecting", "second pairing_code"}));
  for (const Json& e : events) {
    if (is_event(e, "pairing_finished") && of_pairing(e, first_id))
      EXPECT_EQ(e["data"]["error"], refused("cancelled", "the pairing code was cancelled"));
  }
  EXPECT_EQ(result_of(two.inviter->request("get_pairing_code"))["pairing_id"], second_id);

  const std::string late_id = two.join(first_code);
  EXPECT_EQ(failure_of(*two.joiner, late_id), client_error(rv::SignalError::Kind::code_unavailable));

  // Cancelled by its pairing id or as the code, the code on offer is withdrawn.
  result_of(two.inviter->request("cancel_pairing", {{"pairing_id", second_id}}));
  EXPECT_EQ(failure_of(*two.inviter, second_id), refused("cancelled", "the pairing code was cancelled"));
  EXPECT_EQ(error_of(two.inviter->request("cancel_pairing_code")), refused("not_found", "no pairing code is active"));
  const std::string third_id = result_of(two.inviter->request("create_pairing_code")).value("pairing_id", "");
  result_of(two.inviter->request("cancel_pairing_code"));
  EXPECT_EQ(failure_of(*two.inviter, third_id), refused("cancelled", "the pairing code was cancelled"));
  EXPECT_EQ(error_of(two.inviter->request("cancel_pairing", {{"pairing_id", third_id}})),
            refused("not_found", "no such pairing"));
  EXPECT_EQ(result_of(two.inviter->request("get_pairing_code")), (Json{{"active", false}}));
  two.expect_nothing_stored();
}

// Switching the service off withdraws the code on offer: nothing more is offered through a
// service the user turned off.
TEST(CodePairing, SwitchingTheServiceOffWithdrawsTheCode) {
  PairingService service;
  CodeDaemons two(service.url());
  const auto [id, code] = two.offer();
  ASSERT_FALSE(code.empty());
  result_of(two.inviter->request("update_settings", {{"pairing_service_enabled", false}}));
  EXPECT_EQ(failure_of(*two.inviter, id),
            refused("pairing_service_off", "the pairing service is switched off in the settings"));
  EXPECT_EQ(result_of(two.inviter->request("get_pairing_code")), (Json{{"active", false}}));
  const std::string joiner_id = two.join(code);
  EXPECT_EQ(failure_of(*two.joiner, joiner_id), client_error(rv::SignalError::Kind::code_unavailable));
  two.expect_nothing_stored();
}

// A cancel at each step ends the pairing once on each side, with the canceller's error here
// and the other side's there, and stores nothing.
TEST(CodePairing, ACancelAtEachStep) {
  PairingService service;
  const Json here = refused("cancelled", "the pairing was cancelled on this device");
  const Json there = refused("cancelled_by_peer", "the pairing was cancelled on the other device");
  {
    SCOPED_TRACE("the joiner, while the inviter is asked");
    CodeDaemons two(service.url());
    const auto [inviter_id, joiner_id] = two.up_to_the_request();
    ASSERT_FALSE(joiner_id.empty());
    // The inviter may ask before the joiner has taken the service's last answer: until the
    // joiner names its peer, a cancel ends its join, and the inviter only sees it go away.
    ASSERT_TRUE(two.joiner->wait_event("pairing_peer", 20s));
    result_of(two.joiner->request("cancel_pairing", {{"pairing_id", joiner_id}}));
    EXPECT_EQ(failure_of(*two.joiner, joiner_id), here);
    EXPECT_EQ(failure_of(*two.inviter, inviter_id), there);
    two.expect_nothing_stored();
  }
  {
    SCOPED_TRACE("the inviter, at the verification codes");
    CodeDaemons two(service.url());
    const auto [inviter_id, joiner_id] = two.up_to_the_request();
    ASSERT_FALSE(joiner_id.empty());
    two.up_to_the_codes(inviter_id);
    // The code is in its final steps: only the pairing itself can be cancelled now.
    EXPECT_EQ(error_of(two.inviter->request("cancel_pairing_code")), refused("not_found", "no pairing code is active"));
    result_of(two.inviter->request("cancel_pairing", {{"pairing_id", inviter_id}}));
    EXPECT_EQ(failure_of(*two.inviter, inviter_id), here);
    EXPECT_EQ(failure_of(*two.joiner, joiner_id), there);
    two.expect_nothing_stored();
  }
  {
    SCOPED_TRACE("the joiner, while the service has not answered its join");
    PairingService silent({.script = [](ServicePeer& peer) -> awaitable<void> {
      co_await peer.send_text(rv::ServerMsg{rv::server::Welcome{1, true}}.to_json());
      co_await peer.read_text();  // the join
      co_await peer.send_text(rv::ServerMsg{rv::server::Joined{}}.to_json());
      while (co_await peer.read_text()) {}
    }});
    CodeDaemons two(silent.url());
    const std::string joiner_id = two.join(rv::PairingCode::generate(3).display());
    // Bounded: the join waits 20 seconds for the other side.
    for (int i = 0; i < 100 && silent.connections() == 0; ++i) std::this_thread::sleep_for(20ms);
    result_of(two.joiner->request("cancel_pairing", {{"pairing_id", joiner_id}}));
    EXPECT_EQ(failure_of(*two.joiner, joiner_id), here);
    EXPECT_EQ(error_of(two.joiner->request("cancel_pairing", {{"pairing_id", joiner_id}})),
              refused("not_found", "no such pairing"));
  }
}

// The service drops the connection at each step of both sides; each side reports the
// client's own error, the code is no longer on offer, and nothing is stored.
TEST(CodePairing, AServiceThatDropsTheConnection) {
  const auto welcome = rv::ServerMsg{rv::server::Welcome{1, true}}.to_json();
  const auto created = rv::ServerMsg{rv::server::Created{42, 600'000}}.to_json();
  const auto joined = rv::ServerMsg{rv::server::Joined{}}.to_json();
  const auto peer_joined = rv::ServerMsg{rv::server::PeerJoined{}}.to_json();
  using Script = std::function<awaitable<void>(ServicePeer&)>;
  // Welcome; then, to the client's first message, these replies; then, after one more
  // message when `read_more`, the connection goes.
  const auto answers = [&](std::vector<std::string> replies, bool read_more = false) -> Script {
    return [welcome, replies, read_more](ServicePeer& peer) -> awaitable<void> {
      co_await peer.send_text(welcome);
      if (!co_await peer.read_text()) co_return;
      for (const std::string& reply : replies) co_await peer.send_text(reply);
      if (read_more) co_await peer.read_text();
    };
  };
  const Json lost = client_error(rv::SignalError::Kind::connection_lost);
  struct Case {
    const char* step;
    bool inviter;
    PairingServiceOptions options;
    Json error;
  };
  const Case cases[] = {
      {"the upgrade", true, {.upgrade_status = 503}, Json()},
      {"before the code is made", true, {.script = answers({})}, lost},
      {"once the code is made", true, {.script = answers({created})}, lost},
      {"once the joiner came", true, {.script = answers({created, peer_joined}, true)}, lost},
      {"the joiner's upgrade", false, {.upgrade_status = 503}, Json()},
      {"before the join is answered", false, {.script = answers({})}, lost},
      {"once joined", false, {.script = answers({joined})}, lost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    PairingService service(c.options);
    CodeDaemons two(service.url());
    std::string id;
    DaemonProcess& side = c.inviter ? *two.inviter : *two.joiner;
    if (c.inviter) {
      id = result_of(two.inviter->request("create_pairing_code")).value("pairing_id", "");
    } else {
      id = two.join(rv::PairingCode::generate(42).display());
    }
    const Json error = failure_of(side, id, 25s);
    if (c.error.is_null()) {
      EXPECT_EQ(error["code"], "pairing_service_unavailable") << error.dump();
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(result_of(two.inviter->request("get_pairing_code")), (Json{{"active", false}}));
    two.expect_nothing_stored();
  }

  SCOPED_TRACE("in the final steps");
  PairingService service;
  CodeDaemons two(service.url());
  const auto [inviter_id, joiner_id] = two.up_to_the_request();
  ASSERT_FALSE(joiner_id.empty());
  two.up_to_the_codes(inviter_id);
  service.close_slots("peer_left");
  EXPECT_EQ(failure_of(*two.inviter, inviter_id), client_error(rv::SignalError::Kind::peer_left));
  EXPECT_EQ(failure_of(*two.joiner, joiner_id), client_error(rv::SignalError::Kind::peer_left));
  two.expect_nothing_stored();
}

// The other side of the code handshake, played by the test with the client's own parts: it
// stops once M3 has passed, by leaving or by going silent.
class HandshakePeer {
public:
  explicit HandshakePeer(std::string url) : url_(std::move(url)) {}

  // Joins the code; returns once it has M3.
  Result<void> join_up_to_m3(const std::string& code) { return run(join(code)); }
  // Creates a code for the daemon to type.
  Result<std::string> create() { return run(make_code()); }
  // Answers the joiner's M2 with M3 and returns.
  Result<void> invite_up_to_m3() { return run(send_m3()); }
  // Leaves at once: the service tells the other side.
  void leave() { conn_.reset(); }

private:
  template <class T>
  T run(awaitable<T> body) {
    return rv::test::run_io(io_, std::move(body));
  }
  static MarnError failed(const rv::SignalError& error) { return error.to_marn(); }

  awaitable<Result<rv::Bytes>> next_relay() {
    for (int i = 0; i < 4; ++i) {
      auto got = co_await conn_->recv();
      if (!got) co_return failed(got.error());
      if (auto* relay = got->get<rv::server::Relay>()) co_return relay->data;
    }
    co_return MarnError::protocol("no relay");
  }

  awaitable<Result<void>> connect() {
    auto conn = co_await rv::Conn::connect(url_, std::chrono::seconds(5), clock_, rv::TrustAnchors());
    if (!conn) co_return failed(conn.error());
    conn_.emplace(std::move(*conn));
    co_return Result<void>{};
  }

  awaitable<Result<void>> join(std::string text) {
    if (auto connected = co_await connect(); !connected) co_return connected;
    auto code = rv::PairingCode::parse(text);
    if (!code) co_return failed(code.error());
    auto [joiner, m2] = rv::JoinerHandshake::start(*code);
    const rv::ClientMsg join{rv::client::Join{code->slot()}};
    if (auto sent = co_await conn_->send(join); !sent) co_return failed(sent.error());
    auto m1 = co_await next_relay();
    if (!m1) co_return std::move(m1).error();
    if (auto taken = joiner.on_m1(*m1); !taken) co_return failed(taken.error());
    const rv::ClientMsg relay{rv::client::Relay{m2}};
    if (auto sent = co_await conn_->send(relay); !sent) co_return failed(sent.error());
    auto m3 = co_await next_relay();
    if (!m3) co_return std::move(m3).error();
    co_return Result<void>{};
  }

  awaitable<Result<std::string>> make_code() {
    if (auto connected = co_await connect(); !connected) co_return std::move(connected).error();
    const rv::ClientMsg create{rv::client::Create{}};
    if (auto sent = co_await conn_->send(create); !sent) co_return failed(sent.error());
    auto answer = co_await conn_->recv();
    if (!answer) co_return failed(answer.error());
    const auto* made = answer->get<rv::server::Created>();
    if (!made) co_return MarnError::protocol("no code");
    code_.emplace(rv::PairingCode::generate(made->slot));
    co_return code_->display();
  }

  awaitable<Result<void>> send_m3() {
    auto [inviter, m1] = rv::InviterHandshake::start(*code_);
    for (int i = 0; i < 4; ++i) {  // "peer_joined" comes first
      auto got = co_await conn_->recv();
      if (!got) co_return failed(got.error());
      if (got->get<rv::server::PeerJoined>()) break;
    }
    const rv::ClientMsg first{rv::client::Relay{m1}};
    if (auto sent = co_await conn_->send(first); !sent) co_return failed(sent.error());
    auto m2 = co_await next_relay();
    if (!m2) co_return std::move(m2).error();
    const rv::HelloInput hello{"Peer", "linux", {AddrPort::v4({127, 0, 0, 1}, 9)}};
    auto m3 = inviter.on_m2(*m2, hello, identity_);
    if (!m3) co_return failed(m3.error());
    const rv::ClientMsg third{rv::client::Relay{*m3}};
    if (auto sent = co_await conn_->send(third); !sent) co_return failed(sent.error());
    co_return Result<void>{};
  }

  std::string url_;
  asio::io_context io_;
  async::SystemClock clock_;
  rv::test::TestIdentity identity_;
  std::optional<rv::Conn> conn_;
  std::optional<rv::PairingCode> code_;
};

TEST(CodePairing, APeerThatStopsAfterM3) {
  PairingService service;
  const Json left = client_error(rv::SignalError::Kind::peer_left);
  {
    // To the inviter, a joiner that leaves after M3 is one whose code was wrong: it could not
    // open M3.
    SCOPED_TRACE("the joiner leaves with M3 in hand");
    CodeDaemons two(service.url());
    const auto [id, code] = two.offer();
    HandshakePeer peer(service.url());
    ASSERT_TRUE(peer.join_up_to_m3(code));
    peer.leave();
    EXPECT_EQ(failure_of(*two.inviter, id), client_error(rv::SignalError::Kind::wrong_code));
    two.expect_nothing_stored();
  }
  {
    SCOPED_TRACE("the inviter leaves once it sent M3");
    CodeDaemons two(service.url());
    HandshakePeer peer(service.url());
    auto code = peer.create();
    ASSERT_TRUE(code);
    const std::string id = two.join(*code);
    ASSERT_TRUE(peer.invite_up_to_m3());
    peer.leave();
    EXPECT_EQ(failure_of(*two.joiner, id), left);
    two.expect_nothing_stored();
  }
  {
    SCOPED_TRACE("the joiner goes silent with M3 in hand");
    CodeDaemons two(service.url());
    const auto [id, code] = two.offer();
    HandshakePeer peer(service.url());
    ASSERT_TRUE(peer.join_up_to_m3(code));
    EXPECT_EQ(failure_of(*two.inviter, id, 30s), client_error(rv::SignalError::Kind::peer_timeout));
    two.expect_nothing_stored();
  }
}

// Re-pairing a paired device by code keeps it as it was, under the same key.
TEST(CodePairing, RepairByCode) {
  PairingService service;
  CodeDaemons two(service.url());
  const auto pair = [&](const std::string& inviter_id, const std::string& joiner_id) {
    two.up_to_the_codes(inviter_id);
    result_of(two.inviter->request("confirm_pairing", {{"pairing_id", inviter_id}, {"matches", true}}));
    result_of(two.joiner->request("confirm_pairing", {{"pairing_id", joiner_id}, {"matches", true}}));
    for (auto* side : {&*two.inviter, &*two.joiner}) {
      auto finished = side->wait_event("pairing_finished");
      ASSERT_TRUE(finished);
      EXPECT_EQ((*finished)["data"]["ok"], true) << finished->dump();
    }
  };
  const auto [first_inviter, first_joiner] = two.up_to_the_request();
  ASSERT_FALSE(first_joiner.empty());
  pair(first_inviter, first_joiner);

  const Json started = result_of(
      two.inviter->request("repair_device", {{"device_id", two.joiner_status["device_id"]}, {"mode", "create_code"}}));
  EXPECT_EQ(started["invitation"], nullptr);
  EXPECT_EQ(started["seconds"], nullptr);
  auto shown = two.inviter->wait_event("pairing_code");
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["data"]["pairing_id"], started["pairing_id"]);
  const Json joining = result_of(two.joiner->request(
      "repair_device", {{"device_id", two.inviter_status["device_id"]}, {"code", (*shown)["data"]["code"]}}));
  ASSERT_TRUE(joining["pairing_id"].is_string());
  ASSERT_TRUE(two.inviter->wait_event("pairing_request", 20s));
  pair(started["pairing_id"], joining["pairing_id"]);
  EXPECT_EQ(result_of(two.inviter->request("list_devices"))["devices"].size(), 1u);
  EXPECT_EQ(error_of(two.joiner->request("repair_device",
                                         {{"device_id", two.inviter_status["device_id"]}, {"code", "000042"}})),
            client_error(rv::SignalError::Kind::invalid_code));
}

}  // namespace
}  // namespace marn::test

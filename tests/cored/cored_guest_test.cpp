// Guest sessions between two real marn-cored processes on loopback: the host invites by text,
// the guest joins, both compare the code; the host sends a text and a folder, the guest can
// never send back, and neither trusts the other; the same by a code through the test pairing
// service, its refusals and cancels, and, in two home networks behind address translators, a
// first link that the punch lets through; ending the session on the host in the middle
// of a file leaves nothing of it on the guest, not even after a restart; a guest stopped or
// killed in the middle of a file resumes the session and the transfer once it runs again; and,
// in two network namespaces, a transfer resumes once the network cut under it comes back.
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/daemon_process.h"
#include "tests/support/netns.h"
#include "tests/support/paired_homes.h"
#include "tests/support/pairing_service.h"
#include "tests/support/run_command.h"
#include "tests/support/sandbox.h"
#include "tests/support/two_homes.h"

namespace marn::test {
namespace {

Json result_of(const Json& response) {
  EXPECT_EQ(response["ok"], true) << response.dump();
  return response.value("result", Json());
}

// An event may come before the answer of the request that caused it, so those already seen
// count too.
std::optional<Json> event_where(DaemonProcess& side, std::string_view name,
                                const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit = 30s) {
  return side.wait_seen_or_new(
      [&](const Json& line) { return line.value("event", "") == name && match(line["data"]); }, limit);
}

void write_file(const std::filesystem::path& path, std::size_t bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string block(64 * 1024, 'g');
  for (std::size_t done = 0; done < bytes; done += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
}

// Where one daemon runs: this network (loopback) or a namespace, bound to the address given.
struct Spot {
  DaemonProcess::Place place;
  std::string bind = "127.0.0.1:0";
};

// A host and a guest, each a daemon of its own, with a guest session between them.
struct GuestPair {
  Sandbox box;
  Spot host_spot;
  Spot guest_spot;
  std::optional<DaemonProcess> host;
  std::optional<DaemonProcess> guest;
  Json host_status;
  Json guest_status;
  std::string session_id;

  void start_guest() {
    guest.emplace(DaemonProcess::file_store_args(box / "g", {"--bind", guest_spot.bind}), guest_spot.place);
    guest_status = guest->wait_ready()["status"];
  }

  // Ends the guest's daemon with `sig`; true once it has exited, its report checked.
  bool stop_guest(int sig) {
    guest->signal(sig);
    const bool exited = guest->wait_exit(15s).has_value();
    no_sanitizer_report(*guest);
    guest.reset();
    return exited;
  }

  // A daemon built with a sanitizer reports on its standard error and runs on.
  static void no_sanitizer_report(DaemonProcess& daemon) {
    const std::string text = daemon.stderr_text();
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
  }

  ~GuestPair() {
    for (std::optional<DaemonProcess>* side : {&host, &guest}) {
      if (!*side) continue;
      (*side)->signal(SIGTERM);
      (void)(*side)->wait_exit(15s);
      no_sanitizer_report(**side);
    }
  }

  explicit GuestPair(Spot host_at = {}, Spot guest_at = {})
      : host_spot(std::move(host_at)), guest_spot(std::move(guest_at)) {
    host.emplace(DaemonProcess::file_store_args(box / "h", {"--bind", host_spot.bind}), host_spot.place);
    host_status = host->wait_ready()["status"];
    start_guest();
  }

  // A file the host sends at `bps` and the guest accepts into "dl"; its transfer id once the
  // guest has received a second's worth.
  std::string send_file_slowly(std::size_t bytes, std::uint64_t bps) {
    result_of(host->request("update_settings", {{"send_limit_bps", bps}}));
    write_file(box / "send/big.bin", bytes);
    const std::string id = result_of(host->request(
        "guest_send", {{"session_id", session_id}, {"paths", {(box / "send/big.bin").string()}}}))["transfer_id"];
    if (!event_where(*guest, "offer_received", [&](const Json& d) { return d["transfer"]["transfer_id"] == id; }))
      return "";
    result_of(guest->request("respond_offer", {{"transfer_id", id}, {"accept", true}, {"destination", (box / "dl").string()}}));
    return guest->wait_transfer_bytes(id, bps) ? id : "";
  }

  // The same settings on both sides.
  void set_both(const Json& settings) {
    for (DaemonProcess* side : {&*host, &*guest}) {
      result_of(side->request("update_settings", settings));
      (void)side->take_events();
    }
  }

  // Invitation by text, join, approval and both confirmations, up to the linked session.
  void open() {
    const Json made = result_of(host->request("create_guest_invitation", {{"via", "text"}, {"seconds", 30}}));
    const std::string text = made.value("invitation", "");
    ASSERT_TRUE(text.starts_with("marnguest1.")) << made.dump();
    EXPECT_TRUE(made["pairing_id"].is_null());
    const std::string pasted = text.substr(0, 20) + "\n " + text.substr(20);
    const std::string joining = result_of(guest->request("join_guest", {{"invitation", pasted}})).value("pairing_id", "");
    verify(joining, "");
  }

  // A code through the pairing service (set on both), typed on the guest; the pairing ids
  // (host, guest).
  std::pair<std::string, std::string> code_up_to_the_join() {
    const Json made = result_of(host->request("create_guest_invitation", {{"via", "code"}}));
    EXPECT_EQ(made.size(), 3u);
    EXPECT_TRUE(made["invitation"].is_null() && made["seconds"].is_null()) << made.dump();
    const std::string offered = made.value("pairing_id", "");
    auto shown = event_where(*host, "pairing_code", [&](const Json& d) { return d["pairing_id"] == offered; });
    if (!shown) return {offered, ""};
    const std::string typed = (*shown)["data"]["code"];
    return {offered, result_of(guest->request("join_guest", {{"code", typed}})).value("pairing_id", "")};
  }

  // By code, up to the linked session.
  void open_by_code() {
    const auto [offered, joining] = code_up_to_the_join();
    ASSERT_FALSE(joining.empty());
    verify(joining, offered);
  }

  // The host is asked (for pairing `offered` when known) and approves, both compare the code
  // and confirm; up to the session linked on both sides.
  void verify(const std::string& joining, const std::string& offered) {
    auto request = host->wait_event("pairing_request", 20s);
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["data"]["guest"], true);
    const std::string asked = (*request)["data"]["pairing_id"];
    if (!offered.empty()) {
      EXPECT_EQ(asked, offered);
    }
    result_of(host->request("approve_pairing", {{"pairing_id", asked}, {"approve", true}}));
    auto host_code = host->wait_event("pairing_verify");
    auto guest_code = guest->wait_event("pairing_verify");
    ASSERT_TRUE(host_code && guest_code);
    EXPECT_EQ((*host_code)["data"]["code_display"], (*guest_code)["data"]["code_display"]);
    result_of(host->request("confirm_pairing", {{"pairing_id", asked}, {"matches", true}}));
    result_of(guest->request("confirm_pairing", {{"pairing_id", joining}, {"matches", true}}));
    std::string ids[2];
    int n = 0;
    for (DaemonProcess* side : {&*host, &*guest}) {
      auto finished = side->wait_event("pairing_finished");
      ASSERT_TRUE(finished) << side->stderr_text();
      EXPECT_EQ((*finished)["data"]["ok"], true) << finished->dump();
      EXPECT_TRUE((*finished)["data"]["device"].is_null());
      ids[n++] = (*finished)["data"]["guest_session"]["session_id"].get<std::string>();
    }
    EXPECT_EQ(ids[0], ids[1]);
    session_id = ids[0];
    // The first link: the pairing's connection, or one that the dialling side makes.
    for (DaemonProcess* side : {&*host, &*guest}) {
      auto linked = side->wait_event("guest_updated", 20s);
      ASSERT_TRUE(linked);
      EXPECT_EQ((*linked)["data"]["session"]["state"], "ready");
    }
  }

  // One ready session on each side, with the other device, over a link of this path kind;
  // the host's record (null when a side does not hold exactly one).
  Json one_session_each(std::string_view path) {
    const Json on_host = result_of(host->request("list_guests"))["sessions"];
    const Json on_guest = result_of(guest->request("list_guests"))["sessions"];
    EXPECT_EQ(on_host.size(), 1u);
    EXPECT_EQ(on_guest.size(), 1u);
    if (on_host.size() != 1 || on_guest.size() != 1) return Json();
    EXPECT_EQ(on_host[0]["role"], "host");
    EXPECT_EQ(on_guest[0]["role"], "guest");
    EXPECT_EQ(on_host[0]["device_id"], guest_status["device_id"]);
    EXPECT_EQ(on_guest[0]["device_id"], host_status["device_id"]);
    for (const Json& session : {on_host[0], on_guest[0]}) {
      EXPECT_EQ(session["path"], path);
      EXPECT_EQ(session["state"], "ready");
    }
    return on_host[0];
  }

  // `content` ("paths" or "text") sent by the host and accepted by the guest (into
  // `destination` when given); its transfer id once it completed on both sides.
  std::string send_accepted(Json content, const std::filesystem::path& destination = {}) {
    content["session_id"] = session_id;
    content["end_when_done"] = false;
    const std::string id = result_of(host->request("guest_send", content))["transfer_id"];
    auto offer = event_where(*guest, "offer_received", [&](const Json& d) {
      return d["transfer"]["transfer_id"] == id && d["transfer"]["guest"] == true;
    });
    if (!offer) return "";
    Json answer = {{"transfer_id", id}, {"accept", true}};
    if (!destination.empty()) answer["destination"] = destination.string();
    result_of(guest->request("respond_offer", answer));
    if (!guest->wait_transfer(id, "completed") || !host->wait_transfer(id, "completed")) return "";
    return id;
  }
};

// The guest methods on one daemon with no session: what each answers at once.
TEST(GuestMethods, AnswerAtOnce) {
  Sandbox box;
  DaemonProcess daemon(DaemonProcess::file_store_args(box / "d"));
  daemon.wait_ready();
  EXPECT_EQ(result_of(daemon.request("list_guests")), Json({{"sessions", Json::array()}}));
  for (const auto& [seconds, window] : {std::pair{Json(), 60}, std::pair{Json(5), 10}, std::pair{Json(3600), 600}}) {
    Json params = {{"via", "nearby"}};
    if (!seconds.is_null()) params["seconds"] = seconds;
    const Json got = result_of(daemon.request("create_guest_invitation", params));
    EXPECT_EQ(got.size(), 3u);
    EXPECT_TRUE(got["pairing_id"].is_null() && got["invitation"].is_null());
    EXPECT_EQ(got["seconds"], window);
  }
  const std::string pairing = result_of(daemon.request("create_invitation"))["invitation"];
  const std::string unknown(32, 'a');
  const std::string either = "give either \"paths\" or \"text\"";
  struct Case {
    std::string method;
    Json params;
    std::string code;
    std::string message;
  } cases[] = {
      {"create_guest_invitation", {{"via", "Text"}}, "invalid_request", R"("via" must be "code", "text" or "nearby")"},
      {"join_guest", {{"invitation", pairing}}, "invalid_request",
       "this is not a guest invitation (it starts with marnguest1)"},
      {"join_guest", {{"invitation", "marnguest1"}}, "invalid_request", "this is not an Ondrix Marn invitation"},
      {"join_guest", {{"addresses", Json::array()}}, "invalid_request", "no address given"},
      {"join_guest", {{"code", 5}}, "invalid_request",
       R"(give exactly one of "code", "invitation", "short_id" or "addresses")"},
      {"guest_send", {{"session_id", unknown}, {"paths", {"/a"}}, {"text", "t"}}, "invalid_request", either},
      {"guest_send", {{"session_id", unknown}, {"paths", "/a"}}, "invalid_request", either},
      {"guest_send", {{"session_id", unknown}, {"text", "t"}, {"end_when_done", nullptr}}, "invalid_request",
       R"("end_when_done" must be true or false)"},
      {"guest_send", {{"session_id", unknown}, {"text", "t"}}, "not_found", "no such guest session"},
      {"end_guest_session", {{"session_id", unknown}}, "not_found", "no such guest session"},
      {"resume_guest_session", {{"session_id", unknown}}, "not_found", "no such guest session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params.dump());
    const Json response = daemon.request(c.method, c.params);
    EXPECT_EQ(response["ok"], false);
    EXPECT_EQ(response["error"]["code"], c.code);
    EXPECT_EQ(response["error"]["message"], c.message);
  }
}

TEST(GuestProcesses, HostSendsATextAndAFolderToAGuestJoinedByText) {
  GuestPair two;
  two.open();
  ASSERT_FALSE(two.session_id.empty());
  EXPECT_EQ(two.one_session_each("lan").size(), 13u);

  // A text, asked and accepted.
  const std::string text_id = two.send_accepted({{"text", "for the guest"}});
  ASSERT_FALSE(text_id.empty());
  EXPECT_EQ(result_of(two.guest->request("get_text", {{"transfer_id", text_id}}))["text"], "for the guest");
  EXPECT_FALSE(std::filesystem::exists(two.box / "h/outbox" / text_id));

  // A folder, into a folder the guest picks.
  write_file(two.box / "send/album/a.bin", 300 * 1024);
  write_file(two.box / "send/album/inner/b.bin", 10);
  const std::string files_id = two.send_accepted({{"paths", {(two.box / "send/album").string()}}}, two.box / "dl");
  ASSERT_FALSE(files_id.empty());
  EXPECT_EQ(std::filesystem::file_size(two.box / "dl/album/a.bin"), 300u * 1024);
  EXPECT_EQ(std::filesystem::file_size(two.box / "dl/album/inner/b.bin"), 10u);
  const Json guest_session = result_of(two.guest->request("list_guests"))["sessions"][0];
  EXPECT_EQ(guest_session["transfers"], Json::array({text_id, files_id}));

  // Only the host sends; neither trusts the other.
  const Json refused = two.guest->request("guest_send", {{"session_id", two.session_id}, {"text", "back"}});
  EXPECT_EQ(refused["error"]["message"], "only the device that made the invitation sends in a guest session");
  for (DaemonProcess* side : {&*two.host, &*two.guest})
    EXPECT_EQ(result_of(side->request("list_devices"))["devices"], Json::array());

  // The host ends it; the guest hears of it.
  result_of(two.host->request("end_guest_session", {{"session_id", two.session_id}}));
  auto ended_here = two.host->wait_event("guest_ended");
  auto ended_there = two.guest->wait_event("guest_ended");
  ASSERT_TRUE(ended_here && ended_there);
  EXPECT_EQ((*ended_here)["data"]["reason"], "ended_here");
  EXPECT_EQ((*ended_there)["data"]["reason"], "ended_by_peer");
  EXPECT_EQ(result_of(two.guest->request("list_guests"))["sessions"], Json::array());
  EXPECT_EQ(two.host->request("end_guest_session", {{"session_id", two.session_id}})["error"]["message"],
            "no such guest session");
}

// By code through the test pairing service: neither side dials the pairing's connection, so
// the session's first link is one that the side with the smaller id dials and the other awaits.
TEST(GuestByCode, HostSendsATextAndAFileToAGuestJoinedByCode) {
  PairingService service;
  GuestPair two;
  two.set_both({{"pairing_service_enabled", true}, {"pairing_service_url", service.url()}});
  two.open_by_code();
  ASSERT_FALSE(two.session_id.empty());
  EXPECT_FALSE(two.one_session_each("lan").is_null());
  // Joined: the code is no longer on offer.
  EXPECT_EQ(result_of(two.host->request("get_pairing_code")), (Json{{"active", false}}));

  const std::string text_id = two.send_accepted({{"text", "typed by code"}});
  ASSERT_FALSE(text_id.empty());
  EXPECT_EQ(result_of(two.guest->request("get_text", {{"transfer_id", text_id}}))["text"], "typed by code");
  write_file(two.box / "send/one.bin", 200 * 1024 + 3);
  const std::string file_id = two.send_accepted({{"paths", {(two.box / "send/one.bin").string()}}}, two.box / "dl");
  ASSERT_FALSE(file_id.empty());
  EXPECT_EQ(Sandbox::read(two.box / "dl/one.bin"), Sandbox::read(two.box / "send/one.bin"));
  for (DaemonProcess* side : {&*two.host, &*two.guest})
    EXPECT_EQ(result_of(side->request("list_devices"))["devices"], Json::array());
}

// The code way refused at once, on either side: nothing starts and the service hears nothing.
TEST(GuestByCode, RefusedAtOnceWithoutTheServiceOrAValidCode) {
  PairingService service;
  Sandbox box;
  DaemonProcess daemon(DaemonProcess::file_store_args(box / "d"));
  daemon.wait_ready();
  const Json off = {{"code", "pairing_service_off"}, {"message", "the pairing service is switched off in the settings"}};
  const Json no_address = {{"code", "pairing_service_off"}, {"message", "no pairing service address is set"}};
  const Json not_a_code = {{"code", "invalid_code"}, {"message", "this is not a valid pairing code"}};
  const std::string code = "000042-ABC-DEF-GHc";
  struct Case {
    Json settings;
    std::string method;
    Json params;
    Json error;
  } cases[] = {
      {Json::object(), "create_guest_invitation", {{"via", "code"}}, off},
      {Json::object(), "join_guest", {{"code", code}}, off},
      {{{"pairing_service_enabled", true}}, "create_guest_invitation", {{"via", "code"}}, no_address},
      {{{"pairing_service_enabled", true}}, "join_guest", {{"code", code}}, no_address},
      {{{"pairing_service_url", service.url()}}, "join_guest", {{"code", "000042"}}, not_a_code},
      {{{"pairing_service_url", service.url()}}, "join_guest", {{"code", code + "x"}}, not_a_code},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params.dump());
    if (!c.settings.empty()) result_of(daemon.request("update_settings", c.settings));
    const Json response = daemon.request(c.method, c.params);
    EXPECT_EQ(response["ok"], false);
    EXPECT_EQ(response["error"], c.error);
  }
  for (const Json& e : daemon.take_events())
    EXPECT_FALSE(e["event"].get<std::string>().starts_with("pairing")) << e.dump();
  EXPECT_EQ(service.connections(), 0u);
  EXPECT_EQ(result_of(daemon.request("list_guests"))["sessions"], Json::array());
}

// The end of one pairing: its "pairing_finished", which must be a failure; its error.
Json pairing_failure(DaemonProcess& side, const std::string& pairing_id) {
  auto finished = event_where(side, "pairing_finished", [&](const Json& d) { return d["pairing_id"] == pairing_id; });
  if (!finished) return Json();
  EXPECT_EQ((*finished)["data"]["ok"], false);
  return (*finished)["data"]["error"];
}

// The host withdraws its guest code, or the guest cancels its join while the host is asked:
// each side reports its end once, no session is made, and a withdrawn code cannot be joined.
TEST(GuestByCode, ACancelOnEitherSideMakesNoSession) {
  PairingService service;
  const Json settings = {{"pairing_service_enabled", true}, {"pairing_service_url", service.url()}};
  {
    SCOPED_TRACE("the host withdraws the code");
    GuestPair two;
    two.set_both(settings);
    const Json made = result_of(two.host->request("create_guest_invitation", {{"via", "code"}}));
    const std::string offered = made.value("pairing_id", "");
    auto shown = event_where(*two.host, "pairing_code", [&](const Json& d) { return d["pairing_id"] == offered; });
    ASSERT_TRUE(shown);
    result_of(two.host->request("cancel_pairing_code"));
    EXPECT_EQ(pairing_failure(*two.host, offered),
              (Json{{"code", "cancelled"}, {"message", "the pairing code was cancelled"}}));
    const std::string late =
        result_of(two.guest->request("join_guest", {{"code", (*shown)["data"]["code"]}})).value("pairing_id", "");
    EXPECT_EQ(pairing_failure(*two.guest, late),
              (Json{{"code", "code_unavailable"}, {"message", "this pairing code is not valid any more"}}));
    for (DaemonProcess* side : {&*two.host, &*two.guest})
      EXPECT_EQ(result_of(side->request("list_guests"))["sessions"], Json::array());
  }
  {
    SCOPED_TRACE("the guest cancels while the host is asked");
    GuestPair two;
    two.set_both(settings);
    const auto [offered, joining] = two.code_up_to_the_join();
    ASSERT_FALSE(joining.empty());
    ASSERT_TRUE(two.host->wait_event("pairing_request", 20s));
    result_of(two.guest->request("cancel_pairing", {{"pairing_id", joining}}));
    EXPECT_EQ(pairing_failure(*two.guest, joining),
              (Json{{"code", "cancelled"}, {"message", "the pairing was cancelled on this device"}}));
    EXPECT_EQ(pairing_failure(*two.host, offered),
              (Json{{"code", "cancelled_by_peer"}, {"message", "the pairing was cancelled on the other device"}}));
    for (DaemonProcess* side : {&*two.host, &*two.guest})
      EXPECT_EQ(result_of(side->request("list_guests"))["sessions"], Json::array());
  }
}

// Host and guest in two home networks, each behind its own address translator that drops what
// arrives unasked, joined by code through the service between them: the side that awaits the
// link punches towards the dialer's public address, which lets the dial in. Needs root.
TEST(GuestByCode, TheFirstLinkCrossesTwoAddressTranslators) {
  if (auto reason = PairedHomes::missing()) GTEST_SKIP() << *reason;
  Sandbox net_box;
  TwoHomes homes(net_box / "net", PairedHomes::kServicePort);
  const std::unique_ptr<PairingService> service = PairedHomes::service_on(homes);
  GuestPair two(Spot{{homes.a.lan, {}}, "[::]:47470"}, Spot{{homes.b.lan, {}}, "[::]:47470"});
  two.set_both(PairedHomes::internet_settings());
  two.open_by_code();
  ASSERT_FALSE(two.session_id.empty());
  // The link ends at the other home's router: across the internet, not within a home.
  EXPECT_FALSE(two.one_session_each("ipv4_direct").is_null());
  const std::string text_id = two.send_accepted({{"text", "from the other home"}});
  ASSERT_FALSE(text_id.empty());
  EXPECT_EQ(result_of(two.guest->request("get_text", {{"transfer_id", text_id}}))["text"], "from the other home");
  EXPECT_GT(homes.routed_udp_bytes(), 0u);
}

// The host ends the session in the middle of a file: the guest's partial data and journal go,
// and stay gone after the guest's daemon restarts.
TEST(GuestProcesses, EndingMidFileLeavesNothingOnTheGuest) {
  GuestPair two;
  two.open();
  ASSERT_FALSE(two.session_id.empty());
  const std::string id = two.send_file_slowly(8 * 1024 * 1024, 256 * 1024);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(std::filesystem::exists(two.box / "g/incoming" / (id + ".journal")));

  result_of(two.host->request("end_guest_session", {{"session_id", two.session_id}}));
  ASSERT_TRUE(two.guest->wait_event("guest_ended"));
  auto gone = [&] {
    return !std::filesystem::exists(two.box / "g/incoming" / (id + ".journal")) &&
           !std::filesystem::exists(two.box / "dl/.ondrix-marn-partial" / id);
  };
  for (int i = 0; i < 100 && !gone(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(gone());

  ASSERT_TRUE(two.stop_guest(SIGTERM));
  two.start_guest();
  EXPECT_EQ(result_of(two.guest->request("list_guests"))["sessions"], Json::array());
  EXPECT_TRUE(gone());
  EXPECT_FALSE(std::filesystem::exists(two.box / "dl/big.bin"));
}

// The "resume_until" of the guest part of a journal's header line; none without one.
std::optional<std::uint64_t> resume_until_in(const std::filesystem::path& journal) {
  std::ifstream in(journal);
  std::string first;
  if (!std::getline(in, first)) return std::nullopt;
  const Json header = Json::parse(first, nullptr, false);
  if (header.is_discarded() || !header.contains("guest")) return std::nullopt;
  return header["guest"]["resume_until"].get<std::uint64_t>();
}

// The guest's daemon stops in the middle of a file (SIGTERM, or SIGKILL with nothing said to
// the host) and starts again within the session's lifetime: the session is rebuilt from the
// journal, the guest dials the host again, and the host's transfer goes on where it stopped.
// The journal taken up carries the resumed offer's resume time, not the first one's.
TEST(GuestProcesses, ARestartedGuestResumesTheSessionAndTheTransfer) {
  for (const int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
    GuestPair two;
    two.open();
    ASSERT_FALSE(two.session_id.empty());
    const std::string id = two.send_file_slowly(4 * 1024 * 1024, 512 * 1024);
    ASSERT_FALSE(id.empty());
    const auto journal = two.box / "g/incoming" / (id + ".journal");
    const std::optional<std::uint64_t> first_until = resume_until_in(journal);
    ASSERT_TRUE(first_until);

    ASSERT_TRUE(two.stop_guest(sig));
    // The resumed offer comes in a later second than the first, whatever the throttle let by.
    std::this_thread::sleep_for(1100ms);
    if (sig == SIGTERM) {
      // The host sees the link close at once; a killed guest's link only times out.
      ASSERT_TRUE(two.host->wait_transfer(id, "waiting_for_device"));
      const Json interrupted = result_of(two.host->request("list_guests"))["sessions"][0];
      EXPECT_EQ(interrupted["state"], "interrupted");
      EXPECT_FALSE(interrupted["resume_until"].is_null());
    }

    two.start_guest();
    const Json restored = result_of(two.guest->request("list_guests"))["sessions"];
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0]["session_id"], two.session_id);
    EXPECT_EQ(restored[0]["restored"], true);
    EXPECT_EQ(restored[0]["state"], "interrupted");
    EXPECT_EQ(restored[0]["transfers"], Json::array({id}));
    EXPECT_EQ(restored[0]["resume_until"], *first_until);
    result_of(two.guest->request("resume_guest_session", {{"session_id", two.session_id}}));
    ASSERT_TRUE(two.guest->wait_event("guest_updated", 20s));
    ASSERT_TRUE(two.guest->wait_transfer_bytes(id, 3 * 512 * 1024));
    // At least a second of sending passed between the two offers.
    const std::optional<std::uint64_t> taken_up_until = resume_until_in(journal);
    ASSERT_TRUE(taken_up_until);
    EXPECT_GT(*taken_up_until, *first_until);
    ASSERT_TRUE(two.host->wait_transfer(id, "completed", 60s));
    ASSERT_TRUE(two.guest->wait_transfer(id, "completed", 30s));
    EXPECT_EQ(std::filesystem::file_size(two.box / "dl/big.bin"), 4u * 1024 * 1024);
    const Json sent = result_of(two.host->request("list_transfers"))["transfers"];
    for (const Json& t : sent) {
      if (t["transfer_id"] != id) continue;
      EXPECT_EQ(t["attempts"], 2);
    }
  }
}

// Two network namespaces joined by a veth pair, removed again with everything in them.
class TwoNamespaces {
public:
  TwoNamespaces() {
    const std::string tag = std::to_string(::getpid());
    names_ = {"marn-gh-" + tag, "marn-gg-" + tag};
    for (const std::string& name : names_) (void)ip({"netns", "add", name});
    (void)ip({"link", "add", "gst0", "netns", names_[0], "type", "veth", "peer", "name", "gst1", "netns", names_[1]});
    const char* addresses[] = {"10.232.0.1/24", "10.232.0.2/24"};
    const char* links[] = {"gst0", "gst1"};
    for (int i = 0; i < 2; ++i) {
      (void)ip({"-n", names_[i], "link", "set", "lo", "up"});
      (void)ip({"-n", names_[i], "addr", "add", addresses[i], "dev", links[i]});
      (void)ip({"-n", names_[i], "link", "set", links[i], "up"});
    }
  }
  ~TwoNamespaces() {
    for (const std::string& name : names_) (void)run_command({"ip", "netns", "del", name});
  }
  TwoNamespaces(const TwoNamespaces&) = delete;
  TwoNamespaces& operator=(const TwoNamespaces&) = delete;

  Spot host() const { return {{names_[0], {}}, "10.232.0.1:0"}; }
  Spot guest() const { return {{names_[1], {}}, "10.232.0.2:0"}; }
  // The host's end of the link between the two, down or up.
  bool set_host_link(bool up) const { return ip({"-n", names_[0], "link", "set", "gst0", up ? "up" : "down"}); }

private:
  std::vector<std::string> names_;
};

// The network between host and guest goes down in the middle of a file and comes back: the
// session is interrupted on both sides, the guest dials again, and the host's transfer goes
// on over the new link where it stopped.
TEST(GuestProcesses, ATransferResumesOnceTheNetworkComesBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root; CI runs this as root";
  if (!have_program("ip")) GTEST_SKIP() << "ip is not installed (scripts/setup installs it)";
  TwoNamespaces network;
  GuestPair two(network.host(), network.guest());
  two.open();
  ASSERT_FALSE(two.session_id.empty());
  const std::string id = two.send_file_slowly(6 * 1024 * 1024, 512 * 1024);
  ASSERT_FALSE(id.empty());

  ASSERT_TRUE(network.set_host_link(false));
  // Nothing answers any more: each side finds its link lost once it times out.
  ASSERT_TRUE(two.host->wait_transfer(id, "waiting_for_device", 90s));
  auto interrupted = event_where(*two.guest, "guest_updated",
                                 [](const Json& d) { return d["session"]["state"] == "interrupted"; }, 90s);
  ASSERT_TRUE(interrupted);
  EXPECT_FALSE((*interrupted)["data"]["session"]["resume_until"].is_null());

  ASSERT_TRUE(network.set_host_link(true));
  ASSERT_TRUE(two.host->wait_transfer(id, "completed", 120s));
  ASSERT_TRUE(two.guest->wait_transfer(id, "completed", 30s));
  EXPECT_EQ(std::filesystem::file_size(two.box / "dl/big.bin"), 6u * 1024 * 1024);
  // Without "end_when_done" the session outlives its transfer.
  const Json sessions = result_of(two.host->request("list_guests"))["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["state"], "ready");
  const Json sent = result_of(two.host->request("list_transfers"))["transfers"];
  for (const Json& t : sent) {
    if (t["transfer_id"] != id) continue;
    EXPECT_EQ(t["attempts"], 2);
  }
}

}  // namespace
}  // namespace marn::test

/*
 * Sets up two daemons in separate home networks, paired through a pairing service that runs in the
 * internet namespace. The constructor starts both, applies the internet settings, pairs them by
 * code, sets each one's receive policy for the other and shuts both down, leaving their data
 * folders behind. A test then calls start for the side it needs, queues a send from a to b and
 * follows the connect updates.
 */
#include "tests/support/paired_homes.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/run_command.h"
#include "tests/support/trusted_pair.h"

namespace marn::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A refused request is recorded as a test failure without ending the test, and without a result in
// the answer the caller gets a null Json.
Json ok_result(DaemonProcess& daemon, std::string_view method, const Json& params = Json::object()) {
  const Json answer = daemon.request(method, params, 20s);
  EXPECT_EQ(answer["ok"], true) << method << ": " << answer.dump();
  return answer.value("result", Json());
}

}  // namespace

std::optional<std::string> PairedHomes::missing() {
  if (::geteuid() != 0) return "network namespaces need root; CI runs this as root";
  for (const std::string& program : TwoHomes::programs()) {
    if (!have_program(program)) return program + " is not installed (scripts/setup installs it)";
  }
  return std::nullopt;
}

std::unique_ptr<PairingService> PairedHomes::service_on(const TwoHomes& homes) {
  PairingServiceOptions options;
  options.netns = homes.internet;
  options.host = TwoHomes::kServices;
  options.port = kServicePort;
  return std::make_unique<PairingService>(std::move(options));
}

Json PairedHomes::internet_settings() {
  // kServicePort also goes to the service and to TwoHomes, so the three must agree.
  return Json{{"pairing_service_enabled", true},
              {"pairing_service_url", "ws://127.0.0.1:" + std::to_string(kServicePort) + "/pair"},
              {"reflector_address", TwoHomes::kReflector},
              {"internet_reachable", true}};
}

PairedHomes::PairedHomes(const fs::path& root, bool symmetric_b) {
  homes = std::make_unique<TwoHomes>(root / "net", kServicePort, symmetric_b);
  service = service_on(*homes);
  const Json settings = internet_settings();
  for (auto [side, name] : {std::pair{&a, "a"}, std::pair{&b, "b"}}) {
    side->data = root / name;
    side->downloads = root / (std::string(name) + "-downloads");
    fs::create_directories(side->downloads);
    start(*side);
    // Kept in the Computer, since policies, sends and connect updates name the device after its
    // daemon has stopped.
    side->device_id = ok_result(*side->daemon, "get_status")["device_id"];
    ok_result(*side->daemon, "update_settings", settings);
  }
  // Each in its own home: the code and the pairing's last steps travel through the service.
  pair_by_code(*a.daemon, *b.daemon);
  for (Computer* side : {&a, &b}) {
    ok_result(*side->daemon, "set_device_receive_policy", {{"device_id", other(*side).device_id}, {"policy", "auto"}});
    ok_result(*side->daemon, "shutdown");
    // Dropping a DaemonProcess kills one that still runs, so the exit is awaited first.
    EXPECT_EQ(side->daemon->wait_exit(), 0);
    side->daemon.reset();
  }
}

PairedHomes::~PairedHomes() {
  // The daemons end before their namespaces go.
  a.daemon.reset();
  b.daemon.reset();
}

void PairedHomes::start(Computer& side) {
  // The new process starts before the assignment drops the old one: end a running daemon first, or
  // both would use the same data folder and port.
  side.daemon = std::make_unique<DaemonProcess>(
      std::vector<std::string>{"--data-dir", side.data.string(), "--key-store", "file", "--downloads-dir",
                               side.downloads.string(), "--bind", "[::]:47470"},
      DaemonProcess::Place{home_of(side).lan, {{"MARN_TEST_CHECK_INTERVAL_SECS", kLookEvery}}});
  side.daemon->wait_ready();
}

std::string PairedHomes::queue_send(const fs::path& source) {
  return ok_result(*a.daemon, "send", {{"paths", {source.string()}}, {"device_id", b.device_id}})
      .value("transfer_id", "");
}

std::optional<Json> PairedHomes::connect_update(Computer& side, std::string_view state) {
  const std::string& device = other(side).device_id;
  // Reads new lines only: an update already set aside during an earlier wait is not found here.
  return side.daemon->wait_for(
      [&](const Json& line) {
        // The event name is tested first, so data is not looked up in answers to requests.
        return line.value("event", "") == "connect_updated" && line["data"]["device_id"] == device &&
               line["data"]["state"] == state;
      },
      90s);
}

}  // namespace marn::test

/*
 * Brings two daemons to trust each other, either by editing their trust stores between two starts
 * or by driving real pairing requests. The constructor goes over both sides in passes, because
 * each pass needs what the one before learned of both: identities first, then trust written to
 * disk while both are stopped, then listening ports, then the exchange of addresses. Killing and
 * starting a side later reuse the folder, address and place recorded in it. The two pairing
 * functions share one tail, from the inviter's request event to the finished event on both sides.
 */
#include "tests/support/trusted_pair.h"

#include <csignal>
#include <cstdint>

#include <gtest/gtest.h>

#include "daemon/core/identity/trust_store.h"

namespace marn::test {

namespace {

std::vector<std::string> side_args(const TrustedPair::Side& side, const std::vector<std::string>& extra) {
  // The pair's own options go in front, so that an option repeated in extra comes later on the
  // command line.
  std::vector<std::string> args = extra;
  args.insert(args.begin(), {"--downloads-dir", side.downloads.string(), "--bind", side.address});
  return DaemonProcess::file_store_args(side.data_dir, args);
}

// Writes `other` into the trusted devices of the stopped daemon at `side`.
void trust_other(const TrustedPair::Side& side, const TrustedPair::Side& other) {
  auto store = identity::TrustStore::load(side.data_dir);
  ASSERT_TRUE(store) << store.error().message;
  auto id = DeviceId::from_str(other.device_id);
  ASSERT_TRUE(id);
  store->add(*id, other.device_name, "linux", {}, unix_now());
  auto saved = store->save();
  ASSERT_TRUE(saved) << saved.error().message;
}

}  // namespace

TrustedPair::TrustedPair(const std::filesystem::path& root, const std::vector<std::string>& extra,
                         const std::array<Where, 2>& where)
    : extra_(extra) {
  const std::array<const char*, 2> names = {"a", "b"};
  for (std::size_t i = 0; i < sides_.size(); ++i) {
    Side& side = sides_[i];
    side.data_dir = root / names[i] / "data";
    side.downloads = root / names[i] / "downloads";
    std::filesystem::create_directories(side.downloads);
    side.place.netns = where[i].netns;
    // Port 0 lets the system choose a free port; the second start replaces it with the one
    // reported.
    side.address = where[i].host + ":0";
    // The first start only makes the identity; the key is stored before "ready".
    DaemonProcess first(side_args(side, extra), side.place);
    const Json ready = first.wait_ready();
    side.device_id = ready["status"]["device_id"].get<std::string>();
    side.device_name = ready["status"]["device_name"].get<std::string>();
    first.signal(SIGKILL);
    // Waiting for the exit ensures that the process no longer uses the data folder when its trust
    // store is edited.
    first.wait_exit();
  }
  trust_other(sides_[0], sides_[1]);
  trust_other(sides_[1], sides_[0]);
  for (std::size_t i = 0; i < sides_.size(); ++i) {
    Side& side = sides_[i];
    side.daemon = std::make_unique<DaemonProcess>(side_args(side, extra), side.place);
    const Json ready = side.daemon->wait_ready();
    side.address = where[i].host + ":" + std::to_string(ready["status"]["listen_port"].get<int>());
  }
  for (std::size_t i = 0; i < sides_.size(); ++i) {
    const Side& other = sides_[1 - i];
    const Json answer = sides_[i].daemon->request(
        "add_device_addresses", Json{{"device_id", other.device_id}, {"addresses", Json::array({other.address})}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
  }
}

void TrustedPair::accept_automatically() {
  for (std::size_t i = 0; i < sides_.size(); ++i) {
    const Json answer = sides_[i].daemon->request("set_device_receive_policy",
                                                  Json{{"device_id", sides_[1 - i].device_id}, {"policy", "auto"}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
  }
}

void TrustedPair::kill(Side& side) {
  side.daemon->signal(SIGKILL);
  // A death by signal is expected as 128 plus its number, here 128 + 9 = 137.
  EXPECT_EQ(side.daemon->wait_exit(), 128 + SIGKILL);
  side.daemon.reset();
}

void TrustedPair::start(Side& side, const std::vector<std::string>& extra) {
  // A later "--bind" replaces the pair's own.
  std::vector<std::string> args = extra_;
  args.insert(args.end(), {"--bind", side.address});
  args.insert(args.end(), extra.begin(), extra.end());
  side.daemon = std::make_unique<DaemonProcess>(side_args(side, args), side.place);
  side.daemon->wait_ready();
}

std::string patterned_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // Multiplying by an odd constant maps each 32-bit seed to a different starting state; seed 0
  // starts from the first constant itself.
  std::uint32_t x = 2463534242u ^ (seed * 0x9e3779b9u);
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

namespace {

// Sends a request and returns its result; a refusal is recorded as a test failure without
// stopping, and a missing result comes back as null.
Json answer_of(DaemonProcess& daemon, std::string_view method, const Json& params = Json::object()) {
  const Json response = daemon.request(method, params);
  EXPECT_EQ(response["ok"], true) << method << ": " << response.dump();
  return response.value("result", Json());
}

// From the inviting side's request to both sides' "pairing_finished".
void approve_and_confirm(DaemonProcess& inviter, DaemonProcess& joiner, const std::string& joiner_id) {
  auto request = inviter.wait_event("pairing_request", 30s);
  ASSERT_TRUE(request);
  // Each side is addressed by its own id for the pairing: the inviter's comes with this event, the
  // joiner's came with the answer to its request.
  const std::string inviter_id = (*request)["data"]["pairing_id"];
  answer_of(inviter, "approve_pairing", {{"pairing_id", inviter_id}, {"approve", true}});
  // Both sides must have reached verification before either is told that it matches.
  ASSERT_TRUE(inviter.wait_event("pairing_verify", 30s) && joiner.wait_event("pairing_verify", 30s));
  answer_of(inviter, "confirm_pairing", {{"pairing_id", inviter_id}, {"matches", true}});
  answer_of(joiner, "confirm_pairing", {{"pairing_id", joiner_id}, {"matches", true}});
  for (DaemonProcess* side : {&inviter, &joiner}) {
    auto finished = side->wait_event("pairing_finished", 30s);
    ASSERT_TRUE(finished);
    EXPECT_EQ((*finished)["data"]["ok"], true) << finished->dump();
  }
}

}  // namespace

void pair_by_invitation(DaemonProcess& window, DaemonProcess& joiner) {
  const std::string invitation = answer_of(window, "create_invitation", {{"seconds", 60}}).value("invitation", "");
  const std::string joiner_id =
      answer_of(joiner, "pair_with_invitation", {{"invitation", invitation}}).value("pairing_id", "");
  approve_and_confirm(window, joiner, joiner_id);
}

void pair_by_code(DaemonProcess& inviter, DaemonProcess& joiner) {
  answer_of(inviter, "create_pairing_code");
  // The code arrives in an event, not in the answer to the request.
  auto shown = inviter.wait_event("pairing_code", 30s);
  ASSERT_TRUE(shown);
  const std::string code = (*shown)["data"]["code"];
  const std::string joiner_id = answer_of(joiner, "pair_with_code", {{"code", code}}).value("pairing_id", "");
  approve_and_confirm(inviter, joiner, joiner_id);
}

}  // namespace marn::test

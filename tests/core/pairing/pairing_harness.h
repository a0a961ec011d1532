#pragma once
// Two nodes in the test's process running the final steps of one pairing against each other
// over in-memory carriers, or one node against a scripted other side. The nodes share a
// ManualClock and one event loop, and the user's answers reach them on it, as a control
// request reaches the daemon's node.
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/async/run_on.h"
#include "daemon/core/node/core.h"
#include "daemon/core/pairing/exchange.h"
#include "daemon/core/pairing/pairing.h"
#include "daemon/core/pairing/sessions.h"
#include "tests/async/io_threads.h"
#include "tests/core/node/node_fixture.h"
#include "tests/core/pairing/carriers.h"

namespace marn::test {

struct PairingSide {
  PairingSide(std::string side_name, std::string id, std::shared_ptr<async::Clock> clock)
      : fixture(std::nullopt, std::move(clock)), name(std::move(side_name)), pairing_id(std::move(id)) {}

  const node::Node& node() const { return fixture.node(); }
  const DeviceId& id() const { return node().core().identity().device_id(); }

  // Every event so far, in order.
  const std::vector<records::Event>& events() {
    for (auto& e : fixture.take_events()) log.push_back(std::move(e));
    return log;
  }
  // The pairing's own events: the activity changes that a pairing's final steps set off in the
  // transfer list are left out.
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : events()) {
      if (!std::holds_alternative<records::Activity>(e.payload)) names.emplace_back(e.name());
    }
    return names;
  }
  template <class P>
  std::optional<P> last() {
    std::optional<P> found;
    for (const auto& e : events())
      if (const auto* p = std::get_if<P>(&e.payload)) found = *p;
    return found;
  }

  NodeFixture fixture;
  std::string name;
  std::string pairing_id;
  std::vector<records::Event> log;
  std::future<Result<identity::TrustedDevice>> result;
};

class PairingHarness {
public:
  static constexpr std::uint8_t kTranscriptByte = 0x5a;

  PairingHarness()
      : inviter("Inviter", "1111111111111111", shared_clock), joiner("Joiner", "2222222222222222", shared_clock) {}

  // Starts `side` as `role` against `peer`, over `end`.
  void start(PairingSide& side, pairing::PairingRole role, const DeviceId& peer, const std::string& peer_name,
             std::shared_ptr<MemFinal> end, bool guest = false,
             std::optional<pairing::PairSecretGift> gift = std::nullopt) {
    pairing::FinalSteps steps;
    steps.pairing_id = side.pairing_id;
    steps.start.peer_name = peer_name;
    steps.start.peer_os = "linux";
    steps.start.peer_id = peer;
    steps.start.addresses = {
        AddrPort::v4({127, 0, 0, static_cast<std::uint8_t>(role == pairing::PairingRole::joiner ? 2 : 1)}, 4747)};
    steps.start.transcript.fill(kTranscriptByte);
    steps.start.role = role;
    steps.start.entry = pairing::EntryPath::lan;
    steps.sender = end;
    steps.receiver = end;
    steps.guest = guest;
    steps.pair_secret = std::move(gift);
    side.result = spawn_future(io.executor(), pairing::pairing(side.node()).complete_pairing_with_id(std::move(steps)));
  }

  // Both sides, joined to each other.
  void start_both(bool inviter_guest = false, bool joiner_guest = false, bool with_secret = false) {
    auto [a, b] = joined_ends<MemFinal>();
    std::optional<pairing::PairSecretGift> gift;
    if (with_secret) gift = pairing::PairSecretGift{SecretBytes(secret()), std::nullopt};
    start(inviter, pairing::PairingRole::inviter, joiner.id(), joiner.name, std::move(a), inviter_guest, gift);
    start(joiner, pairing::PairingRole::joiner, inviter.id(), inviter.name, std::move(b), joiner_guest, gift);
  }

  // One side against a script: the returned end is the other side's.
  std::shared_ptr<MemFinal> start_scripted(PairingSide& side, pairing::PairingRole role, bool guest = false) {
    auto [a, b] = joined_ends<MemFinal>();
    start(side, role, id_of_other(), "Script", std::move(a), guest);
    return b;
  }

  static DeviceId id_of_other() {
    DeviceId::Bytes bytes{};
    bytes.fill(0x42);
    return DeviceId(bytes);
  }
  static std::array<std::uint8_t, 32> secret() {
    std::array<std::uint8_t, 32> s{};
    s.fill(0x17);
    return s;
  }

  void wait_event(PairingSide& side, std::string_view name) {
    ASSERT_TRUE(async::test::eventually([&] {
      for (const auto& e : side.events())
        if (e.name() == name) return true;
      return false;
    })) << side.name
        << " never emitted " << name;
  }
  // Runs `work` on the nodes' loop and gives its answer.
  template <class F>
  auto on_loop(F work) {
    return async::run_on(io.executor(), std::move(work));
  }
  Result<void> approve(PairingSide& side, bool yes) {
    return on_loop([&] { return pairing::pairing(side.node()).approve_pairing(side.pairing_id, yes); });
  }
  Result<void> confirm(PairingSide& side, bool matches) {
    return on_loop([&] { return pairing::pairing(side.node()).confirm_pairing(side.pairing_id, matches); });
  }
  Result<void> cancel(PairingSide& side) {
    return on_loop([&] { return pairing::pairing(side.node()).cancel_pairing(side.pairing_id); });
  }

  // Parked clock sleeps: each running side has one for its whole run, plus one per deadline wait.
  void wait_sleepers(std::size_t n) {
    ASSERT_TRUE(async::test::eventually([&] { return clock.sleepers() == n; })) << clock.sleepers();
  }

  static bool finished(PairingSide& side) {
    return side.result.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
  }
  static Result<identity::TrustedDevice> outcome(PairingSide& side) {
    if (side.result.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
      return MarnError::make(ErrorCode::internal, side.name + " did not finish");
    return side.result.get();
  }

  // The nodes' clock; outlives the io threads and whatever they still run.
  std::shared_ptr<async::ManualClock> shared_clock = std::make_shared<async::ManualClock>();
  async::ManualClock& clock = *shared_clock;
  async::test::IoThreads io{1};
  PairingSide inviter;
  PairingSide joiner;
};

}  // namespace marn::test

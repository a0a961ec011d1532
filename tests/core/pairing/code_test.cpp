// The node's side of code pairing that needs no service: the seconds a code has left and the
// refusals made before anything starts.
#include "daemon/core/pairing/code.h"
#include "daemon/core/pairing/pairing.h"

#include <mutex>

#include <gtest/gtest.h>

#include "daemon/core/node/core.h"
#include "daemon/core/trust/trust.h"
#include "tests/core/node/node_fixture.h"
#include "tests/core/node/edit_settings.h"

namespace marn::test {
namespace {

using namespace std::chrono_literals;

TEST(CodeSecondsLeft, RoundsUpFromWholeMilliseconds) {
  const std::chrono::steady_clock::time_point known{std::chrono::hours(1)};
  const struct {
    std::chrono::nanoseconds elapsed;
    std::uint64_t seconds;
  } cases[] = {
      {0ns, 600},         {598s - 400us, 2},  // 2.0004 s left
      {598s - 1500us, 3},                     // 2.0015 s left
      {599s + 999ms, 1},  {600s, 0},
      {900s, 0},          {-5s, 600},  // a clock that reads before the instant counts as no time passed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pairing::code_seconds_left(600s, known, known + c.elapsed), c.seconds) << c.elapsed.count();
  }
}

TEST(CodePairingRefusals, EachMissingPieceIsNamedAndNothingStarts) {
  NodeFixture fixture;
  const node::Node& node = fixture.node();
  const auto set = [&](bool enabled, std::optional<std::string> url) {
    edit_settings(node, [&](store::Settings& s) {
      s.pairing_service_enabled = enabled;
      s.pairing_service_url = std::move(url);
    });
  };
  const struct {
    bool enabled;
    std::optional<std::string> url;
    const char* message;
  } cases[] = {
      {false, "ws://127.0.0.1:9/pair", "the pairing service is switched off in the settings"},
      {true, std::nullopt, "no pairing service address is set"},
      // The test's node is built without a client.
      {true, "ws://127.0.0.1:9/pair", "this build of the core has no pairing service client"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    set(c.enabled, c.url);
    for (const auto& refused :
         {trust::trust(node).pairing_service().error(), pairing::pairing(node).create_pairing_code().error()}) {
      EXPECT_EQ(refused.code, ErrorCode::pairing_service_off);
      EXPECT_EQ(refused.message, c.message);
    }
    std::string typed = "000042-ABC-DEF-GHc";
    EXPECT_EQ(pairing::pairing(node).pair_with_code(typed).error().message, c.message);
    EXPECT_EQ(typed, "") << "the typed code is wiped";
  }
  EXPECT_FALSE(pairing::pairing(node).pairing_code());
  EXPECT_EQ(pairing::pairing(node).cancel_pairing_code().error().message, "no pairing code is active");
  EXPECT_TRUE(fixture.take_events().empty());
}

}  // namespace
}  // namespace marn::test

// The rules that decide a guest session's and a guest transfer's fate: why the sweeper ends a
// session, and which send failures only mean that the link broke.
#include <gtest/gtest.h>

#include "daemon/core/guest_link/resume.h"
#include "daemon/core/guest_link/send.h"

namespace marn::guest_link {
namespace {

using namespace std::chrono_literals;
using records::EndReason;

// Each case fixes one step in the order of the checks. "past both limits" breaks the lifetime and
// the window at once and must report expired, so the lifetime is looked at first. Both limits
// count as reached at equality: expires_at 5000 at now 5000 ends the session, 5001 does not.
TEST(GuestRules, SweeperEndsExpiredThenPastTheWindowThenIdle) {
  // The monotonic time and now are unrelated scales, 100,000 s against 5000. Idleness is measured
  // on the first and the two limits on the second, so a rule that mixed them would end the fresh
  // session.
  const async::MonoTime mono = async::MonoTime(100'000s);
  auto session = [&](std::uint64_t expires_at, std::optional<std::uint64_t> resume_until, bool linked,
                     std::int32_t running, async::MonoTime last_active) {
    guest::Session s;
    s.expires_at = expires_at;
    s.resume_until = resume_until;
    if (linked) s.link = quic::Connection{};
    s.running = running;
    s.last_active = last_active;
    return s;
  };
  const std::uint64_t now = 5000;
  // Exactly on the idle limit: 600 s without activity ends a linked session that runs nothing, 599
  // s does not.
  const auto idle_since = mono - 600s;
  struct Case {
    const char* what;
    guest::Session s;
    std::optional<EndReason> reason;
  } cases[] = {
      {"fresh and linked", session(now + 1, std::nullopt, true, 0, mono), std::nullopt},
      {"lifetime reached", session(now, std::nullopt, true, 0, mono), EndReason::expired},
      {"past both limits", session(now, now - 1, false, 0, mono), EndReason::expired},
      {"window reached", session(now + 10, now, false, 0, mono), EndReason::resume_window_over},
      {"window not yet reached", session(now + 10, now + 1, false, 0, idle_since), std::nullopt},
      {"idle 600 s on a live link", session(now + 10, std::nullopt, true, 0, idle_since), EndReason::idle},
      {"idle 599 s", session(now + 10, std::nullopt, true, 0, idle_since + 1s), std::nullopt},
      {"a transfer runs", session(now + 10, std::nullopt, true, 1, idle_since), std::nullopt},
      {"no link is never idle", session(now + 10, now + 5, false, 0, idle_since), std::nullopt},
      {"last activity ahead of the clock", session(now + 10, std::nullopt, true, 0, mono + 700s), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(guest_link::sweep_reason(c.s, now, mono), c.reason);
  }
}

// The flags matter only for some codes. A lost connection is a break whatever they say, a timeout
// only if the offer was not left unanswered, and a cancel only if no stop was raised. Declined and
// io are not breaks.
TEST(GuestRules, OnlyALostLinkLetsATransferWaitForTheNext) {
  struct Case {
    ErrorCode code;
    bool offer_unanswered;
    bool stop_raised;
    bool broke;
  } cases[] = {
      {ErrorCode::connection_lost, false, false, true},
      {ErrorCode::connection_lost, true, true, true},
      {ErrorCode::timeout, false, false, true},
      {ErrorCode::timeout, true, false, false},
      {ErrorCode::cancelled, false, false, true},
      {ErrorCode::cancelled, false, true, false},
      {ErrorCode::declined, false, false, false},
      {ErrorCode::io, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(error_code_name(c.code)) + (c.offer_unanswered ? " unanswered" : "") +
                 (c.stop_raised ? " stopped" : ""));
    EXPECT_EQ(guest_link::link_broke(c.code, c.offer_unanswered, c.stop_raised), c.broke);
  }
}

}  // namespace
}  // namespace marn::guest_link

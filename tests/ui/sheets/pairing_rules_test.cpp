/*
 * Checks the rules behind the pairing sheet as plain functions: which nearby view applies, how the
 * countdown line reads, what may be submitted, how text is trimmed, when a verification code may
 * be confirmed and which addresses an invitation offers. Time is passed in as a number, so the
 * tests need neither a widget nor a real wait. The table tests stream the row's description or
 * typed text, so a failure names its row.
 */
#include "app/ui/sheets/pairing_rules.h"

#include <gtest/gtest.h>

namespace marn::ui {
namespace {

kit::protocol::Status status(bool visible, bool discovery, std::vector<std::string> addresses = {}) {
  kit::protocol::Status s;
  s.lanVisible = visible;
  s.discoveryActive = discovery;
  s.listenAddresses = std::move(addresses);
  return s;
}

TEST(PairingRules, NearbyWayLooksAtVisibilityThenDiscoveryThenTheList) {
  struct Case {
    const char* what;
    std::optional<kit::protocol::Status> status;
    bool anyUnpaired;
    sheets::NearbyWay way;
  };
  // Earlier conditions win: the first row has computers nearby but no status and still gives off,
  // and the third has them but no discovery and gives localNetworkDenied. The last flag decides
  // only once visibility and discovery are both true.
  const std::vector<Case> cases = {
      {"no status yet, even with computers nearby", std::nullopt, true, sheets::NearbyWay::off},
      {"not visible", status(false, true), true, sheets::NearbyWay::off},
      {"visible, discovery refused, computers known", status(true, false), true, sheets::NearbyWay::localNetworkDenied},
      {"nothing found", status(true, true), false, sheets::NearbyWay::empty},
      {"computers found", status(true, true), true, sheets::NearbyWay::list},
  };
  for (const Case& c : cases) EXPECT_EQ(sheets::nearbyWay(c.status, c.anyUnpaired), c.way) << c.what;
}

TEST(PairingRules, OpenWindowLineCountsDownAndTurnsIntoWaitAgainAtTheMoment) {
  using Kind = sheets::OpenWindowLine::Kind;
  const kit::model::Date now = 5000;
  EXPECT_EQ(sheets::openWindowLine(std::nullopt, now), sheets::OpenWindowLine{});
  // The 118.3 seconds left are rounded up to 119, which reads 1:59; rounding down would give 1:58.
  EXPECT_EQ(sheets::openWindowLine(now + 118.3, now),
            (sheets::OpenWindowLine{Kind::waiting, "Another computer can now ask to pair with this computer: 1:59"}));
  // The end moment itself already counts as over, just like a time 40 seconds past it.
  EXPECT_EQ(sheets::openWindowLine(now, now).kind, Kind::notWaiting);
  EXPECT_EQ(sheets::openWindowLine(now - 40, now).kind, Kind::notWaiting);
}

TEST(PairingRules, WhatMayBeSubmitted) {
  struct Case {
    const char* typed;
    bool code, invitation;
  };
  // A code needs at least one letter or digit, while an invitation needs only something other than
  // whitespace, so the row of dashes splits the two.
  const std::vector<Case> cases = {
      {"", false, false},
      {" \n\t ", false, false},
      {" - -- ", false, true},
      {"a", true, true},
      {"  7 ", true, true},
      {"ab-cd 12", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sheets::canSubmitCode(c.typed, false, false), c.code) << '"' << c.typed << '"';
    EXPECT_EQ(sheets::canSubmitInvitation(c.typed, false), c.invitation) << '"' << c.typed << '"';
  }
  EXPECT_FALSE(sheets::canSubmitCode("ab12", true, false)) << "busy";
  EXPECT_FALSE(sheets::canSubmitCode("ab12", false, true)) << "locked";
  EXPECT_FALSE(sheets::canSubmitInvitation("marn1.abc", true)) << "busy";
}

TEST(PairingRules, TrimmedTextDropsBlanksAndLineBreaksAtBothEndsOnly) {
  EXPECT_EQ(sheets::trimmedText("  ab 12\r\n"), "ab 12");
  // A no-break space and a Unicode line separator are trimmed as well, not only the ASCII blanks.
  EXPECT_EQ(sheets::trimmedText("\u00A0x\u2028"), "x");
  EXPECT_EQ(sheets::trimmedText(" \n "), "");
}

TEST(PairingRules, VerifyCodeIsArmedTwoSecondsAfterItAppeared) {
  const kit::model::Date shown = 7000;
  EXPECT_FALSE(sheets::verifyArmed(shown, shown));
  // The limit is inclusive: 1.999 seconds is too early, exactly 2 is enough.
  EXPECT_FALSE(sheets::verifyArmed(shown, shown + 1.999));
  EXPECT_TRUE(sheets::verifyArmed(shown, shown + 2));
  EXPECT_TRUE(sheets::verifyArmed(shown, shown + 60));
}

TEST(PairingRules, InvitationAddressesAreAllThenTheCoresInItsOrder) {
  EXPECT_EQ(sheets::invitationAddresses(std::nullopt), (std::vector<sheets::AddressChoice>{{"All", ""}}));
  EXPECT_EQ(sheets::invitationAddresses(status(true, true, {"192.168.1.20:47470", "[2001:db8::5]:47470"})),
            (std::vector<sheets::AddressChoice>{{"All", ""},
                                        {"192.168.1.20:47470 (Local network)", "192.168.1.20:47470"},
                                        {"[2001:db8::5]:47470 (Internet (IPv6))", "[2001:db8::5]:47470"}}));
  // The empty value behind the All entry becomes no list at all, not a list holding one empty
  // string.
  EXPECT_EQ(sheets::invitationAddressList(""), std::nullopt);
  EXPECT_EQ(sheets::invitationAddressList("10.0.0.2:47470"), (std::vector<std::string>{"10.0.0.2:47470"}));
}

}  // namespace
}  // namespace marn::ui

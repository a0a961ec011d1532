/*
 * Checks the mapping from a pairing flow to what the sheet draws, without building a widget.
 * pairingStep picks the kind of step and pairingCase gives the position that decides whether a
 * step is kept or made anew; several cases may share a step but not a position. The message and
 * waiting texts come from the same flow value and are absent for cases that have none. Names from
 * another computer are cleaned before they enter a text.
 */
#include "app/ui/sheets/pairing_steps.h"

#include <set>

#include <gtest/gtest.h>

namespace marn::ui {
namespace {

using Flow = kit::model::PairingFlow;
using Tint = sheets::PairingMessage::Tint;

// Sets only the two names, the fields that matter for the title. Leaving out localName means that
// the user gave no name of their own.
kit::protocol::TrustedDevice device(std::string peerName, std::optional<std::string> localName = std::nullopt) {
  kit::protocol::TrustedDevice d;
  d.peerName = std::move(peerName);
  d.localName = std::move(localName);
  return d;
}

TEST(PairingSteps, EveryCaseHasItsStepAndItsOwnPosition) {
  struct Case {
    Flow flow;
    sheets::PairingStep step;
  };
  const std::vector<Case> cases = {
      {{Flow::Choose{}}, sheets::PairingStep::choose},
      {{Flow::Invitation{"marn1.x", 100}}, sheets::PairingStep::invitation},
      {{Flow::Paste{"bad"}}, sheets::PairingStep::paste},
      {{Flow::ServiceInfo{kit::model::CodeAction::enter}}, sheets::PairingStep::serviceInfo},
      {{Flow::Code{"AB12", 100, 300}}, sheets::PairingStep::code},
      {{Flow::CodeExpired{}}, sheets::PairingStep::codeExpired},
      {{Flow::EnterCode{}}, sheets::PairingStep::enterCode},
      {{Flow::ResetIdentity{true}}, sheets::PairingStep::resetIdentity},
      {{Flow::Request{}}, sheets::PairingStep::request},
      {{Flow::Verify{}}, sheets::PairingStep::verify},
      {{Flow::Connecting{}}, sheets::PairingStep::waiting},
      {{Flow::AwaitingApproval{}}, sheets::PairingStep::waiting},
      {{Flow::ServiceOff{}}, sheets::PairingStep::message},
      {{Flow::ServiceUnavailable{}}, sheets::PairingStep::message},
      {{Flow::Done{}}, sheets::PairingStep::message},
      {{Flow::Failed{"t", "x"}}, sheets::PairingStep::message},
  };
  // A set drops duplicates, so its size equals the number of rows only if no two cases share a
  // position.
  std::set<std::size_t> positions;
  for (const Case& c : cases) {
    EXPECT_EQ(sheets::pairingStep(c.flow), c.step) << c.flow.value.index();
    positions.insert(sheets::pairingCase(c.flow));
  }
  // The two waiting cases and the four message cases are told apart, so a step starts afresh
  // when the flow moves between them.
  EXPECT_EQ(positions.size(), cases.size());
  // New values in the same case keep the position, and with it the step's typed text.
  EXPECT_EQ(sheets::pairingCase({Flow::EnterCode{}}), sheets::pairingCase({Flow::EnterCode{"wrong", 1060}}));
}

TEST(PairingSteps, MessagesOfTheClosingCases) {
  struct Case {
    Flow flow;
    sheets::PairingMessage expected;
  };
  // The two flags at the end separate the cases: both are true for ServiceOff, only the first for
  // ServiceUnavailable, and neither for Done or Failed. Done shows the local name "Office"
  // although the peer name is also set, and Failed passes its title and text through unchanged.
  const std::vector<Case> cases = {
      {{Flow::ServiceOff{}},
       {"icloud.slash", Tint::secondary, "With a pairing code",
        "The Ondrix pairing service is turned off. To pair with a code, turn it on in Settings, Network.", "Close",
        true, true}},
      {{Flow::ServiceUnavailable{}},
       {"icloud.slash", Tint::secondary, "With a pairing code",
        "Pairing with a code is not available yet. The Ondrix pairing service it needs is not running. You can pair "
        "on your local network or with an invitation text.",
        "Close", true, false}},
      {{Flow::Done{device("Anna's Laptop", "Office")}},
       {"checkmark.seal.fill", Tint::success, "\"\u2068Office\u2069\" is now trusted",
        "You can send files to each other. You can remove the trust at any time under Devices.", "Done", false, false}},
      {{Flow::Failed{"Pairing failed", "No answer."}},
       {"xmark.shield", Tint::secondary, "Pairing failed", "No answer.", "Close", false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(sheets::pairingMessage(c.flow), c.expected) << c.expected.title;
  // A case drawn by another step has no message, which is told apart from an empty one.
  EXPECT_EQ(sheets::pairingMessage({Flow::Choose{}}), std::nullopt);
}

TEST(PairingSteps, DoneWithoutALocalNameUsesThePeerNameMadeSafe) {
  // A right-to-left override in a name chosen by the other computer would turn the title around:
  // the name stands cleaned, on one line and isolated.
  const auto message = sheets::pairingMessage({Flow::Done{device("Anna\u202E\n Laptop", "")}});
  ASSERT_TRUE(message);
  EXPECT_EQ(message->title, "\"\u2068Anna  Laptop\u2069\" is now trusted");
}

TEST(PairingSteps, WaitingTextNamesThePeerOnceItIsKnown) {
  kit::protocol::PairingPeer peer;
  // The trailing right-to-left mark is invisible and must not reach the text below.
  peer.peerName = "Ben\u200F";
  // A known peer changes nothing while connecting; its name appears only once approval is awaited.
  EXPECT_EQ(sheets::waitingText({Flow::Connecting{}}, peer), "Setting up a secure connection…");
  EXPECT_EQ(sheets::waitingText({Flow::AwaitingApproval{}}, std::nullopt), "Waiting for approval…");
  EXPECT_EQ(sheets::waitingText({Flow::AwaitingApproval{}}, peer), "Waiting for \"\u2068Ben\u2069\" to approve…");
  EXPECT_EQ(sheets::waitingText({Flow::Choose{}}, peer), std::nullopt);
}

}  // namespace
}  // namespace marn::ui

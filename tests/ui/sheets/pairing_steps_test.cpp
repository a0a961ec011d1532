#include "app/ui/sheets/pairing_steps.h"

#include <set>

#include <gtest/gtest.h>

namespace marn::ui {
namespace {

using Flow = kit::model::PairingFlow;
using Tint = PairingMessage::Tint;

kit::protocol::TrustedDevice device(std::string peerName, std::optional<std::string> localName = std::nullopt) {
  kit::protocol::TrustedDevice d;
  d.peerName = std::move(peerName);
  d.localName = std::move(localName);
  return d;
}

TEST(PairingSteps, EveryCaseHasItsStepAndItsOwnPosition) {
  struct Case {
    Flow flow;
    PairingStep step;
  };
  const std::vector<Case> cases = {
      {{Flow::Choose{}}, PairingStep::choose},
      {{Flow::Invitation{"marn1.x", 100}}, PairingStep::invitation},
      {{Flow::Paste{"bad"}}, PairingStep::paste},
      {{Flow::ServiceInfo{kit::model::CodeAction::enter}}, PairingStep::serviceInfo},
      {{Flow::Code{"AB12", 100, 300}}, PairingStep::code},
      {{Flow::CodeExpired{}}, PairingStep::codeExpired},
      {{Flow::EnterCode{}}, PairingStep::enterCode},
      {{Flow::ResetIdentity{true}}, PairingStep::resetIdentity},
      {{Flow::Request{}}, PairingStep::request},
      {{Flow::Verify{}}, PairingStep::verify},
      {{Flow::Connecting{}}, PairingStep::waiting},
      {{Flow::AwaitingApproval{}}, PairingStep::waiting},
      {{Flow::ServiceOff{}}, PairingStep::message},
      {{Flow::ServiceUnavailable{}}, PairingStep::message},
      {{Flow::Done{}}, PairingStep::message},
      {{Flow::Failed{"t", "x"}}, PairingStep::message},
  };
  std::set<std::size_t> positions;
  for (const Case& c : cases) {
    EXPECT_EQ(pairingStep(c.flow), c.step) << c.flow.value.index();
    positions.insert(pairingCase(c.flow));
  }
  // The two waiting cases and the four message cases are told apart, so a step starts afresh
  // when the flow moves between them.
  EXPECT_EQ(positions.size(), cases.size());
  // New values in the same case keep the position, and with it the step's typed text.
  EXPECT_EQ(pairingCase({Flow::EnterCode{}}), pairingCase({Flow::EnterCode{"wrong", 1060}}));
}

TEST(PairingSteps, MessagesOfTheClosingCases) {
  struct Case {
    Flow flow;
    PairingMessage expected;
  };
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
  for (const Case& c : cases) EXPECT_EQ(pairingMessage(c.flow), c.expected) << c.expected.title;
  EXPECT_EQ(pairingMessage({Flow::Choose{}}), std::nullopt);
}

TEST(PairingSteps, DoneWithoutALocalNameUsesThePeerNameMadeSafe) {
  // A right-to-left override in a name chosen by the other computer would turn the title around:
  // the name stands cleaned, on one line and isolated.
  const auto message = pairingMessage({Flow::Done{device("Anna\u202E\n Laptop", "")}});
  ASSERT_TRUE(message);
  EXPECT_EQ(message->title, "\"\u2068Anna  Laptop\u2069\" is now trusted");
}

TEST(PairingSteps, WaitingTextNamesThePeerOnceItIsKnown) {
  kit::protocol::PairingPeer peer;
  peer.peerName = "Ben\u200F";
  EXPECT_EQ(waitingText({Flow::Connecting{}}, peer), "Setting up a secure connection…");
  EXPECT_EQ(waitingText({Flow::AwaitingApproval{}}, std::nullopt), "Waiting for approval…");
  EXPECT_EQ(waitingText({Flow::AwaitingApproval{}}, peer), "Waiting for \"\u2068Ben\u2069\" to approve…");
  EXPECT_EQ(waitingText({Flow::Choose{}}, peer), std::nullopt);
}

}  // namespace
}  // namespace marn::ui

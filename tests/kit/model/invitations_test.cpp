// Invitation texts, typed addresses and connection details.
#include <algorithm>

#include <gtest/gtest.h>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "tests/kit/model/model_fixture.h"

namespace marn::kit::model {
namespace {

using Flow = PairingFlow;

// Adds to the shared model fixture a way to read what a coroutine of the model returns, since
// run() takes coroutines that return nothing.
class InvitationTest : public ModelTest {
protected:
  // Runs the operation through a small wrapper coroutine and hands back its optional. The outer
  // optional in out tells an operation that has not finished apart from one that finished with
  // nullopt.
  template <typename T>
  std::optional<T> result(boost::asio::awaitable<std::optional<T>> op) {
    std::optional<std::optional<T>> out;
    // The awaitable and the target come in as parameters, so the coroutine frame holds them itself
    // instead of reading captures out of the lambda object. The target is a reference, so out has
    // to live while the body runs.
    auto body = [](boost::asio::awaitable<std::optional<T>> call,
                   std::optional<std::optional<T>>& into) -> boost::asio::awaitable<void> {
      into = co_await std::move(call);
    };
    run(body(std::move(op), out));
    // run() can return while a held request is still waiting. That shows up here as a test
    // failure, and value_or then yields nullopt instead of throwing.
    EXPECT_TRUE(out.has_value());
    return out.value_or(std::nullopt);
  }
};

TEST_F(InvitationTest, MakingAnInvitation) {
  const protocol::TrustedDevice office = device("d1", "Office");
  ready({office});
  struct Case {
    std::int64_t asked;
    double lasts;
  };
  // Asking for 900 gives an expiry of kStart + 600, while 300 comes through unchanged, so the
  // table has one shortened and one untouched lifetime. The 300 case must stay last, because the
  // expiry steps after the loop work on the invitation it leaves open.
  for (const Case c : {Case{900, 600}, Case{300, 300}}) {
    // Back to the first step, so that the invitation of the previous case cannot satisfy the
    // checks of this one.
    model_->pairing.set(Flow{Flow::Choose{}});
    run(model_->createInvitation(c.asked, std::nullopt));
    const auto* shown = model_->pairing.get()->get<Flow::Invitation>();
    ASSERT_NE(shown, nullptr) << c.asked;
    EXPECT_TRUE(shown->text.starts_with("marn1."));
    EXPECT_EQ(shown->expires, kStart + c.lasts) << c.asked;
  }
  // Its expiry turns the sheet back to the first step.
  advance(299.9);
  // The open invitation ends at kStart + 300. At 299.9 a tick leaves it alone, and the further 0.1
  // reaches the expiry, which is enough for the next tick to close it.
  model_->tick();
  EXPECT_TRUE(model_->pairing.get()->get<Flow::Invitation>());
  advance(0.1);
  model_->tick();
  EXPECT_EQ(model_->pairing.get(), Flow{Flow::Choose{}});
  // Reading the recorded requests also empties the record, so the exact comparison below sees just
  // the repair request.
  requests();

  // Re-pairing asks through the repair request; a failure is the standard report and keeps
  // the step.
  model_->endPairing();
  // The device chosen here outlasts a direct change of the sheet: after pairing is set to Choose
  // below, createInvitation still asks through repair_device, which is why that is the request to
  // refuse.
  model_->pairAgain(office);
  run(model_->createInvitation(600, std::vector<std::string>{"203.0.113.9:47470"}));
  EXPECT_EQ(requests(), std::vector<std::string>{"repair_device"});
  EXPECT_TRUE(model_->pairing.get()->get<Flow::Invitation>());
  model_->pairing.set(Flow{Flow::Choose{}});
  service_->refuseNext("repair_device", code("not_found"));
  run(model_->createInvitation(600, std::nullopt));
  EXPECT_EQ(model_->pairing.get(), Flow{Flow::Choose{}});
  EXPECT_EQ(model_->problem.get(), strings::Texts::error(code("not_found"), "", "", false));
}

TEST_F(InvitationTest, PastedTextsChooseTheirRoute) {
  ready();
  struct Case {
    const char* name;
    std::string typed;
    std::vector<std::string> sent;
    Flow after;
  };
  // Three of the rows end here: the paste step stays open and carries the error text.
  const Flow invalid{Flow::Paste{strings::L10n::errorInvitationInvalid()}};
  const std::string invitation = "marn1.eyJrIjoieG5zeXk2eTJneHMzemZxd3JzZnp5b24yaHpjdXhsYXltcTR0ems";
  // An empty sent list means the text was turned down before any request went out. The marn1.
  // prefix alone picks the invitation route, so "marn1.short" does reach the service and is
  // refused there, while "studio.local" has no port and goes nowhere.
  const Case cases[] = {
      // Broken over lines and indented by a mail program: still an invitation.
      {"invitation with breaks",
       "  " + invitation.substr(0, 20) + "\n  " + invitation.substr(20) + " \r\n",
       {"pair_with_invitation"},
       Flow{Flow::AwaitingApproval{}}},
      {"two addresses", "192.168.1.20:47470, [fe80::1]:47470", {"pair_with_address"}, Flow{Flow::AwaitingApproval{}}},
      {"a word", "hello", {}, invalid},
      {"a host without a port", "studio.local", {}, invalid},
      {"the core refuses the text", "marn1.short", {"pair_with_invitation"}, invalid},
  };
  for (const Case& c : cases) {
    // Drops the sheet left by the previous row before the paste step opens again, so that each row
    // starts from the same place.
    model_->endPairing();
    model_->pasteInvitation();
    run(model_->submitInvitation(c.typed));
    EXPECT_EQ(requests(), c.sent) << c.name;
    EXPECT_EQ(model_->pairing.get(), c.after) << c.name;
    // The flag has to be down again after a refused text as well as after an accepted one.
    EXPECT_FALSE(model_->pairingStarting) << c.name;
  }

  struct Refusal {
    protocol::MarnError error;
    std::string text;
  };
  // In this flow pairing_closed reads as an expired invitation and unreachable as a missing path,
  // not as the general error texts.
  const Refusal refusals[] = {
      {code("pairing_closed"), strings::L10n::errorInvitationExpired()},
      {code("invalid_request"), strings::L10n::errorInvitationInvalid()},
      {code("unreachable"), strings::L10n::errorPairingNoPath()},
  };
  for (const Refusal& r : refusals) {
    // A failure shows the paste step whatever the sheet showed.
    model_->pairing.set(Flow{Flow::Choose{}});
    service_->refuseNext("pair_with_invitation", r.error);
    run(model_->submitInvitation(invitation));
    EXPECT_EQ(model_->pairing.get(), (Flow{Flow::Paste{r.text}})) << r.error.code;
    // The paste step already carries the text, so the general problem stays empty and the failure
    // is not reported twice.
    EXPECT_EQ(model_->problem.get(), std::nullopt);
  }
}

TEST_F(InvitationTest, AnAnswerAfterTheSheetMovedOn) {
  ready();
  const std::string invitation = "marn1.eyJrIjoieG5zeXk2eTJneHMzemZxd3JzZnp5b24yaHpjdXhsYXltcTR0ems";
  // Over an error in the paste step, success moves to connecting.
  model_->pairing.set(Flow{Flow::Paste{strings::L10n::errorInvitationInvalid()}});
  // Holding the answer lets the test decide what the sheet shows when it arrives: run() returns
  // with the request still waiting, and release() followed by settle() delivers the answer.
  service_->hold("pair_with_invitation");
  run(model_->submitInvitation(invitation));
  // The joiner's events came first: they took the paste step already.
  EXPECT_EQ(model_->pairing.get(), Flow{Flow::AwaitingApproval{}});
  // Puts the error step back by hand, because the events have already moved the sheet on and the
  // late answer is meant to meet an error.
  model_->pairing.set(Flow{Flow::Paste{strings::L10n::errorInvitationInvalid()}});
  service_->release("pair_with_invitation");
  settle();
  EXPECT_EQ(model_->pairing.get(), Flow{Flow::Connecting{}});
  EXPECT_TRUE(model_->pairingID());

  // A sheet the user closed stays closed; the pairing's id is still known.
  model_->endPairing();
  model_->pasteInvitation();
  service_->hold("pair_with_invitation");
  run(model_->submitInvitation(invitation));
  model_->endPairing();
  service_->release("pair_with_invitation");
  settle();
  EXPECT_EQ(model_->pairing.get(), std::nullopt);
  EXPECT_TRUE(model_->pairingID());
}

TEST_F(InvitationTest, ConnectionDetails) {
  // No devices are loaded, so even details with the right prefix find no match and take the "not
  // paired" path. The prefix is what separates them from "hello".
  ready();
  // Details of a device that is not paired, and a text that is no details at all.
  EXPECT_EQ(result(model_->applyConnectionDetails("marnc1.abc")), std::nullopt);
  EXPECT_EQ(model_->problem.get(), strings::L10n::macDetailsNotPaired());
  EXPECT_EQ(result(model_->applyConnectionDetails("hello")), std::nullopt);
  EXPECT_EQ(model_->problem.get(), strings::L10n::macDetailsInvalid());

  const std::optional<std::string> mine = result(model_->connectionDetails());
  // Stops the test here if there is no text, because the next line dereferences it.
  ASSERT_TRUE(mine);
  EXPECT_TRUE(mine->starts_with("marnc1."));
  service_->refuseNext("create_connection_details", code("unreachable"));
  EXPECT_EQ(result(model_->connectionDetails()), std::nullopt);
  EXPECT_EQ(model_->problem.get(), strings::Texts::error(code("unreachable"), "", "", false));
}

TEST_F(InvitationTest, AppliedDetailsNameTheirDeviceEvenWhenTheReloadFails) {
  ready({device("d1", "Office")});
  // The refusal counts for one request. The first call therefore has to name d1 without a fresh
  // list, and the second call reloads normally.
  service_->refuseNext("list_devices", code("internal"));
  const std::optional<protocol::TrustedDevice> applied = result(model_->applyConnectionDetails("marnc1.abc"));
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->deviceId, "d1");
  // The reload that works shows the address the details added.
  const std::optional<protocol::TrustedDevice> again = result(model_->applyConnectionDetails("marnc1.abc"));
  ASSERT_TRUE(again);
  EXPECT_NE(std::find(again->addresses.begin(), again->addresses.end(), "203.0.113.44:47470"), again->addresses.end());
}

}  // namespace
}  // namespace marn::kit::model

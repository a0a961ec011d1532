// Pairing by code: readiness and the notice, the code shown in either order of answer and
// event, its expiry, the typed code and its failures (the lock after "rate_limited"), and
// the switch of the pairing service.
#include <algorithm>

#include <gtest/gtest.h>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "tests/kit/model/model_fixture.h"

namespace marn::kit::model {
namespace {

using Flow = PairingFlow;

class CodeTest : public ModelTest {
protected:
  // The pairing service configured and on, its notice seen.
  void readyForCodes() {
    // A scenario may run again on a fresh service.
    seenRequests_ = 0;
    ready();
    preferences_->setServiceNoticeShown(true);
    requests();
  }
  void serviceSettings(std::optional<std::string> url, std::optional<bool> enabled) {
    protocol::Settings s = *model_->settings.get();
    s.pairingServiceUrl = std::move(url);
    s.pairingServiceEnabled = enabled;
    model_->settings.set(s);
  }
};

TEST_F(CodeTest, ReadinessDecidesTheFirstStep) {
  ready();
  struct Case {
    const char* name;
    std::optional<std::string> url;
    std::optional<bool> enabled;
    bool noticeShown;
    Flow generate, enter;
  };
  const std::string url = simulated::FakeMarnService::serviceURL();
  const Flow unavailable{Flow::ServiceUnavailable{}}, off{Flow::ServiceOff{}};
  const Case cases[] = {
      {"no address", std::nullopt, true, true, unavailable, unavailable},
      {"empty address, notice unseen", std::string(), true, false, unavailable, unavailable},
      {"notice unseen", url, true, false, Flow{Flow::ServiceInfo{CodeAction::generate}},
       Flow{Flow::ServiceInfo{CodeAction::enter}}},
      {"off", url, false, true, off, off},
      {"never set", url, std::nullopt, true, off, off},
  };
  for (const Case& c : cases) {
    serviceSettings(c.url, c.enabled);
    preferences_->setServiceNoticeShown(c.noticeShown);
    model_->endPairing();
    run(model_->generateCode());
    EXPECT_EQ(model_->pairing.get(), c.generate) << c.name;
    model_->enterCode();
    EXPECT_EQ(model_->pairing.get(), c.enter) << c.name;
    EXPECT_FALSE(model_->madeCode) << c.name;
  }
  // None of them asked the core for anything.
  const std::vector<std::string> asked = requests();
  EXPECT_TRUE(std::find(asked.begin(), asked.end(), "create_pairing_code") == asked.end());
}

TEST_F(CodeTest, TheMadeCodeShowsInEitherOrder) {
  for (const bool answerLast : {false, true}) {
    SCOPED_TRACE(answerLast ? "answer after the event" : "answer first");
    readyForCodes();
    model_->addDevice();
    settle();
    if (answerLast) service_->hold("create_pairing_code");
    run(model_->generateCode());
    EXPECT_TRUE(model_->madeCode);
    if (answerLast) {
      EXPECT_EQ(model_->pairing.get(), Flow{Flow::Connecting{}});
      ASSERT_TRUE(model_->codeEarly);
      EXPECT_TRUE(model_->isDevicePairing(model_->codeEarly->pairingId));
      service_->release("create_pairing_code");
      settle();
    }
    EXPECT_EQ(model_->codeEarly, std::nullopt);
    const auto* shown = model_->pairing.get()->get<Flow::Code>();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->code, simulated::FakeMarnService::validCode);
    EXPECT_EQ(shown->total, 60);
    EXPECT_EQ(shown->expires, model_->now() + 60);

    // Lost three seconds after it ran out; the core is told to drop it.
    advance(62.9);
    model_->tick();
    EXPECT_TRUE(model_->pairing.get()->get<Flow::Code>());
    advance(0.1);
    model_->tick();
    EXPECT_EQ(model_->pairing.get(), Flow{Flow::CodeExpired{}});
    settle();
    const std::vector<std::string> asked = requests();
    EXPECT_EQ(asked.back(), "cancel_pairing_code");
    // The withdrawal's own finish ("cancelled") keeps the lost-code step.
    EXPECT_EQ(model_->pairing.get(), Flow{Flow::CodeExpired{}});

    // The code-expired step makes a fresh one; the core ending it says so too.
    run(model_->generateCode());
    ASSERT_TRUE(model_->pairing.get()->get<Flow::Code>());
    service_->simulateCodeExpired();
    settle();
    EXPECT_EQ(model_->pairing.get(), Flow{Flow::CodeExpired{}});
    EXPECT_EQ(model_->pairingID(), std::nullopt);
    TearDown();
  }
}

TEST_F(CodeTest, CodeEventsOfOtherPairingsOrOverOtherStepsChangeNothing) {
  readyForCodes();
  service_->hold("create_pairing_code");
  run(model_->generateCode());
  ASSERT_TRUE(model_->codeEarly);
  const std::string made = model_->codeEarly->pairingId;
  // A later event before the answer replaces the held one; one of another id is dropped.
  emit({client::MarnEvent::PairingCodeMade{protocol::PairingCode{"p-stray", "ZZZ-999", std::nullopt, 30}}});
  settle();
  service_->release("create_pairing_code");
  settle();
  EXPECT_EQ(model_->pairingID(), made);
  EXPECT_EQ(model_->pairing.get(), Flow{Flow::Connecting{}});

  emit({client::MarnEvent::PairingCodeMade{protocol::PairingCode{made, "ABC-123", std::nullopt, 30}}});
  settle();
  EXPECT_EQ(model_->pairing.get()->get<Flow::Code>()->code, "ABC-123");
  protocol::PairingVerify v{};
  v.pairingId = made;
  v.peerName = "Loft";
  emit({client::MarnEvent::PairingVerifying{v}});
  emit({client::MarnEvent::PairingCodeMade{protocol::PairingCode{made, "DEF-456", std::nullopt, 30}}});
  settle();
  EXPECT_TRUE(model_->pairing.get()->get<Flow::Verify>());

  // Without a request under way and no id, a code event is nobody's.
  model_->endPairing();
  emit({client::MarnEvent::PairingCodeMade{protocol::PairingCode{made, "ABC-123", std::nullopt, 30}}});
  settle();
  EXPECT_EQ(model_->codeEarly, std::nullopt);
  EXPECT_EQ(model_->pairing.get(), std::nullopt);
}

TEST_F(CodeTest, MakingACodeFails) {
  readyForCodes();
  struct Case {
    const char* name;
    protocol::MarnError refusal;
    bool address;
    Flow after;
  };
  const Case cases[] = {
      {"off with an address", code("pairing_service_off"), true, Flow{Flow::ServiceOff{}}},
      {"unreachable", code("pairing_service_unavailable"), true,
       Flow{Flow::Failed{strings::L10n::pairFailedTitle(), strings::L10n::errorServiceUnreachable()}}},
      {"anything else", code("internal"), true,
       Flow{Flow::Failed{strings::L10n::pairFailedTitle(), strings::L10n::errorServiceUnreachable()}}},
  };
  for (const Case& c : cases) {
    model_->endPairing();
    service_->refuseNext("create_pairing_code", c.refusal);
    run(model_->generateCode());
    EXPECT_EQ(model_->pairing.get(), c.after) << c.name;
    EXPECT_FALSE(model_->pairingStarting) << c.name;
    EXPECT_TRUE(model_->madeCode) << c.name;
    EXPECT_EQ(model_->problem.get(), std::nullopt) << c.name;
  }
  // The core turned its service off behind the model's back, and the model lost the address
  // while it asked: the core's "off" then reads as unavailable.
  protocol::SettingsChange off{};
  off.pairingServiceEnabled = false;
  auto turnOff = [](std::shared_ptr<simulated::FakeMarnService> core,
                    protocol::SettingsChange change) -> boost::asio::awaitable<void> {
    (void)co_await core->updateSettings(std::move(change));
  };
  run(turnOff(service_, off));
  model_->endPairing();
  service_->hold("create_pairing_code");
  run(model_->generateCode());
  EXPECT_EQ(model_->pairing.get(), Flow{Flow::Connecting{}});
  serviceSettings(std::nullopt, true);
  service_->release("create_pairing_code");
  settle();
  EXPECT_EQ(model_->pairing.get(), Flow{Flow::ServiceUnavailable{}});
}

TEST_F(CodeTest, TypedCodesAndTheirFailures) {
  readyForCodes();
  struct Case {
    const char* name;
    std::optional<protocol::MarnError> refusal;
    Flow after;
  };
  const std::string wait = strings::L10n::errorPairingTooManyAttempts(strings::Texts::duration(60));
  const Flow invalid{Flow::EnterCode{strings::L10n::errorCodeInvalid(), std::nullopt}};
  const Case cases[] = {
      {"invalid code", code("invalid_code"), invalid},
      {"invalid request", code("invalid_request"), invalid},
      {"unavailable", code("code_unavailable"), invalid},
      {"off", code("pairing_service_off"), Flow{Flow::ServiceOff{}}},
      {"unreachable", code("pairing_service_unavailable"),
       Flow{Flow::EnterCode{strings::L10n::errorServiceUnreachable(), std::nullopt}}},
      {"rate limited", code("rate_limited"), Flow{Flow::EnterCode{wait, kStart + 60}}},
  };
  for (const Case& c : cases) {
    model_->enterCode();
    EXPECT_EQ(model_->pairing.get(), Flow{Flow::EnterCode{}});
    service_->refuseNext("pair_with_code", *c.refusal);
    run(model_->submitCode("ABC-123"));
    EXPECT_EQ(model_->pairing.get(), c.after) << c.name;
    EXPECT_FALSE(model_->pairingStarting) << c.name;
  }
  // The lock passes at its minute and keeps the text; clearing then leaves no lock.
  advance(59.9);
  model_->tick();
  EXPECT_EQ(model_->pairing.get(), (Flow{Flow::EnterCode{wait, kStart + 60}}));
  advance(0.1);
  model_->tick();
  EXPECT_EQ(model_->pairing.get(), (Flow{Flow::EnterCode{wait, std::nullopt}}));
  model_->pairing.set(Flow{Flow::EnterCode{wait, kStart + 600}});
  model_->clearPairingError();
  EXPECT_EQ(model_->pairing.get(), (Flow{Flow::EnterCode{std::nullopt, kStart + 600}}));
  model_->pairing.set(Flow{Flow::Choose{}});
  model_->clearPairingError();
  EXPECT_EQ(model_->pairing.get(), Flow{Flow::Choose{}});

  // Without an address the core's "off" reads as unavailable.
  serviceSettings(std::nullopt, true);
  service_->refuseNext("pair_with_code", code("pairing_service_off"));
  run(model_->submitCode("ABC-123"));
  EXPECT_EQ(model_->pairing.get(), Flow{Flow::ServiceUnavailable{}});
}

// The finish of a wrong code comes with the answer; in either order the entry step ends in
// the same failure, and a good code moves on to connecting only from the entry step.
TEST_F(CodeTest, TypedCodeConvergesInEitherOrder) {
  for (const bool answerLast : {false, true}) {
    SCOPED_TRACE(answerLast ? "answer after the events" : "answer first");
    readyForCodes();
    service_->setCodeOutcome("wrong_code");
    model_->enterCode();
    if (answerLast) service_->hold("pair_with_code");
    run(model_->submitCode(simulated::FakeMarnService::validCode));
    if (answerLast) {
      EXPECT_EQ(model_->finishedEarly().size(), 1U);
      EXPECT_EQ(model_->pairing.get(), Flow{Flow::EnterCode{}});
      service_->release("pair_with_code");
      settle();
    }
    EXPECT_TRUE(model_->finishedEarly().empty());
    EXPECT_EQ(model_->pairing.get(),
              (Flow{Flow::Failed{strings::L10n::pairFailedTitle(), strings::L10n::macCodeWrong()}}));

    service_->setCodeOutcome("code_unavailable");
    model_->enterCode();
    run(model_->submitCode(simulated::FakeMarnService::validCode));
    EXPECT_EQ(model_->pairing.get(), (Flow{Flow::EnterCode{strings::L10n::errorCodeInvalid(), std::nullopt}}));
    EXPECT_EQ(model_->pairingID(), std::nullopt);

    service_->setCodeOutcome(std::nullopt);
    model_->enterCode();
    run(model_->submitCode(simulated::FakeMarnService::validCode));
    EXPECT_EQ(model_->pairing.get(), Flow{Flow::AwaitingApproval{}});
    TearDown();
  }
}

TEST_F(CodeTest, UsingTheServiceFromTheNotice) {
  ready();
  // Agreeing turns the service on, marks the notice and goes on with the same action.
  protocol::SettingsChange off{};
  off.pairingServiceEnabled = false;
  run(model_->update(off));
  for (const CodeAction action : {CodeAction::enter, CodeAction::generate}) {
    preferences_->setServiceNoticeShown(false);
    model_->endPairing();
    if (action == CodeAction::enter) {
      model_->enterCode();
    } else {
      run(model_->generateCode());
    }
    EXPECT_EQ(model_->pairing.get(), Flow{Flow::ServiceInfo{action}});
    run(model_->useService());
    EXPECT_TRUE(preferences_->serviceNoticeShown().get());
    EXPECT_TRUE(model_->pairingServiceOn());
    if (action == CodeAction::enter) {
      EXPECT_EQ(model_->pairing.get(), Flow{Flow::EnterCode{}});
    } else {
      EXPECT_TRUE(model_->pairing.get()->get<Flow::Code>());
    }
  }
  // A settings change that fails shows the unavailable step and leaves the notice unseen.
  preferences_->setServiceNoticeShown(false);
  run(model_->update(off));
  model_->endPairing();
  model_->enterCode();
  service_->refuseNext("update_settings", code("internal"));
  run(model_->useService());
  EXPECT_EQ(model_->pairing.get(), Flow{Flow::ServiceUnavailable{}});
  EXPECT_FALSE(preferences_->serviceNoticeShown().get());
  EXPECT_TRUE(model_->problem.get().has_value());
  // Not on the notice: nothing happens.
  requests();
  run(model_->useService());
  EXPECT_TRUE(requests().empty());
}

TEST_F(CodeTest, TheServiceSwitch) {
  ready();
  protocol::SettingsChange reachable{};
  reachable.internetReachable = true;
  run(model_->update(reachable));
  run(model_->setPairingService(false));
  EXPECT_FALSE(model_->pairingServiceOn());
  EXPECT_EQ(model_->settings.get()->internetReachable, false);
  run(model_->update(reachable));
  run(model_->setPairingService(true));
  EXPECT_TRUE(model_->pairingServiceOn());
  EXPECT_EQ(model_->settings.get()->internetReachable, true) << "turning on leaves reachability alone";

  // Without an address, turning on sends nothing.
  serviceSettings(std::nullopt, false);
  requests();
  run(model_->setPairingService(true));
  EXPECT_TRUE(requests().empty());
}

TEST(CodeCheck, CompleteCodes) {
  struct Case {
    const char* typed;
    bool complete;
  };
  const Case cases[] = {{"", false}, {"   ", false}, {"-", false}, {"--- .", false}, {"7", true},
                        {"k", true}, {"ж", true},    {"٣", true},  {" 4 ", true},    {"\u2028", false}};
  for (const Case& c : cases) EXPECT_EQ(AppModel::isCompleteCode(c.typed), c.complete) << c.typed;
}

}  // namespace
}  // namespace marn::kit::model

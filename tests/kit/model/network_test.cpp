// Port mapping, internet reach and diagnostics in the model, the router port's texts, and
// the identity reset on a running core, on a lost key and when it fails.
#include <gtest/gtest.h>

#include "app/kit/strings/l10n.h"
#include "tests/kit/model/model_fixture.h"

namespace marn::kit::model {
namespace {

using Strings = std::vector<std::string>;

TEST_F(ModelTest, PortMappingAndReachSendOnlyWhatMayBeSent) {
  ready();
  // Changes the model's own set of features, the one setPortMapping has to consult before it
  // sends.
  model_->features.mutate([](std::set<protocol::MarnFeature>& all) { all.erase(protocol::MarnFeature::portMapping); });
  run(model_->setPortMapping(true));
  EXPECT_TRUE(requests().empty()) << "a core without port mapping is not asked";

  model_->features.mutate([](std::set<protocol::MarnFeature>& all) { all.insert(protocol::MarnFeature::portMapping); });
  run(model_->setPortMapping(true));
  // The order matters: the status is asked for after the change has been sent.
  EXPECT_EQ(requests(), (Strings{"update_settings", "get_port_mapping"}));
  // The field is optional, so this fails on a missing value as well as on false.
  EXPECT_EQ(model_->settings.get()->portMappingEnabled, true);
  const std::optional<protocol::PortMappingStatus> mapped = model_->portMapping.get();
  ASSERT_TRUE(mapped);
  // A refused change still reloads the status; a failed status keeps the last one.
  service_->refuseNext("update_settings", code("invalid_request"));
  // Each refusal is for the next request of that name, so this one call meets both.
  service_->refuseNext("get_port_mapping", code("timeout"));
  run(model_->setPortMapping(false));
  EXPECT_EQ(requests(), (Strings{"update_settings", "get_port_mapping"}));
  EXPECT_TRUE(model_->problem.get().has_value());
  EXPECT_EQ(model_->portMapping.get(), mapped);

  // Switching reach on needs the pairing service; switching it off is always sent.
  protocol::SettingsChange off{};
  off.pairingServiceEnabled = false;
  run(model_->update(off));
  // Discards the request made by update(), so the check below sees only what setInternetReachable
  // sends.
  requests();
  run(model_->setInternetReachable(true));
  EXPECT_TRUE(requests().empty());
  run(model_->setInternetReachable(false));
  EXPECT_EQ(requests(), Strings{"update_settings"});
  protocol::SettingsChange on{};
  on.pairingServiceEnabled = true;
  run(model_->update(on));
  requests();
  // The same call that sent nothing above now sends one request, as the pairing service is on
  // again.
  run(model_->setInternetReachable(true));
  EXPECT_EQ(requests(), Strings{"update_settings"});
}

TEST_F(ModelTest, DiagnosticsLoadKeepsTheLastReportOnFailure) {
  ready();
  service_->hold("get_diagnostics");
  run(model_->loadDiagnostics());
  // run() returns once no work is ready, even though the held answer keeps the first load
  // unfinished. That is how a second load can start beside it.
  run(model_->loadDiagnostics());
  EXPECT_TRUE(model_->diagnosticsLoading.get());
  EXPECT_EQ(service_->waiting("get_diagnostics"), 2U) << "each load asks on its own";
  service_->release("get_diagnostics");
  settle();
  EXPECT_FALSE(model_->diagnosticsLoading.get());
  const std::optional<protocol::Diagnostics> first = model_->diagnostics.get();
  ASSERT_TRUE(first);
  service_->refuseNext("get_diagnostics", code("internal"));
  run(model_->loadDiagnostics());
  // A refused load leaves the first report in place, lowers the loading flag and raises no
  // problem, unlike the refused port mapping change in the test above.
  EXPECT_EQ(model_->diagnostics.get(), first);
  EXPECT_FALSE(model_->diagnosticsLoading.get());
  EXPECT_EQ(model_->problem.get(), std::nullopt);
}

TEST_F(ModelTest, RouterRuleAndStatusLines) {
  // The model is built but not started, so the values set by hand below are not replaced by
  // answers from the service.
  world();
  makeModel();
  const std::string waiting = strings::L10n::macPortWaiting();
  // Without a usable outside port the manual rule names the listening port on both sides. The
  // router rule takes the outside port first, as in 51000 to 47000.
  const std::string manual = strings::L10n::macPortManualRule("47000", "47000");
  const std::string listening = strings::L10n::macPortListening("47000");
  const std::string notTested = strings::L10n::portMappingStatusNotTested();
  struct Case {
    const char* what;
    std::int64_t listenPort;
    std::optional<bool> enabled;
    std::optional<protocol::PortMappingStatus> mapping;
    std::string rule;
    Strings lines;
  };
  const protocol::PortMappingStatus internalOnly{.state = "off", .internalPort = 47000};
  // The listening port comes from the status, or from the mapping's internalPort when the status
  // has 0; 70000 is no valid port, so the first case still waits. The outside port is what follows
  // the colon in externalAddress, and a missing port, 0 or 65536 gives none. Then the rule falls
  // back to the listening text, and the mapped and other-port lines are left out even with
  // portDiffers set. Behind another router the port still makes a rule, but the only line is the
  // one about that router.
  const Case cases[] = {
      {"no port anywhere",
       0,
       true,
       protocol::PortMappingStatus{.state = "mapped", .internalPort = 70000},
       waiting,
       {notTested}},
      {"the mapping's port when the status has none", 0, true, internalOnly, manual, {}},
      {"mapping switched off",
       47000,
       false,
       protocol::PortMappingStatus{.state = "mapped", .externalAddress = "203.0.113.5:51000"},
       manual,
       {}},
      {"no mapping known", 47000, true, std::nullopt, manual, {}},
      {"asking",
       47000,
       true,
       protocol::PortMappingStatus{.state = "asking"},
       listening,
       {strings::L10n::portMappingStatusAsking()}},
      {"mapped to another port, address changed",
       47000,
       true,
       protocol::PortMappingStatus{
           .state = "mapped", .externalAddress = "203.0.113.5:51000", .portDiffers = true, .changed = true},
       strings::L10n::macPortRouterRule("51000", "47000"),
       {strings::L10n::portMappingStatusMapped("51000"), strings::L10n::portMappingStatusOtherPort("51000"),
        strings::L10n::portMappingStatusChanged(), notTested}},
      {"mapped without a port",
       47000,
       true,
       protocol::PortMappingStatus{.state = "mapped", .externalAddress = "203.0.113.5", .portDiffers = true},
       listening,
       {notTested}},
      {"mapped to port 0",
       47000,
       true,
       protocol::PortMappingStatus{.state = "mapped", .externalAddress = "203.0.113.5:0"},
       listening,
       {notTested}},
      {"mapped above 65535, changed",
       47000,
       true,
       protocol::PortMappingStatus{.state = "mapped", .externalAddress = "203.0.113.5:65536", .changed = true},
       listening,
       {strings::L10n::portMappingStatusChanged(), notTested}},
      {"behind another router",
       47000,
       true,
       protocol::PortMappingStatus{.state = "behind_another_nat", .externalAddress = "100.64.0.9:47000"},
       strings::L10n::macPortRouterRule("47000", "47000"),
       {strings::L10n::portMappingStatusBehindAnotherNat()}},
      {"unsupported",
       47000,
       true,
       protocol::PortMappingStatus{.state = "unsupported"},
       manual,
       {strings::L10n::portMappingStatusUnsupported()}},
      {"failed",
       47000,
       true,
       protocol::PortMappingStatus{.state = "failed"},
       manual,
       {strings::L10n::portMappingStatusFailed()}},
      {"off", 47000, true, protocol::PortMappingStatus{.state = "off"}, manual, {}},
  };
  // All three inputs are set afresh for each case, so nothing carries over from the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    protocol::Status s{};
    s.listenPort = c.listenPort;
    model_->status.set(s);
    protocol::Settings settings{};
    settings.portMappingEnabled = c.enabled;
    model_->settings.set(settings);
    model_->portMapping.set(c.mapping);
    EXPECT_EQ(model_->routerPortRule(), c.rule);
    EXPECT_EQ(model_->portMappingLines(), c.lines);
  }
  model_->settings.set(std::nullopt);
  EXPECT_TRUE(model_->portMappingLines().empty());
  // The port is that of the last case's status and does not depend on the settings just removed.
  EXPECT_EQ(model_->listeningUDPPort(), 47000);
}

TEST_F(ModelTest, ResetOfARunningCore) {
  ready();
  // Only over an empty sheet.
  model_->pairing.set(PairingFlow{PairingFlow::Choose{}});
  model_->askResetIdentity();
  EXPECT_EQ(model_->pairing.get(), PairingFlow{PairingFlow::Choose{}});
  model_->pairing.set(std::nullopt);
  // Empties the record, so the check below covers the confirmation alone.
  requests();
  run(model_->confirmResetIdentity(true));
  EXPECT_TRUE(requests().empty()) << "no question showing, nothing sent";

  // A refusal turns the question into a failure step; the old identity stays.
  model_->askResetIdentity();
  // The false marks a core that is still running; the lost-key test below expects true here.
  EXPECT_EQ(model_->pairing.get(), PairingFlow{PairingFlow::ResetIdentity{false}});
  // Two refusals are tried because their texts differ: key_store_unavailable has its own, while
  // internal gets the general one.
  service_->refuseNext("reset_identity", code("key_store_unavailable"));
  run(model_->confirmResetIdentity(true));
  EXPECT_EQ(model_->pairing.get(),
            (PairingFlow{PairingFlow::Failed{strings::L10n::resetTitle(), strings::L10n::macCoreKeyStore()}}));
  EXPECT_FALSE(model_->identityNotice.get());
  // The failure step still fills the sheet, and askResetIdentity would do nothing until it is
  // cleared.
  model_->pairing.set(std::nullopt);
  model_->askResetIdentity();
  service_->refuseNext("reset_identity", code("internal"));
  run(model_->confirmResetIdentity(false));
  EXPECT_EQ(model_->pairing.get(),
            (PairingFlow{PairingFlow::Failed{strings::L10n::resetTitle(), strings::L10n::macErrorGeneral()}}));

  // The question stays while the core works, and closes with the notice raised.
  model_->pairing.set(std::nullopt);
  model_->askResetIdentity();
  service_->hold("reset_identity");
  // The answer is held, so run() comes back with the reset still under way and the question can be
  // looked at in that state.
  run(model_->confirmResetIdentity(true));
  EXPECT_EQ(model_->pairing.get(), PairingFlow{PairingFlow::ResetIdentity{false}});
  service_->release("reset_identity");
  // One settle carries the released answer, the restart of the core and the model's return to
  // ready.
  settle();
  EXPECT_EQ(model_->pairing.get(), std::nullopt);
  EXPECT_TRUE(model_->identityNotice.get());
  EXPECT_TRUE(model_->phase.get().isReady()) << "the restarted core was followed to ready";
  const Strings calls = service_->calls();
  // calls() gives the argument along with the name. The first, refused attempt also passed true,
  // so a count of one means that only the reset that went through is listed.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "reset_identity:true"), 1);
}

TEST_F(ModelTest, ResetWithALostKeyStartsANewIdentity) {
  world();
  makeModel();
  // Starting: nothing opens; nor over a core stopped for another reason.
  model_->askResetIdentity();
  EXPECT_EQ(model_->pairing.get(), std::nullopt);
  model_->start();
  settle();
  // A fatal state arrives on the stream like any other event and moves the phase. This code is not
  // about the key, so a new identity is not offered.
  emit({client::MarnEvent::Service{{client::ServiceState::Fatal{code("data_dir_locked")}}}});
  settle();
  model_->askResetIdentity();
  EXPECT_EQ(model_->pairing.get(), std::nullopt);

  emit({client::MarnEvent::Service{{client::ServiceState::Fatal{code("key_missing")}}}});
  settle();
  // The second field is empty because code() makes an error without a message.
  ASSERT_EQ(model_->phase.get(), (CorePhase{CorePhase::Fatal{"key_missing", ""}}));
  model_->askResetIdentity();
  // The true tells the sheet that the key is lost, which also decides the request sent on
  // confirming.
  EXPECT_EQ(model_->pairing.get(), PairingFlow{PairingFlow::ResetIdentity{true}});
  requests();
  std::vector<bool> phases;
  // Records at every phase change whether the model was ready. The subscription has to stay alive
  // through the confirmation, or the changes would go unheard.
  Subscription watch = model_->phase.listen([&] { phases.push_back(model_->phase.get().isReady()); });
  run(model_->confirmResetIdentity(false));
  EXPECT_EQ(model_->pairing.get(), std::nullopt);
  ASSERT_FALSE(phases.empty());
  // The first change must leave the fatal phase for one that is not ready; going straight to ready
  // would mean the model did not wait for the new core.
  EXPECT_FALSE(phases.front()) << "starting before the new core reports";
  const Strings calls = service_->calls();
  // With no running core to ask, the service is started with a new identity instead. The false is
  // the argument given to confirmResetIdentity.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "start_with_new_identity:false"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "reset_identity:false"), 0) << "no reset request to a lost core";
  EXPECT_TRUE(model_->phase.get().isReady());
  EXPECT_TRUE(model_->identityNotice.get()) << "the new core reports a reset identity";
}

}  // namespace
}  // namespace marn::kit::model

// The model over the real marn-cored through the real client: start, ready, a settings
// change, a file sent to a second real daemon seen as rows with progress, and stop; and two
// models that pair their daemons by code through the test pairing service.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/kit/client/daemon_marn_service.h"
#include "app/kit/model/app_model.h"
#include "tests/kit/model/real_loop.h"
#include "tests/support/pairing_service.h"
#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"

namespace marn::kit::model {
namespace {

using namespace std::chrono_literals;

TEST(CoredModelTest, StartChangeSendAndStop) {
  marn::test::Sandbox box;
  marn::test::TrustedPair pair(box.path());
  pair.accept_automatically();
  marn::test::TrustedPair::Side& a = pair.a();
  // The model starts a daemon of its own on this side's folder and address, so the one the pair is
  // running has to go first.
  pair.kill(a);

  // Reusing the folder keeps the trust already set up with the other side, which is why one device
  // is expected below without any pairing in this test.
  client::DaemonConfiguration configuration(marn::test::cored_program(), a.data_dir,
                                            client::DaemonConfiguration::KeyStore::file, std::nullopt, a.address);
  configuration.downloadsDirectory = a.downloads.string();
  auto service = std::make_shared<client::DaemonMarnService>(configuration);
  auto preferences = std::make_shared<Preferences>(std::make_shared<MemoryPreferencesStore>());
  Loop loop;
  auto model = AppModel::make({service, preferences, std::make_shared<async::SystemClock>(), loop.io.get_executor()});

  model->start();
  // Starting does not wait for the daemon, so status and devices are read only once the phase is
  // ready.
  ASSERT_TRUE(loop.until([&] { return model->phase.get().isReady(); }));
  ASSERT_TRUE(model->status.get().has_value());
  ASSERT_EQ(model->devices.get().size(), 1U);
  EXPECT_EQ(model->devices.get().front().deviceId, pair.b().device_id);

  protocol::SettingsChange rename{};
  rename.deviceName = "Study";
  // The flag tells when the task has finished, not whether it worked; success is judged by the new
  // name and the absence of a problem.
  bool renamed = false;
  loop.run(model->update(rename), renamed);
  ASSERT_TRUE(loop.until([&] { return renamed; }));
  EXPECT_EQ(model->settings.get()->deviceName, "Study");
  EXPECT_EQ(model->problem.get(), std::nullopt);

  // Large enough to be seen under way on loopback.
  const std::filesystem::path file = box.path() / "outgoing" / "big.bin";
  std::filesystem::create_directories(file.parent_path());
  // 64U << 20 is 67,108,864 bytes, the figure that both totals are compared with after delivery.
  marn::test::Sandbox::write_pseudo_random(file, 64U << 20, 7);
  // Every change of the list, as a window redrawing on it would see it.
  std::vector<std::int64_t> progress;
  // The callback holds references to the model and the vector. Both are declared before the
  // subscription, so they outlive it when the test's locals are destroyed in reverse order. With
  // one file to one device there is a single row to record; several rows would mix their counts
  // and upset the order check below.
  Subscription watch = model->transfers.listen([&] {
    for (const TransferGroup& row : model->rows(protocol::TransferList::active)) progress.push_back(row.bytesDone());
  });
  bool sentAsked = false;
  loop.run(model->send(std::vector<std::string>{file.string()}, {pair.b().device_id}), sentAsked);
  // Waits for a completed row rather than for the send task, with a limit of two minutes because
  // the whole file has to cross first.
  const bool delivered = loop.until([&] { return !model->rows(protocol::TransferList::completed).empty(); }, 120s);
  ASSERT_TRUE(delivered) << (model->problem.get() ? *model->problem.get() : "no problem shown");
  EXPECT_TRUE(sentAsked);
  const std::vector<TransferGroup> done = model->rows(protocol::TransferList::completed);
  ASSERT_EQ(done.size(), 1U);
  EXPECT_EQ(done.front().totalBytes(), 64 << 20);
  EXPECT_EQ(done.front().bytesDone(), 64 << 20);
  // The sending daemon lists its items by their display names, as a direct send does.
  EXPECT_EQ(model->title(done.front().first()), "big.bin");
  // An empty list counts as sorted, so without this check the next one would pass even if no
  // progress had been seen.
  EXPECT_FALSE(progress.empty()) << "the transfer was seen in the active list";
  // Repeated values are fine, so 0, 5, 5, 9 passes, while a count that falls back, as in 0, 9, 5,
  // fails.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  bool stopped = false;
  loop.run(model->stop(), stopped);
  ASSERT_TRUE(loop.until([&] { return stopped; }));
  // The service is held here as well as by the model, so its client can still be asked after the
  // stop whether a daemon process remains.
  EXPECT_FALSE(service->client().processIdentifier().has_value());
}

// What one application holds: its daemon's service and its model.
struct Application {
  std::shared_ptr<client::DaemonMarnService> service;
  std::shared_ptr<AppModel> model;

  // Gives null both when no pairing is open and when the flow is at another step, so a wait can
  // poll it for the step it needs. The pointer refers to the flow's own data: ask again after the
  // flow moves on instead of keeping it.
  template <typename Step>
  const Step* shows() const {
    const std::optional<PairingFlow>& flow = model->pairing.get();
    return flow ? flow->get<Step>() : nullptr;
  }
};

// Port 0 lets the system pick a free port, so two daemons can run side by side, each in its own
// folder. The model is returned already started but perhaps not ready, and the caller must wait
// for that.
Application application(const std::filesystem::path& dataDirectory, const std::string& serviceURL, Loop& loop) {
  client::DaemonConfiguration configuration(marn::test::cored_program(), dataDirectory,
                                            client::DaemonConfiguration::KeyStore::file, std::nullopt,
                                            std::string("127.0.0.1:0"));
  auto service = std::make_shared<client::DaemonMarnService>(configuration);
  auto preferences = std::make_shared<Preferences>(std::make_shared<MemoryPreferencesStore>());
  // Counted as shown beforehand, since no step of the test acknowledges a notice.
  preferences->setServiceNoticeShown(true);
  auto model = AppModel::make({service, preferences, std::make_shared<async::SystemClock>(), loop.io.get_executor()});
  // Set before the start, so the model has the test service's address from the beginning.
  model->pairingServiceURL = serviceURL;
  model->start();
  return {service, model};
}

TEST(CoredModelTest, TwoModelsPairTheirCoresByCode) {
  marn::test::Sandbox box;
  marn::test::PairingService pairingService;
  Loop loop;
  Application shows = application(box.path() / "shows", pairingService.url(), loop);
  Application types = application(box.path() / "types", pairingService.url(), loop);
  ASSERT_TRUE(loop.until([&] { return shows.model->phase.get().isReady() && types.model->phase.get().isReady(); }));
  for (Application* side : {&shows, &types}) {
    bool on = false;
    loop.run(side->model->setPairingService(true), on);
    // The flag only marks the end of the task; the next line checks that the service is really on,
    // and prints the model's problem if not.
    ASSERT_TRUE(loop.until([&] { return on; }));
    ASSERT_TRUE(side->model->pairingServiceOn()) << side->model->problem.get().value_or("");
  }

  shows.model->addDevice();
  bool made = false;
  loop.run(shows.model->generateCode(), made);
  ASSERT_TRUE(loop.until([&] { return shows.shows<PairingFlow::Code>() != nullptr; }))
      << (shows.shows<PairingFlow::Failed>() ? shows.shows<PairingFlow::Failed>()->text : "");
  // Copied out of the step, because the flow moves on while the code is still needed by the other
  // side.
  const std::string code = shows.shows<PairingFlow::Code>()->code;

  types.model->addDevice();
  types.model->enterCode();
  ASSERT_NE(types.shows<PairingFlow::EnterCode>(), nullptr);
  ASSERT_TRUE(AppModel::isCompleteCode(code));
  bool typed = false;
  loop.run(types.model->submitCode(code), typed);
  // The typed code has to reach the other daemon, so the wait is on the side that made it, while a
  // failure would be shown on the side that typed it.
  ASSERT_TRUE(loop.until([&] { return shows.shows<PairingFlow::Request>() != nullptr; }))
      << (types.shows<PairingFlow::Failed>() ? types.shows<PairingFlow::Failed>()->text : "");
  // Either step is right here: the two models learn of the request independently, so the typing
  // side may still be connecting when the other already shows it.
  EXPECT_TRUE(types.shows<PairingFlow::AwaitingApproval>() || types.shows<PairingFlow::Connecting>());

  bool approved = false;
  loop.run(shows.model->answerRequest(true), approved);
  ASSERT_TRUE(loop.until(
      [&] { return shows.shows<PairingFlow::Verify>() != nullptr && types.shows<PairingFlow::Verify>() != nullptr; }));
  EXPECT_EQ(shows.shows<PairingFlow::Verify>()->verify.code, types.shows<PairingFlow::Verify>()->verify.code);

  bool confirmedHere = false;
  bool confirmedThere = false;
  // Both confirmations are started before any waiting, and the loop then carries them forward
  // together until each side reports the other as its new device.
  loop.run(shows.model->confirmCode(true), confirmedHere);
  loop.run(types.model->confirmCode(true), confirmedThere);
  ASSERT_TRUE(loop.until(
      [&] { return shows.shows<PairingFlow::Done>() != nullptr && types.shows<PairingFlow::Done>() != nullptr; }));
  const std::string showsID = shows.model->status.get()->deviceId;
  const std::string typesID = types.model->status.get()->deviceId;
  EXPECT_EQ(shows.shows<PairingFlow::Done>()->device.deviceId, typesID);
  EXPECT_EQ(types.shows<PairingFlow::Done>()->device.deviceId, showsID);
  EXPECT_EQ(shows.model->selectedDevice.get(), typesID);
  // The finished step and the device list are separate values, so the list gets its own wait
  // instead of being read at once.
  ASSERT_TRUE(loop.until([&] { return shows.model->device(typesID) && types.model->device(showsID); }));

  for (Application* side : {&shows, &types}) {
    side->model->closePairing();
    bool stopped = false;
    loop.run(side->model->stop(), stopped);
    ASSERT_TRUE(loop.until([&] { return stopped; }));
  }
}

}  // namespace
}  // namespace marn::kit::model

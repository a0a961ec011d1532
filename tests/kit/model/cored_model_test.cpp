// The model over the real marn-cored through the real client: start, ready, a settings
// change, a file sent to a second real daemon seen as rows with progress, and stop.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/kit/client/daemon_marn_service.h"
#include "app/kit/model/app_model.h"
#include "tests/kit/model/real_loop.h"
#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"

namespace marn::kit::test {
namespace {

using namespace std::chrono_literals;

TEST(CoredModelTest, StartChangeSendAndStop) {
  marn::test::Sandbox box;
  marn::test::TrustedPair pair(box.path());
  pair.accept_automatically();
  marn::test::TrustedPair::Side& a = pair.a();
  pair.kill(a);

  DaemonConfiguration configuration(marn::test::cored_program(), a.data_dir, DaemonConfiguration::KeyStore::file,
                                    std::nullopt, a.address);
  configuration.downloadsDirectory = a.downloads.string();
  auto service = std::make_shared<DaemonMarnService>(configuration);
  auto preferences = std::make_shared<Preferences>(std::make_shared<MemoryPreferencesStore>());
  Loop loop;
  auto model = AppModel::make({service, preferences, std::make_shared<async::SystemClock>(), loop.io.get_executor()});

  model->start();
  ASSERT_TRUE(loop.until([&] { return model->phase.get().isReady(); }));
  ASSERT_TRUE(model->status.get().has_value());
  ASSERT_EQ(model->devices.get().size(), 1U);
  EXPECT_EQ(model->devices.get().front().deviceId, pair.b().device_id);

  SettingsChange rename{};
  rename.deviceName = "Study";
  bool renamed = false;
  loop.run(model->update(rename), renamed);
  ASSERT_TRUE(loop.until([&] { return renamed; }));
  EXPECT_EQ(model->settings.get()->deviceName, "Study");
  EXPECT_EQ(model->problem.get(), std::nullopt);

  // Large enough to be seen under way on loopback.
  const std::filesystem::path file = box.path() / "outgoing" / "big.bin";
  std::filesystem::create_directories(file.parent_path());
  marn::test::Sandbox::write_pseudo_random(file, 64U << 20, 7);
  // Every change of the list, as a window redrawing on it would see it.
  std::vector<std::int64_t> progress;
  Subscription watch = model->transfers.listen([&] {
    for (const TransferGroup& row : model->rows(TransferList::active)) progress.push_back(row.bytesDone());
  });
  bool sentAsked = false;
  loop.run(model->send(std::vector<std::string>{file.string()}, {pair.b().device_id}), sentAsked);
  const bool delivered = loop.until([&] { return !model->rows(TransferList::completed).empty(); }, 120s);
  ASSERT_TRUE(delivered) << (model->problem.get() ? *model->problem.get() : "no problem shown");
  EXPECT_TRUE(sentAsked);
  const std::vector<TransferGroup> done = model->rows(TransferList::completed);
  ASSERT_EQ(done.size(), 1U);
  EXPECT_EQ(done.front().totalBytes(), 64 << 20);
  EXPECT_EQ(done.front().bytesDone(), 64 << 20);
  // The sending daemon lists its items as the paths it was given, so the title is the path.
  EXPECT_TRUE(model->title(done.front().first()).ends_with("/big.bin"));
  EXPECT_FALSE(progress.empty()) << "the transfer was seen in the active list";
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  bool stopped = false;
  loop.run(model->stop(), stopped);
  ASSERT_TRUE(loop.until([&] { return stopped; }));
  EXPECT_FALSE(service->client().processIdentifier().has_value());
}

}  // namespace
}  // namespace marn::kit::test

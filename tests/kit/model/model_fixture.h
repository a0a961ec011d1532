#pragma once
// The model over the simulated service on a manual clock: tasks run on one io_context only
// when a test settles it, answers can be held, refused and released, events can be put on
// the service's stream between any two answers, and notifications are recorded.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "app/kit/model/app_model.h"
#include "app/kit/simulated/fake_marn_service.h"
#include "daemon/async/clock.h"

namespace marn::kit::model {

// An error of the code alone, as the daemon's refusals read in the tables.
inline protocol::MarnError code(const char* c) { return {c, "", std::nullopt}; }

class RecordingNotifier final : public MarnNotifying {
public:
  void post(const MarnNotification& n) override { posted.push_back(n); }
  std::vector<MarnNotification> posted;
};

class ModelTest : public ::testing::Test {
protected:
  static constexpr double kStart = 1795123000;

  void TearDown() override;

  // A service with these devices and transfers, no playback, the pairing service on.
  void world(std::vector<protocol::TrustedDevice> devices = {}, std::vector<protocol::TransferInfo> transfers = {},
             bool identityCreated = false);
  // world() and a model over it, started and settled to ready.
  void ready(std::vector<protocol::TrustedDevice> devices = {}, std::vector<protocol::TransferInfo> transfers = {});
  void makeModel();

  void settle();
  void advance(double seconds);
  // Runs an operation to its end (or to a held answer).
  void run(boost::asio::awaitable<void> op);
  bool runBool(boost::asio::awaitable<bool> op);
  // Puts an event on the service's stream, as the daemon would.
  void emit(client::MarnEvent event);
  // The requests since the last call, by method name.
  std::vector<std::string> requests();

  // Flow state as an earlier step would have left it; the model alone changes it otherwise.
  static void setPairingID(AppModel& model, std::optional<std::string> id) { model.pairingID_ = std::move(id); }
  static void setGuestPairingID(AppModel& model, std::optional<std::string> id) {
    model.guestPairingID_ = std::move(id);
  }

  static protocol::TrustedDevice device(const std::string& id, const std::string& name);
  static protocol::TransferInfo transfer(const std::string& id, const std::string& direction, const std::string& state);

  boost::asio::io_context io_;
  std::shared_ptr<async::ManualClock> clock_ =
      std::make_shared<async::ManualClock>(async::WallTime(std::chrono::seconds(static_cast<long>(kStart))));
  std::shared_ptr<MemoryPreferencesStore> store_ = std::make_shared<MemoryPreferencesStore>();
  std::shared_ptr<Preferences> preferences_;
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
  std::shared_ptr<simulated::FakeMarnService> service_;
  std::shared_ptr<AppModel> model_;
  std::size_t seenRequests_ = 0;
};

}  // namespace marn::kit::model

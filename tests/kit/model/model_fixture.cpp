/*
 * Drives the model and the simulated service from one io_context and one manual clock, so work
 * moves only when a test settles or advances. The service has to exist before the model is built
 * over it, and ready() takes both through start-up. Operations then go in through run() and
 * runBool(), and events through emit(), which only queues them: the test settles before looking at
 * their effect.
 */
#include "tests/kit/model/model_fixture.h"

#include <cmath>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace marn::kit::model {

void ModelTest::TearDown() {
  if (model_) {
    // Stopping needs the service and the context, so the model goes first and the service after
    // it.
    run(model_->stop());
    model_.reset();
  }
  service_.reset();
  advance(10);
}

void ModelTest::world(std::vector<protocol::TrustedDevice> devices, std::vector<protocol::TransferInfo> transfers,
                      bool identityCreated) {
  service_ = simulated::FakeMarnService::make({io_.get_executor(), clock_}, std::move(devices), {},
                                              std::move(transfers), false, identityCreated, true, true);
}

void ModelTest::makeModel() {
  // A test that set its own preferences beforehand keeps them.
  if (!preferences_) preferences_ = std::make_shared<Preferences>(store_);
  model_ = AppModel::make({service_, preferences_, clock_, io_.get_executor()});
  model_->notifier = notifier_;
  model_->pairingServiceURL = simulated::FakeMarnService::serviceURL();
}

void ModelTest::ready(std::vector<protocol::TrustedDevice> devices, std::vector<protocol::TransferInfo> transfers) {
  world(std::move(devices), std::move(transfers));
  makeModel();
  model_->start();
  settle();
  ASSERT_TRUE(model_->phase.get().isReady());
  // Drops the start-up requests, so a test sees only those it causes.
  requests();
}

void ModelTest::settle() {
  // A poll that runs out of work leaves the context stopped, and without the restart the next poll
  // would do nothing.
  io_.restart();
  io_.poll();
}

void ModelTest::advance(double seconds) {
  settle();
  // Ten seconds make 200 steps of 50 ms. Settling after each lets work that falls due set its next
  // timer before time moves on.
  const auto steps = static_cast<int>(std::lround(seconds / 0.05));
  for (int i = 0; i < steps; ++i) {
    clock_->advance(std::chrono::milliseconds(50));
    settle();
  }
}

void ModelTest::run(boost::asio::awaitable<void> op) {
  boost::asio::co_spawn(io_, std::move(op), boost::asio::detached);
  settle();
}

bool ModelTest::runBool(boost::asio::awaitable<bool> op) {
  std::optional<bool> out;
  auto body = [](boost::asio::awaitable<bool> call, std::optional<bool>& into) -> boost::asio::awaitable<void> {
    into = co_await std::move(call);
  };
  boost::asio::co_spawn(io_, body(std::move(op), out), boost::asio::detached);
  settle();
  EXPECT_TRUE(out.has_value());
  return out.value_or(false);
}

void ModelTest::emit(client::MarnEvent event) { service_->events().send(std::move(event)); }

std::vector<std::string> ModelTest::requests() {
  std::vector<std::string> all = service_->requests();
  // The min keeps the start within the list should it be shorter than the count already seen.
  std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seenRequests_, all.size())),
                                 all.end());
  seenRequests_ = all.size();
  return fresh;
}

protocol::TrustedDevice ModelTest::device(const std::string& id, const std::string& name) {
  protocol::TrustedDevice d{};
  d.deviceId = id;
  d.peerName = name;
  d.addresses = {"192.168.1.30:47470"};
  d.requireApproval = true;
  return d;
}

protocol::TransferInfo ModelTest::transfer(const std::string& id, const std::string& direction,
                                           const std::string& state) {
  protocol::TransferInfo t{};
  t.transferId = id;
  t.direction = direction;
  t.deviceId = "d1";
  t.deviceName = "Office PC";
  t.state = state;
  t.entryCount = 1;
  t.totalBytes = 100;
  return t;
}

}  // namespace marn::kit::model

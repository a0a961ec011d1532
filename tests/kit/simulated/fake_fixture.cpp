#include "tests/kit/simulated/fake_fixture.h"

#include <algorithm>
#include <cmath>

#include "app/kit/simulated/event_line.h"

namespace marn::kit::test {

std::string line(const MarnEvent& event) { return eventLine(event); }

std::string errorText(const ServiceError& error) {
  if (const MarnError* e = marnError(error)) return e->code + " / " + e->message;
  return "json: " + std::get<JSONError>(error).text();
}

void FakeServiceTest::TearDown() {
  service_.reset();
  // Longer than any scripted course: a playback with its approval step takes seven seconds.
  advance(10);
}

void FakeServiceTest::demo(bool autoplay) {
  service_ = FakeMarnService::demo({io_.get_executor(), clock_}, autoplay);
  stream_ = service_->events();
}

void FakeServiceTest::empty(bool autoplay, bool pairingService, std::vector<TrustedDevice> devices) {
  service_ = FakeMarnService::make({io_.get_executor(), clock_}, std::move(devices), {}, {}, autoplay, false,
                                   pairingService, true);
  stream_ = service_->events();
}

void FakeServiceTest::plain(boost::asio::awaitable<void> op) {
  bool finished = false;
  boost::asio::co_spawn(
      io_,
      [&]() -> boost::asio::awaitable<void> {
        co_await std::move(op);
        finished = true;
      },
      boost::asio::detached);
  settle();
  EXPECT_TRUE(finished);
}

void FakeServiceTest::settle() {
  io_.restart();
  io_.poll();
}

std::vector<MarnEvent> FakeServiceTest::events() {
  std::vector<MarnEvent> out;
  while (auto e = stream_->try_receive()) out.push_back(std::move(*e));
  return out;
}

std::vector<std::string> FakeServiceTest::lines() {
  std::vector<std::string> out;
  for (const MarnEvent& e : events()) out.push_back(line(e));
  return out;
}

void FakeServiceTest::advance(double seconds) {
  settle();
  const auto steps = static_cast<int>(std::lround(seconds / 0.05));
  for (int i = 0; i < steps; ++i) {
    clock_->advance(std::chrono::milliseconds(50));
    settle();
  }
}

TrustedDevice FakeServiceTest::deviceNamed(const std::string& name) {
  std::vector<TrustedDevice> all = value(service_->devices());
  auto it = std::find_if(all.begin(), all.end(), [&](const TrustedDevice& d) { return d.name() == name; });
  EXPECT_NE(it, all.end()) << name;
  return it == all.end() ? TrustedDevice{} : *it;
}

TransferInfo FakeServiceTest::transfer(const std::string& id) {
  std::vector<TransferInfo> all = value(service_->transfers());
  auto it = std::find_if(all.begin(), all.end(), [&](const TransferInfo& t) { return t.transferId == id; });
  EXPECT_NE(it, all.end()) << id;
  return it == all.end() ? TransferInfo{} : *it;
}

}  // namespace marn::kit::test

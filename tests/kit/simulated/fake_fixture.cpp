/*
 * Drives the simulated service on one thread with a manual clock, so tests decide when time
 * passes. A test first creates a service and its event stream, then runs calls to completion on
 * the io context and reads the resulting events as short text lines. Moving the clock is the only
 * way scripted playbacks advance.
 */
#include "tests/kit/simulated/fake_fixture.h"

#include <algorithm>
#include <cmath>

#include "app/kit/simulated/event_line.h"

namespace marn::kit::simulated {

std::string line(const client::MarnEvent& event) { return eventLine(event); }

std::string errorText(const client::ServiceError& error) {
  if (const protocol::MarnError* e = client::marnError(error)) return e->code + " / " + e->message;
  return "json: " + std::get<protocol::JSONError>(error).text();
}

void FakeServiceTest::TearDown() {
  // The service goes first, so playbacks that wake during the advance find nothing to act on and
  // finish.
  service_.reset();
  // Longer than any scripted course: a playback with its approval step takes seven seconds.
  advance(10);
}

void FakeServiceTest::demo(bool autoplay) {
  service_ = FakeMarnService::demo({io_.get_executor(), clock_}, autoplay);
  stream_ = service_->events();
}

void FakeServiceTest::empty(bool autoplay, bool pairingService, std::vector<protocol::TrustedDevice> devices) {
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
  // Only runs work that is ready, without moving the clock. An operation that waits for time, or
  // throws, leaves the flag false and fails the test.
  settle();
  EXPECT_TRUE(finished);
}

void FakeServiceTest::settle() {
  // A context that has run out of work stays stopped, and poll() would then return at once.
  io_.restart();
  io_.poll();
}

std::vector<client::MarnEvent> FakeServiceTest::events() {
  std::vector<client::MarnEvent> out;
  while (auto e = stream_->try_receive()) out.push_back(std::move(*e));
  return out;
}

std::vector<std::string> FakeServiceTest::lines() {
  std::vector<std::string> out;
  for (const client::MarnEvent& e : events()) out.push_back(line(e));
  return out;
}

void FakeServiceTest::advance(double seconds) {
  settle();
  // Rounded because 1.4 / 0.05 may land just below 28, and a plain cast would lose a step.
  const auto steps = static_cast<int>(std::lround(seconds / 0.05));
  for (int i = 0; i < steps; ++i) {
    clock_->advance(std::chrono::milliseconds(50));
    // Settling after each step lets a handler start its next timer at the right simulated time.
    settle();
  }
}

protocol::TrustedDevice FakeServiceTest::deviceNamed(const std::string& name) {
  std::vector<protocol::TrustedDevice> all = value(service_->devices());
  // Matches the shown name, so a renamed device is found only under its new one.
  auto it = std::find_if(all.begin(), all.end(), [&](const protocol::TrustedDevice& d) { return d.name() == name; });
  EXPECT_NE(it, all.end()) << name;
  return it == all.end() ? protocol::TrustedDevice{} : *it;
}

protocol::TransferInfo FakeServiceTest::transfer(const std::string& id) {
  std::vector<protocol::TransferInfo> all = value(service_->transfers());
  auto it = std::find_if(all.begin(), all.end(), [&](const protocol::TransferInfo& t) { return t.transferId == id; });
  EXPECT_NE(it, all.end()) << id;
  return it == all.end() ? protocol::TransferInfo{} : *it;
}

}  // namespace marn::kit::simulated

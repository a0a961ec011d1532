#pragma once
// The simulated service on a manual clock: calls run to their end on one io_context, time
// moves only when a test advances it, and every event is read back as a short line.
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/kit/simulated/fake_marn_service.h"
#include "daemon/async/clock.h"
#include "tests/support/keep_result.h"

namespace marn::kit::simulated {

// The event as app/kit/simulated/event_line.h writes it.
std::string line(const client::MarnEvent& event);
std::string errorText(const client::ServiceError& error);

class FakeServiceTest : public ::testing::Test {
protected:
  // The demo's clock reads a moment after its transfers began.
  static constexpr double kStart = 1795123000;

  // Lets every follow-up still asleep wake and end, so none is left parked on the clock.
  void TearDown() override;

  void demo(bool autoplay = false);
  void empty(bool autoplay = false, bool pairingService = true, std::vector<protocol::TrustedDevice> devices = {});

  template <typename T>
  client::ServiceResult<T> call(boost::asio::awaitable<client::ServiceResult<T>> op) {
    std::optional<client::ServiceResult<T>> out;
    boost::asio::co_spawn(io_, marn::test::keep_result(std::move(op), out), boost::asio::detached);
    settle();
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
  }
  template <typename T>
  T value(boost::asio::awaitable<client::ServiceResult<T>> op) {
    client::ServiceResult<T> r = call(std::move(op));
    if (!r.ok()) {
      ADD_FAILURE() << errorText(r.error());
      if constexpr (!std::is_void_v<T>) return T{};
    }
    if constexpr (!std::is_void_v<T>) return std::move(r.value());
  }
  template <typename T>
  T plain(boost::asio::awaitable<T> op) {
    std::optional<T> out;
    boost::asio::co_spawn(io_, marn::test::keep_result(std::move(op), out), boost::asio::detached);
    settle();
    return std::move(*out);
  }
  void plain(boost::asio::awaitable<void> op);
  // "done", the value's description is not needed; or "code / message".
  template <typename T>
  std::string outcome(boost::asio::awaitable<client::ServiceResult<T>> op) {
    client::ServiceResult<T> r = call(std::move(op));
    return r.ok() ? "done" : errorText(r.error());
  }

  // Events yielded since the last read.
  std::vector<client::MarnEvent> events();
  std::vector<std::string> lines();
  // Moves the clock in small steps, running whatever woke after each.
  void advance(double seconds);
  void settle();

  protocol::TrustedDevice deviceNamed(const std::string& name);
  protocol::TransferInfo transfer(const std::string& id);

  boost::asio::io_context io_;
  std::shared_ptr<async::ManualClock> clock_ =
      std::make_shared<async::ManualClock>(async::WallTime(std::chrono::seconds(static_cast<long>(kStart))));
  std::shared_ptr<FakeMarnService> service_;
  std::optional<client::EventStream> stream_;
};

}  // namespace marn::kit::simulated

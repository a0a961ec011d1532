#pragma once
// Runs the client against real child processes: a main executor that the test drains by
// hand, a recorder of the client's states and events, and the fake daemon program.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/kit/client/daemon_client.h"
#include "tests/support/keep_result.h"
#include "tests/support/sandbox.h"

namespace marn::kit::client {

using namespace std::chrono_literals;

std::filesystem::path fakeDaemonProgram();

// A configuration for the fake daemon in `mode`, with short limits so faults show quickly.
DaemonConfiguration fakeConfiguration(const std::filesystem::path& dataDir, const std::string& mode);

// The reports the fake daemon left, one per launch.
std::vector<nlohmann::json> launchReports(const std::filesystem::path& dataDir);
// The request lines the fake daemon read, in order.
std::vector<std::string> requestLines(const std::filesystem::path& dataDir);

// Polls until `done` holds, at most `limit`; true when it held.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);

// The states and events a client reported, safe to read from the test's thread.
class Recorder {
public:
  void attach(DaemonClient& client);
  std::vector<DaemonState> states() const;
  std::vector<std::tuple<std::string, protocol::JSONValue>> events() const;
  std::size_t eventCount() const;
  bool saw(const std::function<bool(const DaemonState&)>& match) const;
  bool waitForState(const std::function<bool(const DaemonState&)>& match, std::chrono::milliseconds limit = 20s) const;

  // The next event holds the client's thread in its handler until release(): work handed to
  // the client meanwhile waits, so a test can order it against its callers.
  void holdAtNextEvent();
  bool waitUntilHeld(std::chrono::milliseconds limit = 20s);
  void release();

private:
  enum class Hold { none, armed, held };

  mutable std::mutex mu_;
  std::condition_variable changed_;
  Hold hold_ = Hold::none;
  std::vector<DaemonState> states_;
  std::vector<std::tuple<std::string, protocol::JSONValue>> events_;
};

// The test's main executor: coroutines run on it only while the test drains it.
// Made before the client it serves and dropped after it: the client's thread may still be
// inside a post to it after the caller it resumed has run.
class MainLoop {
public:
  template <typename T>
  std::optional<T> run(boost::asio::awaitable<T> work, std::chrono::milliseconds limit = 30s) {
    std::optional<T> result;
    boost::asio::co_spawn(io, marn::test::keep_result(std::move(work), result), boost::asio::detached);
    drainUntil([&] { return result.has_value(); }, limit);
    return result;
  }
  bool run(boost::asio::awaitable<void> work, std::chrono::milliseconds limit = 30s);
  void drainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

  boost::asio::io_context io;
};

// Hands the calls `spawnCalls` starts to the client while its thread is held, then lets the
// daemon answer them and waits for an event it writes after those answers: each answer is
// then taken and its caller's resumption waits on the main loop, not yet run.
bool takeAnswersUnresumed(DaemonClient& client, Recorder& recorder, MainLoop& main,
                          const std::function<void()>& spawnCalls);

// A client of the fake daemon in one mode, with its folder, recorder and main loop.
struct FakeCore {
  explicit FakeCore(const std::string& mode) : client(fakeConfiguration(box.path(), mode)) { states.attach(client); }
  // Starts the daemon and waits for its ready line.
  bool startReady() {
    client.start();
    return states.waitForState([](const DaemonState& s) { return s.is<DaemonState::Ready>(); }, 60s);
  }

  marn::test::Sandbox box;
  DaemonClient client;
  Recorder states;
  MainLoop main;
};

}  // namespace marn::kit::client

/*
 * Runs a client against a real daemon process and lets the test's thread wait on what the client
 * reports. Launches and requests are read back from files in the data folder, while states and
 * events pass through the Recorder's handlers into lists guarded by one mutex. That mutex and a
 * condition variable also let an event handler park its thread, going from armed to held to none.
 * Coroutines move only while MainLoop's io_context is run, so takeAnswersUnresumed can park the
 * client, queue calls and leave their resumption pending.
 */
#include "tests/kit/client/client_fixture.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace marn::kit::client {

std::filesystem::path fakeDaemonProgram() { return MARN_FAKE_DAEMON; }

DaemonConfiguration fakeConfiguration(const std::filesystem::path& dataDir, const std::string& mode) {
  DaemonConfiguration c(fakeDaemonProgram(), dataDir, DaemonConfiguration::KeyStore::file, std::nullopt, mode);
  c.readyTimeout = 10;
  c.stopTimeout = 0.5;
  c.requestTimeout = 10;
  c.backoff = [](std::int64_t) { return 0.01; };
  return c;
}

std::vector<nlohmann::json> launchReports(const std::filesystem::path& dataDir) {
  std::vector<nlohmann::json> out;
  for (const auto& entry : std::filesystem::directory_iterator(dataDir)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("launch-")) continue;
    std::ifstream in(entry.path());
    // A report that does not parse is kept as a discarded value instead of throwing, so the number
    // of launches still holds.
    out.push_back(nlohmann::json::parse(in, nullptr, false));
  }
  return out;
}

std::vector<std::string> requestLines(const std::filesystem::path& dataDir) {
  std::vector<std::string> out;
  std::ifstream in(dataDir / "requests.log");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

void Recorder::attach(DaemonClient& client) {
  client.setHandlers(
      [this](const DaemonState& s) {
        std::lock_guard lock(mu_);
        states_.push_back(s);
      },
      [this](const std::string& name, const protocol::JSONPayload& data) {
        std::unique_lock lock(mu_);
        events_.emplace_back(name, data.value());
        if (hold_ != Hold::armed) return;
        hold_ = Hold::held;
        changed_.notify_all();
        // Waiting gives up mu_, so the test can read the lists and call release() while this
        // thread is parked; the event itself is already counted.
        changed_.wait(lock, [&] { return hold_ == Hold::none; });
      });
}

std::vector<DaemonState> Recorder::states() const {
  std::lock_guard lock(mu_);
  return states_;
}

std::vector<std::tuple<std::string, protocol::JSONValue>> Recorder::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::size_t Recorder::eventCount() const {
  std::lock_guard lock(mu_);
  return events_.size();
}

bool Recorder::saw(const std::function<bool(const DaemonState&)>& match) const {
  std::lock_guard lock(mu_);
  for (const DaemonState& s : states_) {
    if (match(s)) return true;
  }
  return false;
}

void Recorder::holdAtNextEvent() {
  std::lock_guard lock(mu_);
  hold_ = Hold::armed;
}

bool Recorder::waitUntilHeld(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return hold_ == Hold::held; });
}

void Recorder::release() {
  std::lock_guard lock(mu_);
  hold_ = Hold::none;
  changed_.notify_all();
}

bool Recorder::waitForState(const std::function<bool(const DaemonState&)>& match,
                            std::chrono::milliseconds limit) const {
  return waitFor([&] { return saw(match); }, limit);
}

bool MainLoop::run(boost::asio::awaitable<void> work, std::chrono::milliseconds limit) {
  bool finished = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        // An exception from the work skips the next line and is dropped by detached, so run() then
        // returns false once the limit is spent.
        co_await std::move(work);
        finished = true;
      },
      boost::asio::detached);
  drainUntil([&] { return finished; }, limit);
  return finished;
}

void MainLoop::drainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    // A run that finds no more work leaves the context stopped, and run_for would then return at
    // once without running newly posted handlers.
    io.restart();
    io.run_for(10ms);
  }
}

namespace {

// The daemon writes one event, then the answer.
boost::asio::awaitable<void> oneEvent(DaemonClient& client) {
  protocol::JSONValue::Object one{{"count", 1}};
  (void)co_await client.request("events", std::move(one));
}

}  // namespace

bool takeAnswersUnresumed(DaemonClient& client, Recorder& recorder, MainLoop& main,
                          const std::function<void()>& spawnCalls) {
  recorder.holdAtNextEvent();
  boost::asio::co_spawn(main.io, oneEvent(client), boost::asio::detached);
  // Each call runs up to its first wait, on a loop that earlier runs may have left stopped.
  main.io.restart();
  main.io.poll();
  if (!recorder.waitUntilHeld()) {
    // Disarms the hold, so a late event does not park the client's thread with nobody to free it.
    recorder.release();
    return false;
  }
  spawnCalls();
  boost::asio::co_spawn(main.io, oneEvent(client), boost::asio::detached);
  // Read while the client's thread is parked, so the count cannot move: if the held event was the
  // first, seen is 1 and the wait below ends at 2.
  const std::size_t seen = recorder.eventCount();
  main.io.restart();
  main.io.poll();
  recorder.release();
  return waitFor([&] { return recorder.eventCount() > seen; });
}

}  // namespace marn::kit::client

#pragma once
// DaemonClient: the application's one link to marn-cored. The client's rules (ClientCore)
// run on a thread of the client's own, which also owns the child process, its pipes and the
// timers; callers hand work over and await it, and are resumed on their own executors,
// never inline.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/kit/client/client_core.h"
#include "app/kit/client/daemon_configuration.h"
#include "app/kit/client/service_error.h"
#include "app/kit/protocol/record_fields.h"
#include "daemon/async/one_shot.h"

namespace marn::kit::client {

class DaemonClient {
public:
  using StateHandler = std::function<void(const DaemonState&)>;
  using EventHandler = std::function<void(const std::string& name, const protocol::JSONPayload& data)>;

  // Starts nothing. Ignores SIGPIPE for the whole process: a write to a daemon that has gone
  // fails instead of ending the application.
  explicit DaemonClient(DaemonConfiguration configuration);
  // Sends the daemon no signal and does not wait for it; its standard input closes with ours,
  // and its exit is collected whenever it comes. Callers still waiting get "core_stopped".
  ~DaemonClient();
  DaemonClient(const DaemonClient&) = delete;
  DaemonClient& operator=(const DaemonClient&) = delete;

  const DaemonConfiguration& configuration() const;

  // Both run on the client's thread, inside the change or line that causes them, and must
  // return quickly. Replaced before this returns.
  void setHandlers(StateHandler state, EventHandler event);
  DaemonState currentState() const;
  std::optional<pid_t> processIdentifier() const;
  // Standard error and the client's notes, oldest first.
  std::vector<std::string> recentLog() const;

  // Returns at once. Clears the stop flag and the failure count and launches, with the extra
  // arguments for this launch only, unless a daemon runs (the arguments are then dropped).
  void start(std::vector<std::string> extraArguments = {});
  // The next exit with status 0 relaunches at once without counting a failure.
  void expectExitAndRestart();
  void cancelExpectedExit();

  // One request; accepted only between a readable ready line and the daemon's exit.
  boost::asio::awaitable<RequestOutcome> request(std::string method, protocol::JSONValue::Object params = {});
  // The request with its result read into T, off the caller's and the client's threads.
  template <protocol::Record T>
  boost::asio::awaitable<ServiceResult<T>> request(std::string method, protocol::JSONValue::Object params);

  boost::asio::awaitable<ReadyOutcome> waitUntilReady();
  // Returns once no daemon runs; after the stop timeout the daemon is killed.
  boost::asio::awaitable<void> stop();

private:
  struct Impl;
  // The answer as it came, its result still the line's text.
  boost::asio::awaitable<AnswerOutcome> answer(std::string method, protocol::JSONValue::Object params);
  // Runs job on the decoding thread, then sets done; on the caller's own thread once the
  // client is gone.
  static void decodeOffThread(const std::weak_ptr<Impl>& client, std::function<void()> job, async::OneShot<bool> done);

  std::shared_ptr<Impl> impl_;
};

template <protocol::Record T>
boost::asio::awaitable<ServiceResult<T>> DaemonClient::request(std::string method, protocol::JSONValue::Object params) {
  // An answer already taken when the client is dropped still resumes this call; from then on
  // the call reaches the client only through this, and finds it gone.
  const std::weak_ptr<Impl> client = impl_;
  AnswerOutcome raw = co_await answer(std::move(method), std::move(params));
  if (!raw.ok()) co_return ServiceResult<T>(ServiceError(raw.error()));
  // Shared with the pool's thread, so a caller that is abandoned leaves nothing dangling. Read
  // once, from the line's own text.
  auto payload = std::make_shared<protocol::JSONPayload>(std::move(raw.value()));
  auto decoded = std::make_shared<std::optional<Expected<T, protocol::JSONError>>>();
  async::OneShot<bool> decodedNow;
  std::function<void()> job = [payload, decoded] { decoded->emplace(payload->template decode<T>()); };
  decodeOffThread(client, std::move(job), decodedNow);
  co_await decodedNow.wait();
  if (!decoded->value().ok()) co_return ServiceResult<T>(ServiceError(decoded->value().error()));
  co_return ServiceResult<T>(std::move(decoded->value().value()));
}

}  // namespace marn::kit::client

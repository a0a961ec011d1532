#pragma once
// The daemon client's rules without input, output or a clock: every input (a start, a stop,
// a request, bytes from the daemon, its exit, a timer firing) returns the effects to carry
// out, in order (spawn, write, close, kill, arm a timer, report a state, answer a caller).
// The adapter that owns the process, the pipes and the timers carries them out; tests drive
// the same rules on a fake clock.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/kit/client/daemon_configuration.h"
#include "app/kit/protocol/json_payload.h"
#include "app/kit/protocol/json_value.h"
#include "daemon/base/expected.h"

namespace marn::kit::client {

using Instant = std::chrono::steady_clock::time_point;
// Names a waiting caller of the adapter (a request, a wait for readiness, a stop).
using CallToken = std::uint64_t;
using RequestOutcome = Expected<protocol::JSONValue, protocol::MarnError>;
// An answer as it comes: its result kept as the line's checked text, so that a record is read
// straight from that text (a page of the history is one), and a value tree is made only for a
// caller that asks for one.
using AnswerOutcome = Expected<protocol::JSONPayload, protocol::MarnError>;
// The answer's result as a value tree.
RequestOutcome valueTree(const AnswerOutcome& answer);
using ReadyOutcome = Expected<protocol::DaemonReady, protocol::MarnError>;

// Timers carry what they were armed for; one whose generation is no longer current does
// nothing when it fires.
struct ReadyTimer {
  std::int64_t generation = 0;
  bool operator==(const ReadyTimer&) const = default;
};
// Gives lines already on their way a moment to arrive before the exit is handled.
struct ExitDelay {
  std::int64_t generation = 0;
  int status = 0;
  bool operator==(const ExitDelay&) const = default;
};
struct BackoffTimer {
  std::int64_t generation = 0;
  bool operator==(const BackoffTimer&) const = default;
};
struct StopTimer {
  std::int64_t generation = 0;
  bool operator==(const StopTimer&) const = default;
};
struct RequestTimer {
  std::int64_t id = 0;
  bool operator==(const RequestTimer&) const = default;
};
// A launch that closed its standard output gets this long to exit on its own.
struct OutputEndTimer {
  std::int64_t generation = 0;
  bool operator==(const OutputEndTimer&) const = default;
};
using ClientTimer = std::variant<ReadyTimer, ExitDelay, BackoffTimer, StopTimer, RequestTimer, OutputEndTimer>;

namespace effect {
// Start the program with these arguments; report spawned() or spawnFailed().
struct Spawn {
  std::int64_t generation = 0;
  std::vector<std::string> arguments{};
  bool operator==(const Spawn&) const = default;
};
// Queue the line behind earlier ones on this launch's standard input; a failed write is
// reported with writeFailed().
struct Write {
  std::int64_t generation = 0;
  std::int64_t requestId = 0;
  std::string line{};
  bool operator==(const Write&) const = default;
};
struct CloseInput {
  std::int64_t generation = 0;
  bool operator==(const CloseInput&) const = default;
};
// SIGKILL to this launch's process, never to a pid that may have been reused.
struct Kill {
  std::int64_t generation = 0;
  bool operator==(const Kill&) const = default;
};
struct Arm {
  ClientTimer timer{};
  double seconds = 0;
  bool operator==(const Arm&) const = default;
};
// A request timer that has nothing left to do.
struct Disarm {
  ClientTimer timer{};
  bool operator==(const Disarm&) const = default;
};
struct ChangeState {
  DaemonState state{};
  bool operator==(const ChangeState&) const = default;
};
// The payload stays the line's checked text until the event is read from it.
struct PassEvent {
  std::string name{};
  protocol::JSONPayload data{};
  bool operator==(const PassEvent&) const = default;
};
struct Answer {
  CallToken token = 0;
  AnswerOutcome outcome;
};
struct AnswerReady {
  CallToken token = 0;
  ReadyOutcome outcome;
};
struct AnswerStop {
  CallToken token = 0;
  bool operator==(const AnswerStop&) const = default;
};
}  // namespace effect

using ClientEffect = std::variant<effect::Spawn, effect::Write, effect::CloseInput, effect::Kill, effect::Arm,
                                  effect::Disarm, effect::ChangeState, effect::PassEvent, effect::Answer,
                                  effect::AnswerReady, effect::AnswerStop>;
using ClientEffects = std::vector<ClientEffect>;

// The request line: {"id":…,"method":…,"params":{…},"t":"req"} and a newline; "params" only
// when there are parameters. Fails on text that is not UTF-8 or a number that is not finite.
Expected<std::string, protocol::JSONError> requestLine(std::int64_t id, std::string_view method,
                                                       const protocol::JSONValue::Object& params);

class ClientCore {
public:
  static constexpr std::size_t kLogLines = 200;
  static constexpr std::size_t kFailedLogLines = 20;
  // Longer standard-output lines are dropped with a note instead of buffered without end;
  // the daemon's largest answers are a few megabytes.
  static constexpr std::size_t kLineLimit = std::size_t{16} << 20;
  // A daemon that ends on its own closes its output moments before it exits; one that is
  // still running this much later can answer nothing more and is ended.
  static constexpr double kOutputEndGrace = 1;

  explicit ClientCore(DaemonConfiguration configuration);

  // Callers.
  ClientEffects start(std::vector<std::string> extraArguments, Instant now);
  ClientEffects stop(CallToken token);
  ClientEffects request(std::string method, const protocol::JSONValue::Object& params, CallToken token);
  ClientEffects waitUntilReady(CallToken token);
  void expectExitAndRestart() { expectingExit_ = true; }
  void cancelExpectedExit() { expectingExit_ = false; }

  // The process.
  ClientEffects spawned(std::int64_t generation);
  ClientEffects spawnFailed(std::int64_t generation, std::string_view reason);
  ClientEffects output(std::int64_t generation, std::string_view bytes);
  ClientEffects errorOutput(std::string_view bytes);
  // The launch's standard output reached its end.
  ClientEffects outputEnded(std::int64_t generation);
  // Status: the exit code, or the signal number for a signalled process.
  ClientEffects ended(std::int64_t generation, int status);
  ClientEffects writeFailed(std::int64_t generation, std::int64_t requestId, std::string_view reason);
  ClientEffects fired(const ClientTimer& timer, Instant now);

  const DaemonConfiguration& configuration() const { return configuration_; }
  const DaemonState& state() const { return state_; }
  std::int64_t generation() const { return generation_; }
  // A launch's process is known to run (spawned, its exit not handled yet).
  bool hasProcess() const { return process_; }
  std::vector<std::string> recentLog() const { return {log_.begin(), log_.end()}; }
  std::size_t pendingCount() const { return pending_.size(); }

private:
  struct Pending {
    CallToken token = 0;
    std::string method{};
  };

  void launch(Instant now, ClientEffects& out);
  void setState(DaemonState state, ClientEffects& out);
  void appendLog(std::string line);
  void handleLine(std::string line, ClientEffects& out);
  void handleResponse(std::shared_ptr<const json::Document> line, ClientEffects& out);
  void handleExit(std::int64_t generation, int status, Instant now, ClientEffects& out);
  void fail(ClientEffects& out);
  void failAllPending(const protocol::MarnError& error, ClientEffects& out);

  const DaemonConfiguration configuration_;
  DaemonState state_{};
  // A spawned process whose exit has not been handled.
  bool process_ = false;
  // Its exit was seen and waits out the exit delay.
  bool processEnded_ = false;
  bool inputOpen_ = false;
  std::int64_t generation_ = 0;
  std::int64_t failures_ = 0;
  bool stopping_ = false;
  std::vector<std::string> onceArguments_{};
  bool expectingExit_ = false;
  bool isReady_ = false;
  bool sawFatal_ = false;
  Instant startedAt_{};
  std::string buffer_{};
  // Skipping the rest of a line that went past kLineLimit.
  bool discarding_ = false;
  std::int64_t nextID_ = 1;
  std::map<std::int64_t, Pending> pending_{};
  std::vector<CallToken> readyWaiters_{};
  std::vector<CallToken> stopWaiters_{};
  std::deque<std::string> log_{};
};

}  // namespace marn::kit::client

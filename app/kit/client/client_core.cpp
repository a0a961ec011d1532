/*
 * Turns each report about a child process, each caller's request and each timer into a list of
 * effects for an adapter to carry out in order. A launch emits a spawn, the spawn report opens the
 * input, and arriving bytes are cut into lines that become events, state changes or answers to
 * pending requests. An exit is held back by a short timer, then leads to a relaunch, a backoff, a
 * stop or a final failure. generation_ rises with each launch, and reports stamped with an older
 * number are ignored, so timers and bytes of a past process cannot touch the present one. A
 * pending request is erased as it is answered, so its token gets one answer.
 */
#include "app/kit/client/client_core.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "daemon/base/utf8.h"

namespace marn::kit::client {
namespace {

protocol::MarnError clientError(std::string_view code, std::string message) {
  return {std::string(code), std::move(message), std::nullopt};
}

protocol::MarnError notRunning() { return clientError(protocol::MarnError::coreStopped, "the core is not running"); }

// The length of the line break at pos, 0 when there is none: LF, CR, VT, FF, U+0085, U+2028
// and U+2029. A CR LF pair gives two breaks with nothing between, and empty pieces are
// dropped anyway.
std::size_t lineBreakAt(std::string_view text, std::size_t pos) {
  // Plain char may be signed, and then a byte such as 0xC2 would compare as negative and never
  // match.
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c == '\n' || c == '\r' || c == 0x0B || c == 0x0C) return 1;
  // The size checks keep a sequence cut off at the end of the text from being read past its end;
  // such a tail counts as no break.
  if (c == 0xC2 && pos + 1 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x85) return 2;
  if (c == 0xE2 && pos + 2 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x80) {
    const auto last = static_cast<unsigned char>(text[pos + 2]);
    if (last == 0xA8 || last == 0xA9) return 3;
  }
  return 0;
}

}  // namespace

Expected<std::string, protocol::JSONError> requestLine(std::int64_t id, std::string_view method,
                                                       const protocol::JSONValue::Object& params) {
  protocol::JSONValue::Object message{{"t", "req"}, {"id", id}, {"method", std::string(method)}};
  if (!params.empty()) message.emplace("params", params);
  // Writing can fail, so the newline is added only to a finished line. It is what ends the message
  // for the reader.
  auto text = protocol::JSONValue(std::move(message)).write();
  if (!text) return std::move(text).error();
  text->push_back('\n');
  return std::move(*text);
}

ClientCore::ClientCore(DaemonConfiguration configuration) : configuration_(std::move(configuration)) {}

// With a process still in place this only clears the stop and the failure count; the extra
// arguments are used only when a launch happens here. During a backoff it launches at once, and
// the new generation makes the armed BackoffTimer stale.
ClientEffects ClientCore::start(std::vector<std::string> extraArguments, Instant now) {
  ClientEffects out;
  stopping_ = false;
  failures_ = 0;
  if (process_) return out;
  onceArguments_ = std::move(extraArguments);
  launch(now, out);
  return out;
}

void ClientCore::launch(Instant now, ClientEffects& out) {
  // Raised before anything else, so that the state, the Spawn and the timers of this launch share
  // the new number.
  ++generation_;
  isReady_ = false;
  sawFatal_ = false;
  buffer_.clear();
  discarding_ = false;
  startedAt_ = now;
  // Attempts count from 1: with no failures so far this reports attempt 1, after two failures
  // attempt 3.
  setState({DaemonState::Starting{failures_ + 1}}, out);
  std::vector<std::string> arguments = configuration_.arguments();
  arguments.insert(arguments.end(), onceArguments_.begin(), onceArguments_.end());
  // The extra arguments serve one launch; an automatic relaunch gets the configured ones alone.
  onceArguments_.clear();
  // Set before the spawn is carried out, because spawned() and spawnFailed() ignore reports
  // without it and a second start() must not launch again.
  process_ = true;
  processEnded_ = false;
  inputOpen_ = false;
  out.push_back(effect::Spawn{generation_, std::move(arguments)});
}

// The input counts as open from here on, and the time allowed for the ready line starts now, not
// at launch().
ClientEffects ClientCore::spawned(std::int64_t generation) {
  ClientEffects out;
  if (generation != generation_ || !process_) return out;
  inputOpen_ = true;
  out.push_back(effect::Arm{ReadyTimer{generation}, configuration_.readyTimeout});
  return out;
}

ClientEffects ClientCore::spawnFailed(std::int64_t generation, std::string_view reason) {
  ClientEffects out;
  if (generation != generation_ || !process_) return out;
  // No exit will be reported for a process that never started, so this goes straight to fail() and
  // counts like a failed run.
  process_ = false;
  inputOpen_ = false;
  appendLog("app: could not start " + configuration_.executable.filename().string() + ": " + std::string(reason));
  fail(out);
  return out;
}

// Every state change goes through here. Ready, Fatal, Failed and Stopped settle the callers
// waiting for readiness; in other states, such as Starting or Restarting, they stay queued because
// the outcome is still open.
void ClientCore::setState(DaemonState state, ClientEffects& out) {
  // The argument is moved away here, so the checks below must read state_.
  state_ = std::move(state);
  std::optional<ReadyOutcome> resolution;
  if (const auto* ready = state_.get<DaemonState::Ready>()) {
    resolution.emplace(ready->ready);
  } else if (const auto* fatal = state_.get<DaemonState::Fatal>()) {
    resolution.emplace(fatal->error);
  } else if (const auto* failed = state_.get<DaemonState::Failed>()) {
    resolution.emplace(clientError(protocol::MarnError::coreStopped, failed->log));
  } else if (state_.is<DaemonState::Stopped>()) {
    resolution.emplace(clientError(protocol::MarnError::coreStopped, "the core was stopped"));
  }
  if (resolution) {
    // The list is emptied as it is walked, so each waiter is answered once, and before the state
    // change is reported.
    for (CallToken token : std::exchange(readyWaiters_, {})) out.push_back(effect::AnswerReady{token, *resolution});
  }
  out.push_back(effect::ChangeState{state_});
}

void ClientCore::appendLog(std::string line) {
  // The newest kLogLines lines are kept: the 201st pushes out the first.
  log_.push_back(std::move(line));
  while (log_.size() > kLogLines) log_.pop_front();
}

// Answers at once from a settled state, with the same outcomes as setState(). Stopped is the
// exception: a wait begun then is queued until a later setState() brings an outcome.
ClientEffects ClientCore::waitUntilReady(CallToken token) {
  ClientEffects out;
  if (const auto* ready = state_.get<DaemonState::Ready>()) {
    out.push_back(effect::AnswerReady{token, ready->ready});
  } else if (const auto* fatal = state_.get<DaemonState::Fatal>()) {
    out.push_back(effect::AnswerReady{token, fatal->error});
  } else if (const auto* failed = state_.get<DaemonState::Failed>()) {
    out.push_back(effect::AnswerReady{token, clientError(protocol::MarnError::coreStopped, failed->log)});
  } else {
    readyWaiters_.push_back(token);
  }
  return out;
}

RequestOutcome valueTree(const AnswerOutcome& answer) {
  if (!answer.ok()) return answer.error();
  // The first value() unwraps the Expected, the second builds the tree from the payload's text.
  return answer.value().value();
}

ClientEffects ClientCore::request(std::string method, const protocol::JSONValue::Object& params, CallToken token) {
  ClientEffects out;
  // Both flags are needed: after stop() has closed the input, isReady_ stays true until the exit
  // is handled.
  if (!isReady_ || !inputOpen_) {
    out.push_back(effect::Answer{token, notRunning()});
    return out;
  }
  // Ids are not reset by a launch, so a late timer or write failure from an earlier process cannot
  // hit a newer request.
  const std::int64_t id = nextID_++;
  auto line = requestLine(id, method, params);
  if (!line) {
    out.push_back(effect::Answer{
        token, clientError(protocol::MarnError::coreStopped, "could not write to the core: " + line.error().text())});
    return out;
  }
  // Registered before the line is queued, so an answer or a failed write always finds it.
  pending_.emplace(id, Pending{token, std::move(method)});
  out.push_back(effect::Write{generation_, id, std::move(*line)});
  out.push_back(effect::Arm{RequestTimer{id}, configuration_.requestTimeout});
  return out;
}

// The generation is unnamed because the request id is unique across launches. An id no longer
// pending was already answered, by a timeout or an exit for example, and is left alone.
ClientEffects ClientCore::writeFailed(std::int64_t, std::int64_t requestId, std::string_view reason) {
  ClientEffects out;
  auto it = pending_.find(requestId);
  if (it == pending_.end()) return out;
  const CallToken token = it->second.token;
  pending_.erase(it);
  out.push_back(effect::Disarm{RequestTimer{requestId}});
  out.push_back(effect::Answer{
      token, clientError(protocol::MarnError::coreStopped, "could not write to the core: " + std::string(reason))});
  return out;
}

// Cuts the stream into lines, keeping an unfinished tail in buffer_ for the next call. Given "ab"
// and then "c\nde\n", the first call stores "ab"; the second completes and handles "abc", then
// handles "de" without buffering it.
ClientEffects ClientCore::output(std::int64_t generation, std::string_view bytes) {
  ClientEffects out;
  if (generation != generation_) return out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t newline = bytes.find('\n', pos);
    const std::string_view piece =
        bytes.substr(pos, newline == std::string_view::npos ? std::string_view::npos : newline - pos);
    pos = newline == std::string_view::npos ? bytes.size() : newline + 1;
    // The line was logged when it passed the limit, so its remaining bytes go silently, up to and
    // including its newline.
    if (discarding_) {
      if (newline != std::string_view::npos) discarding_ = false;
      continue;
    }
    // Checked before appending, so buffer_ never grows past the limit. A line of exactly 16 MiB
    // still passes.
    if (buffer_.size() + piece.size() > kLineLimit) {
      appendLog("app: a line from the core that is not a message");
      buffer_.clear();
      // When the newline is already in these bytes the long line is over, and the next one must be
      // read normally.
      discarding_ = newline == std::string_view::npos;
      continue;
    }
    if (newline == std::string_view::npos) {
      buffer_.append(piece);
      break;
    }
    if (buffer_.empty()) {
      if (!piece.empty()) handleLine(std::string(piece), out);
    } else {
      buffer_.append(piece);
      // The next long line is likely as long: its pieces are gathered without growing again.
      const std::size_t length = std::min(buffer_.size(), kLineLimit / 4);
      handleLine(std::exchange(buffer_, {}), out);
      buffer_.reserve(length);
    }
    // A line may have ended this launch's reading (a relaunch); later bytes are not its.
    if (generation != generation_) break;
  }
  return out;
}

namespace {

// The top members a line is routed by, found in one pass over the line: a key is found only
// past the members before it, and a listing's "data" is megabytes.
struct LineMembers {
  std::optional<json::Element> t;
  std::optional<json::Element> event;
  std::optional<std::size_t> data;
};

// A root that is not an object gives no members, which handleLine() then logs as not being a
// message.
LineMembers lineMembers(const json::Element& root) {
  LineMembers found;
  if (!root.is_object()) return found;
  // A repeated key keeps its last value.
  for (std::size_t i = 0; i < root.size(); ++i) {
    const std::string_view key = root.key(i);
    if (key == "t") {
      found.t = root.at(i);
    } else if (key == "event") {
      found.event = root.at(i);
    } else if (key == "data") {
      found.data = i;
    }
  }
  return found;
}

}  // namespace

void ClientCore::handleLine(std::string line, ClientEffects& out) {
  // A queue listing's text is kept beside its document: its jobs are read against the last
  // listing's by their text. The daemon writes an event's name after its data.
  std::shared_ptr<const std::string> listing;
  // Only the last 64 bytes are searched, or the whole line when it is shorter; the minimum keeps
  // the subtraction from wrapping. A chance match costs just a copy, since the event's name is
  // compared again below.
  if (std::string_view(line).substr(line.size() - std::min<std::size_t>(line.size(), 64)).find(R"("queue_changed")") !=
      std::string_view::npos) {
    // The copy has to be taken before the line is moved into the parser.
    listing = std::make_shared<const std::string>(line);
  }
  auto parsed = json::parse_owned(std::move(line));
  if (!parsed) {
    appendLog("app: a line from the core that is not a message");
    return;
  }
  auto document = std::make_shared<const json::Document>(std::move(parsed.value()));
  const json::Element root = document->root();
  const LineMembers members = lineMembers(root);
  if (!members.t || !members.t->is_string()) {
    appendLog("app: a line from the core that is not a message");
    return;
  }
  const std::string_view t = members.t->as_string();
  if (t == "evt") {
    if (!members.event || !members.event->is_string()) return;
    // Copied into a string of its own, because the document is handed over to the payload next.
    std::string name(members.event->as_string());
    // The payload is read later from the checked text itself, never made into a tree here.
    protocol::JSONPayload data(std::move(document), members.data, name == "queue_changed" ? std::move(listing) : nullptr);
    // Before readiness this becomes a state and is not passed on as an event; that state also
    // keeps the ReadyTimer from killing the process. Once ready, it passes like other events.
    if (name == "key_store_waiting" && !isReady_) {
      const protocol::JSONValue payload = data.value();
      const protocol::JSONValue* store = payload["key_store"];
      const std::string* backend = store ? store->string() : nullptr;
      setState({DaemonState::WaitingForKeyStore{backend ? *backend : std::string()}}, out);
      return;
    }
    out.push_back(effect::PassEvent{std::move(name), std::move(data)});
  } else if (t == "res") {
    handleResponse(std::move(document), out);
  } else if (t == "ready") {
    auto ready = protocol::JSONValue::from(root).decode<protocol::DaemonReady>();
    if (!ready) {
      // The launch stays unready after this, so the ReadyTimer can still end it.
      appendLog("app: the core's ready line could not be read");
      return;
    }
    isReady_ = true;
    setState({DaemonState::Ready{std::move(*ready)}}, out);
  } else if (t == "fatal") {
    // Remembered so that the exit that follows neither restarts the process nor replaces the Fatal
    // state.
    sawFatal_ = true;
    // Stands in when the line's error is absent or cannot be decoded, so Fatal has an error either
    // way.
    protocol::MarnError error = clientError("internal", "the core stopped");
    if (const std::optional<json::Element> member = root.find("error")) {
      if (auto decoded = protocol::JSONValue::from(*member).decode<protocol::MarnError>()) error = std::move(*decoded);
    }
    setState({DaemonState::Fatal{std::move(error)}}, out);
  }
}

void ClientCore::handleResponse(std::shared_ptr<const json::Document> line, ClientEffects& out) {
  const json::Element message = line->root();
  const std::optional<json::Element> idValue = message.find("id");
  // A fraction is dropped toward zero; a number beyond 64 bits names no request.
  const std::optional<std::int64_t> id = idValue ? protocol::JSONValue::from(*idValue).intValue() : std::nullopt;
  if (!id) return;
  auto it = pending_.find(*id);
  // An answer that comes after its request timed out ends here, as the timer has already answered
  // the caller.
  if (it == pending_.end()) return;
  const CallToken token = it->second.token;
  pending_.erase(it);
  out.push_back(effect::Disarm{RequestTimer{*id}});
  const std::optional<json::Element> ok = message.find("ok");
  // Only a literal true is success; a missing or non-boolean "ok" is treated as an error.
  if (ok && ok->is_bool() && ok->as_bool()) {
    // A repeated key keeps its last value, as elsewhere in the line.
    std::optional<std::size_t> result;
    for (std::size_t i = 0; i < message.size(); ++i) {
      if (message.key(i) == "result") result = i;
    }
    // Without a "result" member the index is empty, and the call still succeeds.
    out.push_back(effect::Answer{token, protocol::JSONPayload(std::move(line), result)});
    return;
  }
  if (const std::optional<json::Element> error = message.find("error")) {
    if (auto decoded = protocol::JSONValue::from(*error).decode<protocol::MarnError>()) {
      out.push_back(effect::Answer{token, std::move(*decoded)});
      return;
    }
  }
  out.push_back(effect::Answer{token, clientError("internal", "an error without details")});
}

// Each call stands alone: a last piece without a line break is logged as its own line, not joined
// to the next bytes. Invalid UTF-8 is replaced first, as the log later becomes the text of an
// error.
ClientEffects ClientCore::errorOutput(std::string_view bytes) {
  const std::string text = utf8::replace_invalid(bytes);
  std::size_t begin = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t width = lineBreakAt(text, pos);
    if (width == 0) {
      ++pos;
      continue;
    }
    if (pos > begin) appendLog(text.substr(begin, pos - begin));
    pos += width;
    begin = pos;
  }
  if (begin < text.size()) appendLog(text.substr(begin));
  return {};
}

ClientEffects ClientCore::outputEnded(std::int64_t generation) {
  ClientEffects out;
  // A stop has its own timer; an exit already seen needs nothing.
  if (generation != generation_ || !process_ || processEnded_ || stopping_) return out;
  // fired() checks these conditions again, so an exit or a stop within the grace time makes the
  // timer do nothing.
  out.push_back(effect::Arm{OutputEndTimer{generation}, kOutputEndGrace});
  return out;
}

ClientEffects ClientCore::ended(std::int64_t generation, int status) {
  ClientEffects out;
  if (generation != generation_ || !process_) return out;
  // process_ stays true during the delay, so a start() cannot launch yet, and output() still takes
  // lines because the generation is unchanged.
  processEnded_ = true;
  out.push_back(effect::Arm{ExitDelay{generation, status}, 0.15});
  return out;
}

void ClientCore::failAllPending(const protocol::MarnError& error, ClientEffects& out) {
  // Moving the map out leaves pending_ empty. The requests are answered in order of id, which is
  // the order they were made in.
  for (auto& [id, request] : std::exchange(pending_, {})) {
    out.push_back(effect::Disarm{RequestTimer{id}});
    out.push_back(effect::Answer{request.token, error});
  }
}

void ClientCore::handleExit(std::int64_t generation, int status, Instant now, ClientEffects& out) {
  if (generation != generation_ || !process_) return;
  process_ = false;
  processEnded_ = false;
  if (inputOpen_) {
    out.push_back(effect::CloseInput{generation});
    inputOpen_ = false;
  }
  // The old value is kept because the healthy-run check below needs to know whether this launch
  // ever became ready.
  const bool wasReady = std::exchange(isReady_, false);
  // Done before any relaunch: the old process can no longer answer these, and the new one knows
  // nothing of them.
  failAllPending(clientError(protocol::MarnError::coreStopped, "the core stopped"), out);
  // A requested stop ends in Stopped whatever the status, even after a kill.
  if (stopping_) {
    setState({DaemonState::Stopped{}}, out);
  } else if (!sawFatal_) {
    // The expectation is used up here even when the status is not 0. A clean expected exit
    // relaunches without a backoff and leaves the failure count as it was.
    if (std::exchange(expectingExit_, false) && status == 0) {
      launch(now, out);
    } else {
      appendLog("app: the core exited unexpectedly (status " + std::to_string(status) + ")");
      const std::chrono::duration<double> ran = now - startedAt_;
      // A run that was ready for long enough clears earlier failures. With failures_ at 3 it drops
      // to 0, and fail() raises it to 1, so the backoff starts from its first step again.
      if (wasReady && ran.count() >= configuration_.healthyAfter) failures_ = 0;
      fail(out);
    }
  }
  // Stop callers resume here also when a start came between their stop and this exit:
  // the daemon was not stopped then, but they must not wait for ever.
  for (CallToken token : std::exchange(stopWaiters_, {})) out.push_back(effect::AnswerStop{token});
}

// Counts the failure, then either gives up or arms the next attempt. With maxFailures at 3, two
// failures each lead to a restart and the third to Failed.
void ClientCore::fail(ClientEffects& out) {
  ++failures_;
  if (failures_ >= configuration_.maxFailures) {
    // With 200 lines in the log this starts at index 180; with 20 or fewer it starts at 0.
    const std::size_t first = log_.size() > kFailedLogLines ? log_.size() - kFailedLogLines : 0;
    std::string text;
    for (std::size_t i = first; i < log_.size(); ++i) {
      if (i > first) text += '\n';
      text += log_[i];
    }
    setState({DaemonState::Failed{std::move(text)}}, out);
    return;
  }
  const double delay = configuration_.backoff(failures_);
  // The attempt number matches the one launch() will report: after the first failure both say 2.
  setState({DaemonState::Restarting{delay, failures_ + 1}}, out);
  out.push_back(effect::Arm{BackoffTimer{generation_}, delay});
}

ClientEffects ClientCore::stop(CallToken token) {
  ClientEffects out;
  stopping_ = true;
  // Also covers a stop during a backoff: stopping_ keeps the armed BackoffTimer from launching.
  if (!process_) {
    setState({DaemonState::Stopped{}}, out);
    out.push_back(effect::AnswerStop{token});
    return out;
  }
  stopWaiters_.push_back(token);
  // True for the first stop only. Later callers just join stopWaiters_, so the input is closed
  // once and one StopTimer runs; handleExit() answers them together.
  if (!processEnded_ && inputOpen_) {
    // End of input is the daemon's signal to shut down.
    out.push_back(effect::CloseInput{generation_});
    inputOpen_ = false;
    out.push_back(effect::Arm{StopTimer{generation_}, configuration_.stopTimeout});
  }
  return out;
}

// Only request timers are ever disarmed, so the others may fire after their reason has passed, and
// each case checks the current state first. A Kill changes no state here; the exit it causes
// arrives through ended().
ClientEffects ClientCore::fired(const ClientTimer& timer, Instant now) {
  ClientEffects out;
  if (const auto* ready = std::get_if<ReadyTimer>(&timer)) {
    if (ready->generation == generation_ && process_ && !isReady_ && !sawFatal_ &&
        !state_.is<DaemonState::WaitingForKeyStore>()) {
      appendLog("app: the core did not report ready in time");
      out.push_back(effect::Kill{generation_});
    }
  } else if (const auto* exit = std::get_if<ExitDelay>(&timer)) {
    handleExit(exit->generation, exit->status, now, out);
  } else if (const auto* backoff = std::get_if<BackoffTimer>(&timer)) {
    if (backoff->generation == generation_ && !stopping_ && !process_) launch(now, out);
  } else if (const auto* stop = std::get_if<StopTimer>(&timer)) {
    if (stop->generation == generation_ && process_) {
      appendLog("app: the core did not stop in time and was ended");
      out.push_back(effect::Kill{generation_});
    }
  } else if (const auto* closed = std::get_if<OutputEndTimer>(&timer)) {
    if (closed->generation == generation_ && process_ && !processEnded_ && !stopping_) {
      appendLog("app: the core closed its output and was ended");
      out.push_back(effect::Kill{generation_});
    }
  } else if (const auto* request = std::get_if<RequestTimer>(&timer)) {
    auto it = pending_.find(request->id);
    if (it != pending_.end()) {
      // Moved out before the erase, because the message below still needs the method's name.
      const Pending waiting = std::move(it->second);
      pending_.erase(it);
      out.push_back(effect::Answer{waiting.token, clientError("timeout", "the core did not answer " + waiting.method)});
    }
  }
  return out;
}

}  // namespace marn::kit::client

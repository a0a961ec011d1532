/*
 * Stands in for the process layer and the clock so the client's rules can run without either.
 * Calls into the core return a batch of effects, which apply walks in order, recording them,
 * keeping the timer list and reporting the result of a spawn straight back to the core. advance
 * moves the fake clock and feeds due timers through the same path, so one call can set off a chain
 * of effects before it returns.
 */
#include "tests/kit/client/core_driver.h"

#include <algorithm>

namespace marn::kit::client {

std::string readyLine(bool identityCreated, std::optional<bool> identityReset) {
  std::string line = R"({"t":"ready","protocol":1,"core_version":"0.1.0","identity_created":)";
  line += identityCreated ? "true" : "false";
  // An empty identityReset leaves the member out, which differs from false: readyLine(true, false)
  // has "identity_reset":false after "identity_created":true, readyLine(true) has no such member.
  if (identityReset) line += std::string(R"(,"identity_reset":)") + (*identityReset ? "true" : "false");
  line += R"(,"status":{"core_version":"0.1.0","device_id":"d","fingerprint":"f","short_id":"s",)"
          R"("device_name":"n","os":"linux","key_store":"file","listen_port":4000,"listen_addresses":[],)"
          R"("lan_visible":true,"discovery_active":false}})";
  return line;
}

CoreDriver::CoreDriver(DaemonConfiguration configuration) : core(std::move(configuration)) {}

DaemonConfiguration CoreDriver::defaultConfiguration() {
  return DaemonConfiguration("/opt/marn/marn-cored", "/data", DaemonConfiguration::KeyStore::file);
}

CallToken CoreDriver::request(const std::string& method, const protocol::JSONValue::Object& params) {
  // One counter serves request, waitUntilReady and stop, so a token names one call across all
  // three kinds of answer.
  const CallToken token = nextToken_++;
  apply(core.request(method, params, token));
  return token;
}

CallToken CoreDriver::waitUntilReady() {
  const CallToken token = nextToken_++;
  apply(core.waitUntilReady(token));
  return token;
}

CallToken CoreDriver::stop() {
  const CallToken token = nextToken_++;
  apply(core.stop(token));
  return token;
}

void CoreDriver::advance(double seconds) {
  // Rounded to the clock's tick just as apply rounds a delay, so advance(0.3) reaches a timer
  // armed now for 0.3 seconds.
  const Instant end = now + std::chrono::round<Instant::duration>(std::chrono::duration<double>(seconds));
  for (;;) {
    // Searched afresh each round, since firing a timer can arm or disarm others. Timers with the
    // same deadline fire in the order they were armed.
    auto next = std::min_element(timers_.begin(), timers_.end(), [](const Armed& a, const Armed& b) {
      return std::tie(a.due, a.seq) < std::tie(b.due, b.seq);
    });
    if (next == timers_.end() || next->due > end) break;
    // Copied and erased before the core hears of it: erasing invalidates the iterator, and the
    // core may arm the same timer again.
    const Armed due = *next;
    timers_.erase(next);
    // The clock stops at the deadline, so a timer armed by this firing counts from there: a
    // one-second timer that rearms itself fires three times in advance(3).
    now = due.due;
    apply(core.fired(due.timer, now));
  }
  now = end;
}

std::vector<ClientTimer> CoreDriver::armed() const {
  std::vector<ClientTimer> out;
  for (const Armed& a : timers_) out.push_back(a.timer);
  return out;
}

void CoreDriver::apply(ClientEffects effects) {
  for (ClientEffect& e : effects) {
    if (auto* spawn = std::get_if<effect::Spawn>(&e)) {
      spawns.push_back(spawn->arguments);
      trace.push_back("spawn");
      if (failSpawnWith) {
        // Nested call: the effects of the spawn's result are carried out before the rest of this
        // batch. The exchange empties failSpawnWith first, so a relaunch in the nested call
        // succeeds.
        apply(core.spawnFailed(spawn->generation, *std::exchange(failSpawnWith, std::nullopt)));
      } else {
        apply(core.spawned(spawn->generation));
      }
    } else if (auto* write = std::get_if<effect::Write>(&e)) {
      writes.push_back(write->line);
    } else if (std::holds_alternative<effect::CloseInput>(e)) {
      ++inputCloses;
      trace.push_back("close");
    } else if (std::holds_alternative<effect::Kill>(e)) {
      ++kills;
      trace.push_back("kill");
    } else if (auto* arm = std::get_if<effect::Arm>(&e)) {
      const auto delay = std::chrono::round<Instant::duration>(std::chrono::duration<double>(arm->seconds));
      timers_.push_back({now + delay, seq_++, arm->timer});
    } else if (auto* disarm = std::get_if<effect::Disarm>(&e)) {
      // Removes every entry of this timer, as arming adds an entry without replacing an earlier
      // one. Disarming a timer that is not armed does nothing.
      std::erase_if(timers_, [&](const Armed& a) { return a.timer == disarm->timer; });
    } else if (auto* change = std::get_if<effect::ChangeState>(&e)) {
      states.push_back(change->state);
      trace.push_back("state " + describe(change->state));
    } else if (auto* event = std::get_if<effect::PassEvent>(&e)) {
      events.emplace_back(event->name, event->data.value());
    } else if (auto* answer = std::get_if<effect::Answer>(&e)) {
      // A second answer to the same token would replace the first here, but the trace would show
      // both.
      answers.insert_or_assign(answer->token, valueTree(answer->outcome));
      trace.push_back("answer " + std::to_string(answer->token));
    } else if (auto* ready = std::get_if<effect::AnswerReady>(&e)) {
      readyAnswers.insert_or_assign(ready->token, ready->outcome);
      trace.push_back("ready-answer " + std::to_string(ready->token));
    } else if (auto* stopped = std::get_if<effect::AnswerStop>(&e)) {
      stopAnswers.push_back(stopped->token);
      trace.push_back("stop-answer " + std::to_string(stopped->token));
    }
  }
}

}  // namespace marn::kit::client

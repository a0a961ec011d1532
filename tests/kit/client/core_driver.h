#pragma once
// Drives the client's rules on a fake clock: carries out their effects as a well-behaved
// process layer would (a spawn succeeds unless told otherwise), keeps the armed timers and
// fires them in deadline order as time advances, and records what callers were answered.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/kit/client/client_core.h"

namespace marn::kit::client {

// A ready line the client accepts.
std::string readyLine(bool identityCreated = false, std::optional<bool> identityReset = std::nullopt);

class CoreDriver {
public:
  explicit CoreDriver(DaemonConfiguration configuration = defaultConfiguration());
  static DaemonConfiguration defaultConfiguration();

  void start(std::vector<std::string> extra = {}) { apply(core.start(std::move(extra), now)); }
  CallToken request(const std::string& method, const protocol::JSONValue::Object& params = {});
  CallToken waitUntilReady();
  CallToken stop();
  // Standard output of the current launch; `line` gets its newline.
  void line(std::string_view text) { apply(core.output(core.generation(), std::string(text) + "\n")); }
  void bytes(std::string_view raw) { apply(core.output(core.generation(), raw)); }
  void ready() { line(readyLine()); }
  void exit(int status) { apply(core.ended(core.generation(), status)); }
  // Moves the clock, firing every timer that falls due on the way.
  void advance(double seconds);
  // The timers still armed.
  std::vector<ClientTimer> armed() const;

  void apply(ClientEffects effects);

  ClientCore core;
  Instant now{std::chrono::hours(1000)};
  // The next spawn fails with this text.
  std::optional<std::string> failSpawnWith;

  std::vector<DaemonState> states;
  std::vector<std::vector<std::string>> spawns;
  std::vector<std::string> writes;
  std::vector<std::tuple<std::string, protocol::JSONValue>> events;
  std::map<CallToken, RequestOutcome> answers;
  std::map<CallToken, ReadyOutcome> readyAnswers;
  std::vector<CallToken> stopAnswers;
  int kills = 0;
  int inputCloses = 0;
  // In the order they came, for checks of order across kinds.
  std::vector<std::string> trace;

private:
  struct Armed {
    Instant due;
    std::uint64_t seq;
    ClientTimer timer;
  };
  std::vector<Armed> timers_;
  std::uint64_t seq_ = 0;
  CallToken nextToken_ = 1;
};

}  // namespace marn::kit::client

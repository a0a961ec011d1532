// The one driver of outgoing sends, against scripted steps: what runs after a stop, an end
// in the preparation or the data, and how many attempts a conclusion and the bound allow.
#include "daemon/core/sending/attempts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/async/io_threads.h"

namespace marn::sending {
namespace {

namespace asio = boost::asio;

enum class Prep { ready, ends, raises_stop };

// Each attempt as the script has it; the steps log what the driver asked of them.
struct Turn {
  Prep prep = Prep::ready;
  bool sent = true;
  Then then = Then::done;
};

class ScriptedSteps final : public AttemptSteps {
public:
  ScriptedSteps(std::vector<Turn> script, async::StopSignal stop)
      : script_(std::move(script)), stop_(std::move(stop)) {}

  asio::awaitable<std::optional<AttemptResult>> prepare() override {
    log.push_back("prepare");
    switch (turn().prep) {
      case Prep::ready: co_return std::nullopt;
      case Prep::raises_stop: stop_.raise(); co_return std::nullopt;
      case Prep::ends:
        co_return AttemptResult{AttemptResult::Kind::unprepared, MarnError::make(ErrorCode::not_found, "gone")};
    }
    co_return std::nullopt;
  }

  asio::awaitable<Result<void>> send() override {
    log.push_back("send");
    if (turn().sent) co_return Result<void>{};
    co_return MarnError::make(ErrorCode::connection_lost, "lost");
  }

  Then conclude(Reached reached, AttemptResult result) override {
    static constexpr const char* kReached[] = {"stop", "preparation", "data"};
    const Result<void> r = as_result(result);
    log.push_back(std::string("conclude ") + kReached[static_cast<int>(reached)] + " " +
                  (r ? std::string("sent") : r.error().message));
    const Then then = turn().then;
    ++at_;
    return then;
  }

  std::vector<std::string> log;

private:
  const Turn& turn() const { return script_.at(std::min(at_, script_.size() - 1)); }

  std::vector<Turn> script_;
  async::StopSignal stop_;
  std::size_t at_ = 0;
};

TEST(SendDriver, RunsEachAttemptUpToItsConclusion) {
  async::test::IoThreads io(2);
  async::ManualClock clock;
  struct Case {
    const char* name;
    bool stop_before;
    std::vector<Turn> script;
    std::uint32_t attempts;
    std::vector<std::string> log;
  };
  const Turn again_after_loss{.prep = Prep::ready, .sent = false, .then = Then::again};
  const std::vector<Case> cases = {
      {"sent", false, {{}}, 1, {"prepare", "send", "conclude data sent"}},
      {"a stop before the attempt prepares nothing", true, {{}}, 1, {"conclude stop cancelled"}},
      // The stop wins over a preparation that ended beside it: no data goes.
      {"a stop during the preparation",
       false,
       {{.prep = Prep::raises_stop}},
       kUnboundedAttempts,
       {"prepare", "conclude stop cancelled"}},
      {"the preparation ends it",
       false,
       {{.prep = Prep::ends, .then = Then::again}, {}},
       kUnboundedAttempts,
       {"prepare", "conclude preparation gone", "prepare", "send", "conclude data sent"}},
      // A direct send: one attempt, whatever its conclusion asks.
      {"one attempt at most", false, {again_after_loss}, 1, {"prepare", "send", "conclude data lost"}},
      // A guest send: again on the next link until a conclusion says done.
      {"again until done",
       false,
       {again_after_loss, again_after_loss, {}},
       kUnboundedAttempts,
       {"prepare", "send", "conclude data lost", "prepare", "send", "conclude data lost", "prepare", "send",
        "conclude data sent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    async::StopSignal stop;
    if (c.stop_before) stop.raise();
    ScriptedSteps steps(c.script, stop);
    io.run(drive(clock, stop, steps, c.attempts));
    EXPECT_EQ(steps.log, c.log);
  }
}

}  // namespace
}  // namespace marn::sending

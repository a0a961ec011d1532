// The co_await shapes GCC 12 miscompiles stay out of daemon/ and app/.
#include "tests/coroutines/await_shapes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

TEST(AwaitShapes, TheTreeHasNone) { EXPECT_THAT(check_await_shapes(MARN_SOURCE_DIR), ::testing::IsEmpty()); }

// Each shape found where it is, and the named forms that replace them left alone.
TEST(AwaitShapes, FindsEachShapeAndLeavesTheNamedForms) {
  const std::string conditional =
      "co_await in an operand evaluated on one side of a condition: await in a statement of its own";
  const std::string lambda = "a lambda made inside co_await: name it first";
  const std::string braced = "a braced temporary made inside co_await: name it first";
  struct Case {
    std::string source;
    std::vector<std::string> found;
  };
  for (const Case& c : std::vector<Case>{
           {"auto r = whole ? co_await w.write() : co_await w.drain();", {"1: " + conditional, "1: " + conditional}},
           {"x = ok ? 1\n      : f(co_await g());", {"2: " + conditional}},
           {"const bool pinned = none || co_await run(pool, std::move(work));", {"1: " + conditional}},
           {"if (ready && !(co_await check())) go();", {"1: " + conditional}},
           {"auto&& got = co_await f();\nauto& same = co_await g();", {}},
           {"co_return co_await run(pool, [st] { return st->x; });", {"1: " + lambda}},
           {"co_await race(clock, StopSignal{}, deadline, wait());", {"1: " + braced}},
           {"co_await tell(Msg{false});\nco_await first_of({.message = true}, d);", {"1: " + braced, "2: " + braced}},
           {"co_await [&]() -> awaitable<void> { co_return; }();", {"1: " + lambda}},
           // What a lambda's body makes is no temporary of the co_await around it.
           {"co_await wait(st, [st](Until& u) -> std::optional<Done> {\n  return Done{};\n}, use_awaitable);",
            {"1: " + lambda}},
           // Named first, awaited into a variable: nothing.
           {"auto written = co_await w.write();\nauto drained = co_await w.drain();\nr = whole ? written : drained;",
            {}},
           {"StopSignal never;\nco_await race(clock, std::move(never), deadline, wait());", {}},
           {"auto work = [st] { return st->x; };\nco_await run(pool, std::move(work));", {}},
           // A conditional that ends before the co_await, or inside its operand, is no arm of one.
           {"int n = a ? 1 : 2; co_await f(n);", {}},
           {"if (a ? b : c) co_await f();", {}},
           {"co_await f(a ? b : c, items[i]);", {}},
           {"co_await f(a ? b : c, co_await g());", {}},
           {"if (ok) { x = a ? b : c; }\nco_await f();", {}},
           {"for (auto& item : co_await list()) use(item);", {}},
           {"case 1: co_await f(); break;", {}},
           {"co_await clock.sleep_for(std::chrono::seconds(1'000));", {}},
           // Comments, strings, characters and preprocessor lines say nothing.
           {"// a ? co_await b : c\n/* co_await f([x] {}) */\nco_await f(\"?\", '?', R\"(? co_await {)\");", {}},
           {"#define AWAIT(x) (ok ? co_await x : co_await y)\nco_await f();", {}},
       }) {
    EXPECT_EQ(await_shapes(c.source), c.found) << c.source;
  }
}

TEST(AwaitShapes, FindingsNameFileAndLine) {
  const Sandbox box;
  box.write("daemon/core/a.cpp", "void f() {}\nauto x = y ? co_await a() : b;\n");
  box.write("app/kit/b.h", "co_await f({});\n");
  box.write("app/kit/notes.md", "x ? co_await a : b\n");
  box.write("tests/c.cpp", "x ? co_await a : b;\n");
  const std::vector<std::string> expected{
      "app/kit/b.h:1: a braced temporary made inside co_await: name it first",
      "daemon/core/a.cpp:2: co_await in an operand evaluated on one side of a condition: await in a statement of "
      "its own",
  };
  EXPECT_EQ(check_await_shapes(box.path()), expected);
}

}  // namespace
}  // namespace marn::test

// The output channel: lines put while the writer is busy leave together, in the order they
// were put, each exactly as it would alone; events are serialised by the writer; a line for
// later leaves when due unless withdrawn.
#include "daemon/cored/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

using namespace control;

TEST(Output, LinesAndEventsLeaveInTheOrderPut) {
  Sandbox box;
  const auto file = box / "out";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string expected;
  {
    OutputWriter writer(fd);
    OutputSender out = writer.take_sender();
    // More than the backlog bound, so the writer takes several batches.
    for (int i = 0; i < 300; ++i) {
      json::Value answer{{"id", std::to_string(i)}, {"ok", true}, {"t", "res"}};
      expected += *json::write_sorted(answer) + "\n";
      ASSERT_TRUE(out.put(std::move(answer)));
      records::TransferInfo info;
      info.transfer_id = std::string(32, 'a');
      info.current_path = "folder/\xFF" + std::to_string(i);
      info.bytes_done = static_cast<std::uint64_t>(i);
      records::Event event(records::TransferUpdated{info});
      expected += *records::event_line(event) + "\n";
      ASSERT_TRUE(out.put(std::move(event)));
    }
    out.release();
    ASSERT_TRUE(writer.wait_finished(std::chrono::minutes(1)));
  }
  ::close(fd);
  EXPECT_EQ(Sandbox::read(file), expected);
}

TEST(Output, ALineForLaterLeavesWhenDueUnlessWithdrawn) {
  struct Case {
    const char* name;
    std::chrono::milliseconds delay;
    bool withdrawn;
    const char* expected;
  };
  // Lines put before it stay ahead of it; the writer does not end before a due line is out,
  // and a withdrawn one never leaves, nor does the writer wait for its time to end.
  const Case cases[] = {
      {"due at once", std::chrono::milliseconds(0), false, "{\"n\":1}\n{\"n\":2}\n{\"later\":true}\n"},
      {"withdrawn", std::chrono::hours(1), true, "{\"n\":1}\n{\"n\":2}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const auto file = box / "out";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
      OutputWriter writer(fd);
      OutputSender out = writer.take_sender();
      ASSERT_TRUE(out.put(json::Value{{"n", 1}}));
      ASSERT_TRUE(out.put(json::Value{{"n", 2}}));
      out.put_later(json::Value{{"later", true}}, c.delay);
      if (c.withdrawn) out.withdraw_later();
      out.release();
      ASSERT_TRUE(writer.wait_finished(std::chrono::minutes(1)));
    }
    ::close(fd);
    EXPECT_EQ(Sandbox::read(file), c.expected);
  }
}

}  // namespace
}  // namespace marn::test

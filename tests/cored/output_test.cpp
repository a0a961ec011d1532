// The output channel: lines put while the writer is busy leave together, in the order they
// were put, each exactly as it would alone; events are serialised by the writer.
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

}  // namespace
}  // namespace marn::test

// The output channel: lines put while the writer is busy leave together, in the order they
// were put, each exactly as it would alone; events are serialised by the writer and leave
// without waiting for a response; a line for later leaves when due unless withdrawn; a wait
// for the lines to be out is bounded.
#include "daemon/cored/output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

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
    std::vector<records::QueueJob> listing;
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
      // A queue listing now and then, one job more each time and the first one changing.
      if (i % 50 == 0) {
        records::QueueJob job;
        job.job_id = std::string(31, 'b') + std::to_string(i / 50);
        job.paths = {"folder/\xFE"};
        listing.push_back(job);
        listing.front().total_bytes = static_cast<std::uint64_t>(i);
        records::Event queue(records::QueueChanged{listing});
        expected += *records::event_line(queue) + "\n";
        ASSERT_TRUE(out.put(std::move(queue)));
      }
    }
    out.release();
    ASSERT_TRUE(writer.wait_finished(std::chrono::minutes(1)));
  }
  ::close(fd);
  EXPECT_EQ(Sandbox::read(file), expected);
}

// Events wait a moment for others to share their write, but never for a response or for the
// senders to end: events put alone reach the reader while their sender is still held, and a
// response behind them takes them along in order.
TEST(Output, EventsPutAloneLeaveWhileTheSenderIsHeld) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const int reader = pipe_fds[0];
  const auto read_until = [reader](std::size_t size) {
    std::string got;
    char buffer[4096];
    for (int reads = 0; reads < 1000 && got.size() < size; ++reads) {
      pollfd ready{.fd = reader, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 60'000) != 1) break;
      const ssize_t n = ::read(reader, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  };
  const auto event = [](int i) {
    records::TransferInfo info;
    info.transfer_id = std::string(32, 'b');
    info.current_path = "f" + std::to_string(i);
    return records::Event(records::TransferUpdated{info});
  };
  {
    OutputWriter writer(pipe_fds[1]);
    OutputSender out = writer.take_sender();
    std::string expected;
    for (int i = 0; i < 3; ++i) {
      records::Event one = event(i);
      expected += *records::event_line(one) + "\n";
      ASSERT_TRUE(out.put(std::move(one)));
    }
    EXPECT_EQ(read_until(expected.size()), expected);

    expected.clear();
    records::Event last = event(3);
    expected += *records::event_line(last) + "\n";
    ASSERT_TRUE(out.put(std::move(last)));
    json::Value answer{{"id", "1"}, {"ok", true}, {"t", "res"}};
    expected += *json::write_sorted(answer) + "\n";
    ASSERT_TRUE(out.put(std::move(answer)));
    EXPECT_EQ(read_until(expected.size()), expected);
    out.release();
    ASSERT_TRUE(writer.wait_finished(std::chrono::minutes(1)));
  }
  ::close(pipe_fds[1]);
  ::close(reader);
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

// The daemon starts its threads once "ready" is out: wait_written returns when the lines put
// so far are in the reader's hands, and a reader that does not read holds it up only until the
// limit passes.
TEST(Output, WaitWrittenReturnsOnceTheLinesAreOutOrTheLimitPasses) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const int reader = pipe_fds[0];
  // The smallest pipe: a line of three pages waits in the writer until it is read.
  ASSERT_GT(::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096), 0);
  const std::string big(3 * 4096, 'x');
  const std::string big_line = "{\"big\":\"" + big + "\"}\n";
  std::string read_back;
  {
    OutputWriter writer(pipe_fds[1]);
    OutputSender out = writer.take_sender();
    ASSERT_TRUE(out.put(json::Value{{"n", 1}}));
    ASSERT_TRUE(writer.wait_written(std::chrono::minutes(1)));
    ASSERT_EQ(::fcntl(reader, F_SETFL, O_NONBLOCK), 0);
    char buffer[8192];
    const ssize_t first = ::read(reader, buffer, sizeof buffer);
    ASSERT_GT(first, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(first)), "{\"n\":1}\n");

    ASSERT_TRUE(out.put(json::Value{{"big", big}}));
    EXPECT_FALSE(writer.wait_written(std::chrono::milliseconds(20)));
    ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
    for (int reads = 0; reads < 1000 && read_back.size() < big_line.size(); ++reads) {
      const ssize_t n = ::read(reader, buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      read_back.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(writer.wait_written(std::chrono::minutes(1)));
    out.release();
    ASSERT_TRUE(writer.wait_finished(std::chrono::minutes(1)));
  }
  ::close(pipe_fds[1]);
  ::close(reader);
  EXPECT_EQ(read_back, big_line);
}

}  // namespace
}  // namespace marn::test

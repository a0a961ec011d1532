// A transfer's lines made from the members that changed are the bytes of the whole event's
// line, through the course of a transfer, between several transfers and past the number kept.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/core/records/events.h"
#include "daemon/core/records/transfer_lines.h"
#include "tests/core/records/record_samples.h"

namespace marn::records {
namespace {

std::string whole_line(const TransferInfo& info) {
  auto line = event_line(Event(TransferUpdated{info}));
  EXPECT_TRUE(line.ok());
  return line.ok() ? *line : std::string();
}

TransferInfo other_transfer(char digit) {
  TransferInfo t = test::sample_transfer();
  t.transfer_id = std::string(32, digit);
  t.direction = Direction::send;
  return t;
}

// Each step changes the record of the running transfer; every line is checked.
TEST(TransferLines, EachLineIsTheWholeEventsLine) {
  const std::vector<std::function<void(TransferInfo&)>> steps = {
      [](TransferInfo&) {},
      [](TransferInfo& t) { t.bytes_done += 4096; t.current_path = "photos/c.jpg"; },
      [](TransferInfo& t) { t.speed_bps = 123456; t.eta_secs.reset(); },
      [](TransferInfo& t) { t.current_path = "caf\xE9/d.jpg"; },  // no UTF-8: repaired
      [](TransferInfo& t) { t.error = MarnError::make(ErrorCode::io, "reading /tmp/\xC3: No such file"); },
      [](TransferInfo& t) { t.error.reset(); t.state = TransferState::verifying_integrity; },
      [](TransferInfo& t) { t.items.push_back("z\xFF"); t.saved_as.push_back("b.txt"); },
      [](TransferInfo& t) {
        t.state = TransferState::completed;
        t.finished_at = 1700000500;
        t.by = Side::peer;
        t.current_path.reset();
        t.destination.reset();
      },
  };
  TransferLines lines;
  TransferInfo t = test::sample_transfer();
  TransferInfo other = other_transfer('7');
  for (const auto& step : steps) {
    step(t);
    ASSERT_EQ(lines.line(t).value(), whole_line(t));
    // Another transfer between two lines of this one keeps its own members.
    other.bytes_done += 1;
    ASSERT_EQ(lines.line(other).value(), whole_line(other));
  }
}

// More transfers than are kept: the ones that made room are written whole again.
TEST(TransferLines, TransfersBeyondTheKeptOnesAreWrittenWhole) {
  TransferLines lines;
  std::vector<TransferInfo> many;
  for (std::size_t i = 0; i < TransferLines::kKept + 3; ++i) many.push_back(other_transfer("0123456789abcdefghij"[i]));
  for (int round = 0; round < 2; ++round) {
    for (TransferInfo& t : many) {
      t.bytes_done += 10;
      t.state = round == 0 ? TransferState::transferring : TransferState::paused;
      ASSERT_EQ(lines.line(t).value(), whole_line(t)) << t.transfer_id;
    }
  }
}

}  // namespace
}  // namespace marn::records

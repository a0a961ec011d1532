// The lines under a transfer's title: which show, what they say, and the answer countdown.
#include <gtest/gtest.h>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/locale_formats.h"
#include "app/ui/main/transfer_state_texts.h"

namespace marn::ui::transfer_state_texts_test {

using kit::strings::L10n;
using Kind = main::StateLine::Kind;

// A fixed moment in seconds. The functions under test take the time as an argument, so the results
// do not depend on when the test runs.
constexpr double kNow = 1795123000;

// Fills in just what a state line needs and leaves the error, the deadlines and the counts unset,
// so a test adds the one field whose line it wants to see. The total of 1000 bytes is what the
// progress test divides by.
kit::protocol::TransferInfo transfer(const char* direction, const char* state) {
  kit::protocol::TransferInfo t;
  t.transferId = "t";
  t.direction = direction;
  t.deviceName = "Anna";
  t.state = state;
  t.totalBytes = 1000;
  return t;
}

// Reduces the lines to their kinds, so one comparison covers which lines there are and in what
// order. The tests assert on it before they index into the lines.
std::vector<Kind> kinds(const std::vector<main::StateLine>& lines) {
  std::vector<Kind> out;
  for (const main::StateLine& l : lines) out.push_back(l.kind);
  return out;
}

TEST(TransferStateTexts, WaitingReasonAndNextCheckShareOneLine) {
  kit::protocol::TransferInfo t = transfer("send", "waiting_for_device");
  // With neither an error nor a next attempt there is no reason to give, and the state line stands
  // alone.
  EXPECT_EQ(kinds(main::transferStateLines(t, "Waiting for Anna", kNow)), std::vector<Kind>{Kind::state});
  t.error = kit::protocol::MarnError{"timeout", "", std::nullopt};
  // The next check is ten minutes ahead. It does not get a line of its own but follows the reason
  // after a middle dot, which is why two lines are expected and not three.
  t.nextAttemptAt = kNow + 600;
  const std::vector<main::StateLine> lines = main::transferStateLines(t, "Waiting for Anna", kNow);
  ASSERT_EQ(kinds(lines), (std::vector<Kind>{Kind::state, Kind::waitingReason}));
  EXPECT_EQ(lines[0].text, "Waiting for Anna");
  EXPECT_EQ(lines[1].text, L10n::macWaitingNoAnswer("\u2068Anna\u2069") + " \u00b7 " +
                               L10n::queuedNextCheck(kit::strings::formats::time(kNow + 600)));
  EXPECT_TRUE(lines[1].wraps);
}

TEST(TransferStateTexts, AnswerCountdownFrom205ToZero) {
  kit::protocol::TransferInfo t = transfer("send", "awaiting_acceptance");
  t.answerBy = kNow + 125;
  ASSERT_TRUE(main::countsDown(t));
  // The seconds left are rounded up: after 0.5 s, 124.5 remain and the clock still says 2:05, and
  // it turns to 2:04 when exactly 124 remain. Past the deadline it stays at 0:00, as 400 s shows,
  // and never runs negative.
  const struct {
    double after;
    const char* clock;
  } steps[] = {{0, "2:05"}, {1, "2:04"}, {0.5, "2:05"}, {65, "1:00"}, {124, "0:01"}, {125, "0:00"}, {400, "0:00"}};
  for (const auto& s : steps) {
    const std::vector<main::StateLine> lines = main::transferStateLines(t, "", kNow + s.after);
    ASSERT_EQ(kinds(lines), (std::vector<Kind>{Kind::state, Kind::answerCountdown}));
    EXPECT_EQ(lines[1].text, L10n::macAnswerTime(s.clock)) << s.after;
  }
  // The state is still the awaiting one, so it takes a deadline as well as the state to count
  // down.
  t.answerBy.reset();
  EXPECT_FALSE(main::countsDown(t));
  EXPECT_EQ(kinds(main::transferStateLines(t, "", kNow)), std::vector<Kind>{Kind::state});
}

TEST(TransferStateTexts, CountsShowOnlyWhenAboveZero) {
  kit::protocol::TransferInfo t = transfer("receive", "completed");
  t.skippedExisting = 2;
  t.replaced = 1;
  t.skipped = 1;
  std::vector<main::StateLine> lines = main::transferStateLines(t, "", kNow);
  ASSERT_EQ(kinds(lines), (std::vector<Kind>{Kind::state, Kind::skippedExisting, Kind::replaced, Kind::skipped}));
  EXPECT_EQ(lines[1].text, L10n::macSkippedExisting(2));
  EXPECT_EQ(lines[2].text, L10n::macReplaced(1));
  EXPECT_EQ(lines[3].text, "1 item was skipped.");
  t.skipped = 3;
  EXPECT_EQ(main::transferStateLines(t, "", kNow).back().text, "3 items were skipped.");
  // Zero, a negative number and no number at all are treated alike: none of them gets a line.
  t.skippedExisting = 0;
  t.replaced = -1;
  t.skipped.reset();
  EXPECT_EQ(kinds(main::transferStateLines(t, "", kNow)), std::vector<Kind>{Kind::state});
}

TEST(TransferStateTexts, ProgressWhileBytesMove) {
  struct Case {
    const char* state;
    std::int64_t done;
    bool bar;
  };
  // The states that move bytes show the bar from the first byte on, even at 0. A paused transfer
  // shows it only once something has moved, and a waiting one not even with 10 bytes done.
  const Case cases[] = {{"transferring", 0, true}, {"resuming", 0, true}, {"verifying_integrity", 1000, true},
                        {"paused", 0, false},      {"paused", 1, true},   {"waiting_for_device", 10, false}};
  for (const Case& c : cases) {
    kit::protocol::TransferInfo t = transfer("send", c.state);
    t.bytesDone = c.done;
    const std::vector<main::StateLine> lines = main::transferStateLines(t, "", kNow);
    // Looking at the last line also fixes the place of the bar, below the other lines.
    const bool bar = lines.back().kind == Kind::progress;
    EXPECT_EQ(bar, c.bar) << c.state << " " << c.done;
    // The fraction is optional and is read only where there is a bar; one byte of 1000 gives
    // 0.001.
    if (bar) EXPECT_DOUBLE_EQ(*lines.back().fraction, static_cast<double>(c.done) / 1000);
  }
}

TEST(TransferStateTexts, StyleOfTheStateLineAndTheRouterSentence) {
  const std::vector<main::StateLine> unavailable = main::transferStateLines(transfer("send", "direct_unavailable"), "x", kNow);
  // No error is set on this transfer, so the sentence about the router follows from the state
  // alone.
  ASSERT_EQ(kinds(unavailable), (std::vector<Kind>{Kind::state, Kind::noDirect}));
  EXPECT_TRUE(unavailable[0].primary) << "the attention list draws its state line in the primary style";
  EXPECT_EQ(unavailable[1].text, L10n::limitsRouter());
  EXPECT_TRUE(unavailable[1].wraps);
  EXPECT_FALSE(main::transferStateLines(transfer("send", "transferring"), "x", kNow)[0].primary);
}

}  // namespace marn::ui::transfer_state_texts_test

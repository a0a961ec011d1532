/*
 * Checks how count_activity boils a list of transfers down to one summary of counts and an overall
 * state, and how make_quit_report uses that summary to say whether quitting would interrupt
 * something. A transfer enters as a direction, a state and a live flag; waiting pairings and guest
 * sessions come in as plain numbers beside the list. The calls need no node, clock or connection,
 * and the tests share no state. The JSON tests compare whole strings with sorted keys, so a field
 * added or renamed shows up there.
 */
#include "daemon/core/records/activity.h"

#include <gtest/gtest.h>

#include "daemon/base/json_fields.h"
#include "tests/core/records/record_samples.h"

namespace marn::records {
namespace {

using S = TransferState;
constexpr auto kSend = Direction::send;
constexpr auto kRecv = Direction::receive;

// Which single count one transfer lands in, for every state and direction.
TEST(ActivityCount, EachTransferLandsInItsOneCount) {
  // Direction matters as well as state: a paused send is queued while a paused receive is counted
  // nowhere, and needs_attention has its own count for sends but falls under receiving for
  // receives.
  const struct {
    Direction dir;
    S state;
    std::uint32_t Activity::*count;  // nullptr: counted nowhere
  } cases[] = {
      {kSend, S::waiting_for_device, &Activity::queued},
      {kSend, S::checking_availability, &Activity::queued},
      {kSend, S::connecting, &Activity::sending},
      {kSend, S::awaiting_acceptance, &Activity::sending},
      {kSend, S::transferring, &Activity::sending},
      {kSend, S::paused, &Activity::queued},
      {kSend, S::resuming, &Activity::sending},
      {kSend, S::verifying_integrity, &Activity::sending},
      {kSend, S::needs_attention, &Activity::needs_attention},
      {kRecv, S::waiting_for_device, &Activity::receiving},
      {kRecv, S::checking_availability, &Activity::receiving},
      {kRecv, S::connecting, &Activity::receiving},
      {kRecv, S::awaiting_acceptance, &Activity::offers_waiting},
      {kRecv, S::transferring, &Activity::receiving},
      {kRecv, S::paused, nullptr},
      {kRecv, S::resuming, &Activity::receiving},
      {kRecv, S::verifying_integrity, &Activity::receiving},
      {kRecv, S::needs_attention, &Activity::receiving},
      {kSend, S::completed, nullptr},
      {kSend, S::direct_unavailable, nullptr},
      {kRecv, S::cancelled, nullptr},
      {kRecv, S::failed, nullptr},
  };
  for (const auto& c : cases) {
    const TransferGlance t{c.dir, c.state, false};
    const Activity a = count_activity({&t, 1}, 0, 0);
    Activity expected;
    // The rest of expected stays zero, so comparing the whole struct also catches a transfer
    // counted twice.
    if (c.count) expected.*(c.count) = 1;
    // Taken from the result because the state rule has its own test below.
    expected.state = a.state;
    EXPECT_EQ(a, expected) << name_of(c.dir) << " " << name_of(c.state);
  }
}

TEST(ActivityCount, StateRuleFirstMatchWins) {
  // The order these cases show is needs_attention, transferring, waiting_for_device, idle. A
  // waiting pairing lifts a running send to needs_attention, and a connecting receive outranks a
  // paused send.
  const struct {
    std::vector<TransferGlance> transfers;
    std::uint32_t pairings;
    ActivityState state;
  } cases[] = {
      {{}, 0, ActivityState::idle},
      {{{kSend, S::completed, false}, {kRecv, S::paused, false}}, 0, ActivityState::idle},
      {{{kSend, S::paused, false}}, 0, ActivityState::waiting_for_device},
      {{{kSend, S::paused, false}, {kRecv, S::connecting, false}}, 0, ActivityState::transferring},
      {{{kSend, S::transferring, true}}, 1, ActivityState::needs_attention},
      {{{kSend, S::needs_attention, false}}, 0, ActivityState::needs_attention},
      // An offer waiting and a send moving data: the offer wins.
      {{{kRecv, S::awaiting_acceptance, false}, {kSend, S::transferring, true}}, 0, ActivityState::needs_attention},
  };
  for (const auto& c : cases) EXPECT_EQ(count_activity(c.transfers, c.pairings, 0).state, c.state);
}

TEST(ActivityCount, OnlyLiveDataMovementCountsAsActive) {
  const std::vector<TransferGlance> transfers = {
      {kSend, S::transferring, false},        // no connection yet
      {kSend, S::resuming, true},             // active
      {kSend, S::awaiting_acceptance, true},  // live but no data moving
      {kRecv, S::verifying_integrity, true},  // active
      {kRecv, S::transferring, false},
  };
  const Activity a = count_activity(transfers, 0, 2);
  // All three sends count here, live or not; of them just the resuming one is both live and in a
  // state that moves data.
  EXPECT_EQ(a.sending, 3u);
  EXPECT_EQ(a.active_sending, 1u);
  EXPECT_EQ(a.receiving, 2u);
  EXPECT_EQ(a.active_receiving, 1u);
  EXPECT_EQ(a.guest_sessions, 2u);
  EXPECT_TRUE(a.keep_awake);

  const TransferGlance waiting{kSend, S::transferring, false};
  const Activity b = count_activity({&waiting, 1}, 0, 0);
  EXPECT_EQ(b.sending, 1u);
  // The send is counted and the state says transferring, but without a connection it does not keep
  // the device awake.
  EXPECT_FALSE(b.keep_awake);
  EXPECT_EQ(b.state, ActivityState::transferring);
}

TEST(ActivityJson, IdleSummaryIsAllZeros) {
  EXPECT_EQ(test::sorted(json::to_value(count_activity({}, 0, 0)).value()),
            R"({"active_receiving":0,"active_sending":0,"guest_sessions":0,"keep_awake":false,)"
            R"("needs_attention":0,"offers_waiting":0,"pairings_waiting":0,"queued":0,"receiving":0,)"
            R"("sending":0,"state":"idle"})");
  const std::vector<TransferGlance> busy = {{kRecv, S::awaiting_acceptance, false}, {kSend, S::transferring, true}};
  EXPECT_EQ(test::sorted(json::to_value(count_activity(busy, 1, 0)).value()),
            R"({"active_receiving":0,"active_sending":1,"guest_sessions":0,"keep_awake":true,)"
            R"("needs_attention":0,"offers_waiting":1,"pairings_waiting":1,"queued":0,"receiving":0,)"
            R"("sending":1,"state":"needs_attention"})");
}

TEST(QuitReport, NothingRunningInterruptsNothing) {
  // The third argument comes back unchanged as queue_persisted.
  const auto r = make_quit_report(count_activity({}, 0, 0), {}, true);
  EXPECT_EQ(test::sorted(json::to_value(r).value()),
            R"({"active_transfers":[],"guest_sessions":0,"offers_waiting":0,"queue_persisted":true,)"
            R"("queued":0,"would_interrupt":false})");
}

TEST(QuitReport, WhatWouldBeInterrupted) {
  // A guest session alone is enough.
  EXPECT_TRUE(make_quit_report(count_activity({}, 0, 1), {}, true).would_interrupt);
  // An offer waiting for an answer is enough too, though no data moves.
  const TransferGlance offer{kRecv, S::awaiting_acceptance, false};
  EXPECT_TRUE(make_quit_report(count_activity({&offer, 1}, 0, 0), {}, true).would_interrupt);
  // Queued jobs survive a restart: they interrupt nothing.
  const TransferGlance queued{kSend, S::waiting_for_device, false};
  const auto q = make_quit_report(count_activity({&queued, 1}, 0, 0), {}, false);
  EXPECT_FALSE(q.would_interrupt);
  EXPECT_EQ(q.queued, 1u);

  const auto moving = test::sample_transfer();
  const TransferGlance glance{moving.direction, moving.state, true};
  // The sample has to be in a state that moves data, or the report below would have nothing to
  // interrupt.
  ASSERT_TRUE(is_moving(glance.state, glance.live));
  // The list of active transfers is handed in by the caller; the summary supplies the counts.
  const auto r = make_quit_report(count_activity({&glance, 1}, 0, 0), {moving}, false);
  EXPECT_TRUE(r.would_interrupt);
  EXPECT_EQ(
      test::sorted(json::to_value(r).value()),
      R"({"active_transfers":[)" + test::kSampleTransferJson +
          R"(],"guest_sessions":0,"offers_waiting":0,"queue_persisted":false,"queued":0,"would_interrupt":true})");
}

}  // namespace
}  // namespace marn::records

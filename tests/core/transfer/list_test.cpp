// The transfer list of a node in the test's process: the parallel limit, replacing earlier
// attempts, answers to offers, the ways of cancelling, final states, removing and clearing.
#include "daemon/core/ops/transfers.h"

#include <gtest/gtest.h>

#include "daemon/core/placement/journal.h"
#include "daemon/core/node/core.h"
#include "daemon/core/transfer/transfer_list.h"
#include "tests/core/transfer/list_fixture.h"

namespace marn::transfer {
namespace {

using namespace test_support;
using records::Direction;
using records::Side;
using records::TransferState;

using List = ListFixture;

// Success maps to a default MarnError{}, so a test can compare any outcome with EXPECT_EQ and a
// table row can write {} for "no error". error() is read only when the result failed. The template
// below does the same for results that carry a value.
MarnError error_of(const Result<void>& r) { return r ? MarnError{} : r.error(); }
template <class T>
MarnError error_of(const Result<T>& r) {
  return r ? MarnError{} : r.error();
}

// The expected limits show the setting held to the range 1 to 8: 0 becomes 1, 3 stays 3, 20
// becomes 8. With a limit of 1 the single place still goes to a device, although one device
// otherwise has to leave a place free.
TEST_F(List, BusyIncomingTransfersAreLimitedBySettingAndCap) {
  struct Case {
    std::uint32_t setting;
    unsigned limit;
  };
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{3, 3}, Case{20, 8}}) {
    SCOPED_TRACE(c.setting);
    // The cases use the same transfer ids, so the running transfers of the case before have to go
    // first; otherwise the new offers would count as further attempts of transfers that are still
    // active.
    list().clear();
    set_max_parallel(c.setting);
    outgoing(900);  // outgoing transfers never count
    std::vector<CtlPtr> running;
    // Each offer comes from a device of its own, 1 + i, so that the limit per device cannot refuse
    // one before the overall limit is reached.
    for (unsigned i = 0; i < c.limit; ++i) running.push_back(offer(i, static_cast<std::uint8_t>(1 + i)));
    auto refused = list().register_incoming(record(transfer_id(100), device_no(1)), {});
    EXPECT_EQ(error_of(refused), MarnError::make(ErrorCode::busy, "too many transfers at once"));
    // A paused or an ended incoming transfer frees its place.
    set_state(running.front(), c.limit % 2 ? TransferState::paused : TransferState::failed);
    // This offer takes the place just freed, so the next one is refused again: one ended or paused
    // transfer gives back exactly one place.
    offer(101);
    EXPECT_FALSE(list().register_incoming(record(transfer_id(102), device_no(1)), {}));
  }
}

// One device's receives take all places but one, whatever state they are in and whatever
// registers them (texts register without an offer being read): another device still gets
// the last, also when the first one's accepted transfers have stalled. A paused or ended
// receive of the device gives its place back.
TEST_F(List, OneDeviceLeavesAPlaceForOthers) {
  // With a limit of 3 one device may hold 2 places. Device 1 fills both, its third transfer is
  // refused although a place is free, and device 2 gets that place. The three states are those in
  // which a receive counts as busy.
  for (TransferState held : {TransferState::awaiting_acceptance, TransferState::transferring,
                             TransferState::verifying_integrity}) {
    SCOPED_TRACE(records::name_of(held));
    list().clear();
    set_max_parallel(3);
    CtlPtr first = offer(1, 1);
    set_state(first, held);
    set_state(offer(2, 1), held);
    auto refused = list().register_incoming(record(transfer_id(3), device_no(1)), {});
    EXPECT_EQ(error_of(refused), MarnError::make(ErrorCode::busy, "too many transfers at once"));
    EXPECT_TRUE(list().register_incoming(record(transfer_id(4), device_no(2)), {}));
    EXPECT_FALSE(list().register_incoming(record(transfer_id(5), device_no(2)), {}));  // the limit itself
    // Pausing leaves device 1 with one busy receive and device 2 with one, so transfer 5, refused
    // a moment ago, now fits as the third.
    set_state(first, TransferState::paused);
    EXPECT_TRUE(list().register_incoming(record(transfer_id(5), device_no(2)), {}));
    list().clear();
    set_state(offer(6, 1), held);
    // The failed receive does not count, so device 1 holds one place here and may take its second
    // with transfer 8.
    set_state(offer(7, 1), TransferState::failed);
    EXPECT_TRUE(list().register_incoming(record(transfer_id(8), device_no(1)), {}));
  }
}

// A second registration under a known id succeeds only if the earlier attempt is paused or failed
// and the same device offers it again. A running attempt blocks it, and so does another device's
// record in any state tried here, even a completed one.
TEST_F(List, ANewAttemptReplacesOnlyTheOfferingDevicesKeptBlock) {
  const MarnError still_ending =
      MarnError::make(ErrorCode::busy, "an earlier attempt of this transfer is still ending");
  struct Case {
    TransferState earlier;
    std::uint8_t new_device;
    bool replaced;
  };
  for (Case c : {Case{TransferState::paused, 1, true}, Case{TransferState::failed, 1, true},
                 Case{TransferState::transferring, 1, false}, Case{TransferState::paused, 2, false},
                 Case{TransferState::completed, 2, false}}) {
    SCOPED_TRACE(testing::Message() << records::name_of(c.earlier) << " from device " << int(c.new_device));
    list().clear();
    CtlPtr earlier = offer(7, 1);
    set_state(earlier, c.earlier);
    auto again = list().register_incoming(record(transfer_id(7), device_no(c.new_device)), {});
    if (c.replaced) {
      ASSERT_TRUE(again);
      // The id now leads to the new control block, and the list still has one entry: the earlier
      // block was replaced, not joined by a second one.
      EXPECT_EQ(list().find_transfer(transfer_id(7)).value(), again->ctl);
      EXPECT_EQ(list().snapshot().size(), 1u);
    } else {
      EXPECT_EQ(error_of(again), still_ending);
      // A refused attempt must leave the earlier block in place, or its owner would lose the
      // transfer to whoever repeats the id.
      EXPECT_EQ(list().find_transfer(transfer_id(7)).value(), earlier);
    }
  }
}

// An id becomes a folder name below the staging directory, so only 32 lower-case hex digits may
// pass. The path in the table is itself 32 characters long, as are the ids ending in "g" and in a
// NUL byte, so a check of the length alone would let them through.
TEST_F(List, TransferIdsThatCouldNameOtherFilesAreRefused) {
  for (const std::string& id : std::vector<std::string>{std::string(), std::string(31, 'a'), std::string(33, 'a'),
                                                        std::string(32, 'A'), "../../../../../../../../etc/pass",
                                                        std::string(31, '0') + "g", std::string(31, '0') + '\0'}) {
    auto refused = list().register_incoming(record(id, device_no(1)), {});
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().code, ErrorCode::protocol);
  }
  // The refusal comes before anything is recorded, so no entry with a bad id remains in the list.
  EXPECT_TRUE(list().snapshot().empty());
}

// The answer travels through the offer's decision channel, which takes one value. peek() reads it
// without using it up, so the test can see that the later refusal by the user did not overwrite
// the first answer.
TEST_F(List, AnOfferIsAnsweredOnce) {
  Registered offered = offer(record(transfer_id(1), device_no(1)));
  ASSERT_TRUE(list().respond_offer_with(transfer_id(1), true, "/srv/in", store::CollisionRule::skip));
  EXPECT_EQ(offered.decision.peek(), (OfferDecision{true, "/srv/in", store::CollisionRule::skip}));
  EXPECT_EQ(error_of(list().respond_offer_with(transfer_id(1), false, std::nullopt, std::nullopt)),
            MarnError::make(ErrorCode::invalid_request, "this offer was already answered"));
  EXPECT_EQ(offered.decision.peek()->accept, true);

  // An attempt that ends unanswered closes the channel: the waiting task wakes without an answer.
  Registered unanswered = offer(record(transfer_id(2), device_no(1)));
  list().finish_transfer_state(unanswered.ctl, MarnError::make(ErrorCode::timeout, "no answer"));
  EXPECT_FALSE(unanswered.decision.peek());
  EXPECT_FALSE(unanswered.decision.set(OfferDecision{}));  // closed: nothing can arrive any more
  // An offer that ended without an answer reports the same message as an answered one, because its
  // channel is closed. Only an id that the list does not know gives not_found.
  EXPECT_EQ(error_of(list().respond_offer_with(transfer_id(2), true, "/srv/in", std::nullopt)).message,
            "this offer was already answered");
  EXPECT_EQ(error_of(list().respond_offer_with(transfer_id(3), true, "/srv/in", std::nullopt)),
            MarnError::make(ErrorCode::not_found, "no such transfer"));
}

// A folder is needed only when files are accepted: declining works without one, and a text ignores
// even a relative path. A missing folder and a relative one have different errors, so the user
// learns what to correct.
TEST_F(List, AcceptingFilesNeedsAnAbsoluteFolder) {
  const MarnError relative = MarnError::make(ErrorCode::invalid_request, "the destination must be an absolute path");
  const MarnError none =
      MarnError::make(ErrorCode::invalid_request, "no destination folder: give one or set a download folder");
  struct Case {
    records::TransferKind kind;
    bool accept;
    std::optional<std::string> destination;
    MarnError expected;  // default: success
  };
  const std::vector<Case> cases = {
      {records::TransferKind::files, true, "Downloads", relative},
      {records::TransferKind::files, true, "", relative},
      {records::TransferKind::files, true, std::nullopt, none},
      {records::TransferKind::files, false, std::nullopt, {}},
      {records::TransferKind::text, true, std::nullopt, {}},
      {records::TransferKind::text, true, "Downloads", {}},
  };
  // All offers come from device 1. A limit of 8 leaves it seven places, enough for the six cases
  // even while every earlier offer is still in the list.
  set_max_parallel(8);
  unsigned n = 0;
  for (const Case& c : cases) {
    records::TransferInfo info = record(transfer_id(++n), device_no(1));
    info.kind = c.kind;
    Registered offered = offer(info);
    EXPECT_EQ(error_of(list().respond_offer_with(info.transfer_id, c.accept, c.destination, std::nullopt)), c.expected)
        << n;
    // A refused answer leaves the offer waiting for a good one.
    EXPECT_EQ(offered.decision.peek().has_value(), c.expected == MarnError{}) << n;
  }
}

// Cancelling a running transfer only raises its stop signal and stores the reason. The state
// changes later, when the task calls finish_transfer, which then puts the stored reason above the
// error the task reports.
TEST_F(List, CancellingARunningIncomingTransferEndsItThroughItsTask) {
  CtlPtr running = offer(1);
  set_state(running, TransferState::transferring);
  ASSERT_TRUE(ops::cancel_transfer(node(), transfer_id(1)));
  EXPECT_TRUE(running->stop.raised());
  EXPECT_EQ(running->stop_reason.load(), StopReason::cancel);
  EXPECT_EQ(running->snapshot().state, TransferState::transferring);  // the task ends it

  // The task's own failure gives way to the user's cancel.
  list().finish_transfer(running, {}, MarnError::make(ErrorCode::connection_lost, "reset"));
  const records::TransferInfo info = running->snapshot();
  EXPECT_EQ(info.state, TransferState::cancelled);
  EXPECT_EQ(info.by, Side::local);
  EXPECT_EQ(info.error, MarnError::make(ErrorCode::cancelled, "cancelled"));

  // Once the task has ended the transfer, a second cancel is an invalid request and not a silent
  // success; an unknown id is reported as not_found.
  EXPECT_EQ(error_of(ops::cancel_transfer(node(), transfer_id(1))),
            MarnError::make(ErrorCode::invalid_request, "this transfer has already ended"));
  EXPECT_EQ(error_of(ops::cancel_transfer(node(), transfer_id(2))).code, ErrorCode::not_found);
}

// No task runs a paused or a resumable failed transfer, so cancel_transfer has to end it itself:
// it sets the final state, deletes the journal and the staging folder, and publishes the record. A
// journal with a guest header is the exception, and both it and its folder stay.
TEST_F(List, CancellingAKeptIncomingTransferDiscardsItsJournal) {
  const std::filesystem::path folder = fx_.box() / "in";
  struct Case {
    TransferState state;
    bool resumable;
    bool guest;
  };
  unsigned n = 0;
  for (Case c : {Case{TransferState::paused, false, false}, Case{TransferState::failed, true, false},
                 Case{TransferState::paused, false, true}}) {
    const std::string id = transfer_id(++n);
    placement::journal::Header header;
    // Journal, staging folder and list entry are tied together only by this id. The journal lies
    // in the data directory and the staging folder below the destination, so discarding has to
    // reach both places.
    header.transfer_id = id;
    header.device_id = device_no(1);
    header.destination = folder.native();
    header.offer_hash = std::string(64, 'a');
    if (c.guest) {
      header.guest.emplace();
      header.guest->session_id = "s";
    }
    ASSERT_TRUE(placement::journal::Journal::write(fx_.data_dir(), header, {}, {}));
    const std::filesystem::path staging = folder / ".ondrix-marn-partial" / id;
    std::filesystem::create_directories(staging);

    CtlPtr kept = offer(n);
    set_state(kept, c.state, c.resumable);
    (void)published();
    ASSERT_TRUE(ops::cancel_transfer(node(), id));
    EXPECT_FALSE(kept->stop.raised()) << n;  // nothing runs it
    EXPECT_EQ(placement::journal::exists(fx_.data_dir(), id), c.guest) << n;
    EXPECT_EQ(std::filesystem::exists(staging), c.guest) << n;
    const auto announced = published();
    // Exactly one record is announced, and it is already complete: final state, side, finish time
    // and resumable switched off. Listeners never see a cancelled transfer that still claims it
    // can be resumed.
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].state, TransferState::cancelled);
    EXPECT_EQ(announced[0].by, Side::local);
    EXPECT_FALSE(announced[0].resumable);
    EXPECT_EQ(announced[0].finished_at, 1'700'000'000u);
  }
}

// The error code and the direction together choose the state and the side. A declined send was
// refused by the peer, a declined receive by the local user. A pause is not an end, so it gets
// neither a finish time nor an error.
TEST_F(List, TheFinalStateFollowsTheResult) {
  struct Case {
    Direction direction;
    std::optional<ErrorCode> error;  // none: success
    TransferState state;
    std::optional<Side> by;
  };
  const std::vector<Case> cases = {
      {Direction::receive, std::nullopt, TransferState::completed, std::nullopt},
      {Direction::send, ErrorCode::unreachable, TransferState::direct_unavailable, std::nullopt},
      {Direction::send, ErrorCode::declined, TransferState::failed, Side::peer},
      {Direction::receive, ErrorCode::declined, TransferState::failed, Side::local},
      {Direction::receive, ErrorCode::cancelled_by_peer, TransferState::cancelled, Side::peer},
      {Direction::send, ErrorCode::cancelled, TransferState::cancelled, Side::local},
      {Direction::receive, ErrorCode::io, TransferState::failed, std::nullopt},
      {Direction::send, ErrorCode::paused_by_peer, TransferState::paused, Side::peer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << records::name_of(c.direction) << " "
                                    << (c.error ? std::string(error_code_name(*c.error)) : "success"));
    // The control block is made directly and not registered, so all cases can share one id and the
    // parallel limit plays no part.
    auto ctl = TransferCtl::make(record(transfer_id(1), device_no(1), c.direction, TransferState::transferring),
                                 clock_->now());
    // These values are set so that the checks below can tell what the ending changes: the time
    // left goes in every case, the speed drops to zero only on an error, and success raises the
    // 4,000 bytes to the total.
    ctl->with_info([](records::TransferInfo& info) {
      info.bytes_done = 4'000;
      info.speed_bps = 900;
      info.eta_secs = 7;
    });
    Result<void> result;
    if (c.error) result = MarnError::make(*c.error, "why");
    list().finish_transfer_state(ctl, result);
    const records::TransferInfo info = ctl->snapshot();
    EXPECT_EQ(info.state, c.state);
    EXPECT_EQ(info.by, c.by);
    EXPECT_FALSE(info.eta_secs);
    const bool paused = c.state == TransferState::paused;
    EXPECT_EQ(info.finished_at.has_value(), !paused);
    EXPECT_EQ(info.error.has_value(), c.error && !paused);
    if (c.error) {
      EXPECT_EQ(info.speed_bps, 0u);
    } else {
      EXPECT_EQ(info.bytes_done, info.total_bytes);
      EXPECT_EQ(info.speed_bps, 900u);  // the last speed stays
    }
  }
}

// finish_transfer looks at the stop reason only if the signal was raised, as the last row shows. A
// superseded attempt ends with timeout while it waits for acceptance and with connection_lost once
// data moves. Shutdown turns a local cancel into connection_lost, so that it does not look like
// the user's choice, but lets a pause by the peer stand.
TEST_F(List, WhyTheAttemptStoppedDecidesItsFinalError) {
  struct Case {
    StopReason reason;
    bool raised;
    TransferState state;
    ErrorCode given;
    ErrorCode final;
  };
  const std::vector<Case> cases = {
      {StopReason::superseded, true, TransferState::awaiting_acceptance, ErrorCode::io, ErrorCode::timeout},
      {StopReason::superseded, true, TransferState::transferring, ErrorCode::io, ErrorCode::connection_lost},
      {StopReason::shutdown, true, TransferState::transferring, ErrorCode::cancelled, ErrorCode::connection_lost},
      {StopReason::shutdown, true, TransferState::transferring, ErrorCode::paused_by_peer, ErrorCode::paused_by_peer},
      {StopReason::cancel, true, TransferState::transferring, ErrorCode::io, ErrorCode::cancelled},
      {StopReason::cancel, false, TransferState::transferring, ErrorCode::io, ErrorCode::io},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.reason) << " " << error_code_name(c.given));
    CtlPtr ctl = TransferCtl::make(record(transfer_id(1), device_no(1), Direction::receive, c.state), clock_->now());
    ctl->stop_reason = c.reason;
    if (c.raised) ctl->stop.raise();
    list().finish_transfer(ctl, {}, MarnError::make(c.given, "given"));
    const records::TransferInfo info = ctl->snapshot();
    // A paused record carries no error, so for this row the state is the only thing to compare.
    if (c.final == ErrorCode::paused_by_peer) {
      EXPECT_EQ(info.state, TransferState::paused);
    } else {
      ASSERT_TRUE(info.error);
      EXPECT_EQ(info.error->code, c.final);
    }
  }

  // A kept connection: only a user's cancel replaces the error.
  CtlPtr kept = TransferCtl::make(record(transfer_id(2), device_no(1)), clock_->now());
  // No stop reason is set on this new block, yet the result is cancelled: a raised signal without
  // a stored reason already counts as the user's cancel.
  kept->stop.raise();
  list().finish_transfer_keep(kept, MarnError::make(ErrorCode::io, "disk"));
  EXPECT_EQ(kept->snapshot().error, MarnError::make(ErrorCode::cancelled, "cancelled"));
}

// The record is in a final state before finish_transfer_state is called with success. The call
// must still remove the staging folder with all it contains, but must neither turn cancelled into
// completed nor publish the record a second time.
TEST_F(List, EndingRemovesTheStagingFolderAndLeavesAnEndedRecordAlone) {
  CtlPtr ctl = offer(1);
  const std::filesystem::path staging = fx_.box() / "in" / ".ondrix-marn-partial" / transfer_id(1);
  std::filesystem::create_directories(staging / "sub");
  ctl->set_staging(staging);
  set_state(ctl, TransferState::cancelled);
  (void)published();
  list().finish_transfer_state(ctl, {});
  EXPECT_FALSE(std::filesystem::exists(staging));
  EXPECT_EQ(ctl->snapshot().state, TransferState::cancelled);
  EXPECT_TRUE(published().empty());
}

// A peer's cancel works only if the id, the sending device and the state all fit: paused, or
// failed and resumable. A failed transfer that cannot be resumed has already ended for good, and a
// running one is left as it is by this call.
TEST_F(List, OnlyTheSenderOfAKeptIncomingTransferCancelsIt) {
  struct Case {
    TransferState state;
    bool resumable;
    std::uint8_t from;
    bool cancelled;
  };
  unsigned n = 0;
  for (Case c : {Case{TransferState::paused, false, 1, true}, Case{TransferState::failed, true, 1, true},
                 Case{TransferState::paused, false, 2, false}, Case{TransferState::failed, false, 1, false},
                 Case{TransferState::transferring, false, 1, false}}) {
    CtlPtr ctl = offer(++n);
    set_state(ctl, c.state, c.resumable);
    list().incoming_cancelled_by_peer(transfer_id(n), device_no(c.from));
    const records::TransferInfo info = ctl->snapshot();
    EXPECT_EQ(info.state == TransferState::cancelled, c.cancelled) << n;
    if (c.cancelled) {
      EXPECT_EQ(info.by, Side::peer);
      EXPECT_EQ(info.error, MarnError::make(ErrorCode::cancelled_by_peer, "cancelled on the other device"));
    }
  }
}

// Removing takes a completed or failed transfer out of the list; a running one must be cancelled
// first. An outgoing transfer that needs attention has not ended either, so clearing leaves it.
TEST_F(List, OnlyEndedTransfersAreRemovedOrCleared) {
  CtlPtr running = offer(1);
  CtlPtr attention = outgoing(2, TransferState::needs_attention);
  CtlPtr done = offer(3);
  CtlPtr failed = offer(4);
  set_state(running, TransferState::transferring);
  set_state(done, TransferState::completed);
  set_state(failed, TransferState::failed);
  (void)published();

  EXPECT_EQ(error_of(ops::remove_transfer(node(), transfer_id(1))),
            MarnError::make(ErrorCode::invalid_request, "this transfer has not ended; cancel it first"));
  EXPECT_TRUE(ops::remove_transfer(node(), transfer_id(3)));
  EXPECT_EQ(error_of(ops::remove_transfer(node(), transfer_id(3))).code, ErrorCode::not_found);
  // Transfer 3 was removed above, so only the failed transfer 4 is counted; the second call finds
  // nothing and returns 0.
  EXPECT_EQ(ops::clear_finished_transfers(node()), 1u);
  EXPECT_EQ(ops::clear_finished_transfers(node()), 0u);
  std::vector<std::string> left;
  for (const auto& info : list().snapshot()) left.push_back(info.transfer_id);
  EXPECT_EQ(left, (std::vector{transfer_id(1), transfer_id(2)}));
  EXPECT_TRUE(published().empty());
}

// cancel_open treats each transfer by its state. The running one gets the stop signal and is ended
// by its task, the paused one has no task and is cancelled on the spot, and the transfer of device
// 2 goes on.
TEST_F(List, RevokingADeviceCancelsItsOpenTransfers) {
  CtlPtr running = offer(1, 1);
  set_state(running, TransferState::transferring);
  CtlPtr paused = offer(2, 1);
  set_state(paused, TransferState::paused);
  CtlPtr other = offer(3, 2);
  set_state(other, TransferState::transferring);
  ops::cancel_open(node(), device_no(1));
  EXPECT_TRUE(running->stop.raised());
  EXPECT_EQ(paused->snapshot().state, TransferState::cancelled);
  EXPECT_FALSE(other->stop.raised());
}

}  // namespace
}  // namespace marn::transfer

/*
 * Carries transfers from an incoming offer to their end. `start_offer` reserves a reading place,
 * `register_incoming` puts the transfer on the list, and `respond_offer_with` passes the user's
 * answer to the waiting receiver. Attempts end through `finish_transfer` or
 * `finish_transfer_keep`, which settle the error and share `finish_transfer_state` for releasing
 * resources, updating the record and noting it in the history. Transfers that are paused or ended
 * but resumable have no attempt to stop, so cancelling rewrites their records directly.
 */
#include "daemon/core/transfer/list.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "daemon/async/clock.h"
#include "daemon/core/history/history.h"
#include "daemon/core/node/current_settings.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/placement/journal.h"
#include "daemon/core/placement/placing.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/trust/trust.h"
#include "daemon/core/wire/offer.h"

namespace marn::transfer {
namespace {

using records::Direction;
using records::TransferInfo;
using records::TransferState;

MarnError no_such_transfer() { return MarnError::make(ErrorCode::not_found, "no such transfer"); }
MarnError still_ending() {
  return MarnError::make(ErrorCode::busy, "an earlier attempt of this transfer is still ending");
}
MarnError cancelled_here() { return MarnError::make(ErrorCode::cancelled, "cancelled"); }
MarnError too_many_transfers() { return MarnError::make(ErrorCode::busy, "too many transfers at once"); }

// An offer that held at least this much hands its freed pages back to the system when it ends.
constexpr std::uint64_t kTrimAfter = std::uint64_t{1} << 20;

}  // namespace

std::size_t TransferList::parallel_limit() const {
  const std::uint32_t setting = settings_.snapshot().max_parallel_transfers;
  if (setting == 0) return 1;
  // Stays between 1 and the cap: with a cap of 4, a setting of 8 gives 4, and a cap of 0 still
  // gives 1.
  return std::max<std::size_t>(1, std::min<std::size_t>(setting, parallel_cap_));
}

void TransferList::cancel_kept(TransferCtl& ctl, MarnError error, records::Side by) {
  const std::uint64_t now = async::unix_seconds(clock_.wall_now());
  // Writes over a record that may already have ended, which `apply_result` is never asked to do.
  // Clearing `resumable` makes a second cancel find nothing left to cancel.
  update_transfer(ctl, [&](TransferInfo& info) {
    info.resumable = false;
    info.state = TransferState::cancelled;
    info.error = std::move(error);
    info.by = by;
    info.finished_at = now;
  });
}

MarnError final_error(const TransferCtl& ctl, MarnError error) {
  // The order of the checks decides: a pause by the peer passes unchanged, then the stop reason
  // replaces whatever error the stopped attempt ran into.
  if (error.code == ErrorCode::paused_by_peer) return error;
  const StopReason reason = ctl.stop_reason.load();
  if (reason == StopReason::superseded && ctl.snapshot().state == TransferState::awaiting_acceptance) {
    return MarnError::make(ErrorCode::timeout, "the offer was not answered; the sender offers it again");
  }
  if (reason != StopReason::cancel)
    return MarnError::make(ErrorCode::connection_lost, "stopped before it was complete");
  // `stop_reason` starts out as cancel, so by itself it proves nothing; only a raised stop makes
  // this a cancellation, and otherwise the attempt's own error stands.
  if (ctl.stop.raised()) return cancelled_here();
  return error;
}

namespace {

std::optional<records::Side> ended_by(ErrorCode code, Direction direction) {
  switch (code) {
    case ErrorCode::cancelled_by_peer: return records::Side::peer;
    case ErrorCode::cancelled: return records::Side::local;
    // The receiver is the one who declines: the peer when this side sends, this side when it
    // receives.
    case ErrorCode::declined: return direction == Direction::send ? records::Side::peer : records::Side::local;
    default: return std::nullopt;
  }
}

TransferState ended_state(ErrorCode code) {
  switch (code) {
    case ErrorCode::unreachable: return TransferState::direct_unavailable;
    case ErrorCode::cancelled:
    case ErrorCode::cancelled_by_peer: return TransferState::cancelled;
    default: return TransferState::failed;
  }
}

// Applies an attempt's result to a record that has not ended yet.
void apply_result(TransferInfo& info, const Result<void>& result, std::uint64_t now) {
  // These fields describe a running attempt or an open question, so they are cleared on success,
  // failure and pause alike.
  info.current_path.reset();
  info.eta_secs.reset();
  info.answer_by.reset();
  info.ask_reason.reset();
  info.finished_at = now;
  if (result) {
    info.state = TransferState::completed;
    info.bytes_done = info.total_bytes;
    return;
  }
  const MarnError& error = result.error();
  info.speed_bps = 0;
  if (error.code == ErrorCode::paused_by_peer) {
    info.state = TransferState::paused;
    info.by = records::Side::peer;
    // A pause is no end: the finish time set above is taken back, and no error is stored.
    info.finished_at.reset();
    return;
  }
  info.error = error;
  info.by = ended_by(error.code, info.direction);
  info.state = ended_state(error.code);
}

}  // namespace

Result<CtlPtr> TransferList::find_transfer(std::string_view id) const {
  if (CtlPtr ctl = find(id)) return ctl;
  return no_such_transfer();
}

// The source is left without a list, so its destructor gives nothing back and the reservation is
// returned once.
PendingOffer::PendingOffer(PendingOffer&& other) noexcept
    : list_(std::exchange(other.list_, nullptr)),
      keep_(std::move(other.keep_)),
      device_(other.device_),
      bytes_(std::exchange(other.bytes_, 0)),
      reading_(std::exchange(other.reading_, false)) {}

PendingOffer& PendingOffer::operator=(PendingOffer&& other) noexcept {
  if (this != &other) {
    // `gone` takes over what this offer held and gives it back at the end of the block. Plain
    // assignment would overwrite the old reservation, and its bytes and reading place would stay
    // counted.
    PendingOffer gone(std::move(*this));
    list_ = std::exchange(other.list_, nullptr);
    keep_ = std::move(other.keep_);
    device_ = other.device_;
    bytes_ = std::exchange(other.bytes_, 0);
    reading_ = std::exchange(other.reading_, false);
  }
  return *this;
}

PendingOffer::~PendingOffer() {
  if (!list_) return;
  const std::uint64_t held = bytes_;
  list_->give_back(device_, bytes_, reading_);
  list_ = nullptr;
  // The list may go with the block once the offer lets go of it.
  keep_.reset();
  // The allocator keeps freed pages for later; a large offer's should go back once it ended.
  if (held >= kTrimAfter) malloc_trim(0);
}

Result<void> PendingOffer::hold(std::uint64_t bytes) {
  // An offer without a list, empty or moved from, has nothing to count against and succeeds.
  if (!list_) return {};
  switch (list_->hold(device_, bytes_, bytes)) {
    case TransferList::Hold::held: return {};
    case TransferList::Hold::offer_too_large: return MarnError::protocol("the offer is too large");
    case TransferList::Hold::device_busy:
      return MarnError::make(ErrorCode::busy, "too many offers from this device at once");
  }
  return {};
}

Result<PendingOffer> TransferList::start_offer(const DeviceId& device) {
  // The place taken here is given back by the destructor of `out`, so the fields below must be
  // filled before anything can return early.
  if (!start_reading(device, parallel_limit())) return too_many_transfers();
  PendingOffer out;
  out.list_ = this;
  out.keep_ = holder_.hold();
  out.device_ = device;
  out.reading_ = true;
  return out;
}

Result<Registered> TransferList::register_incoming(TransferInfo info, quic::Connection conn, PendingOffer* pending) {
  // The id names staging folders and journals later on.
  if (!wire::is_transfer_id(info.transfer_id)) return MarnError::protocol("malformed transfer id");
  // Copied now because `info` is moved into the control block below.
  const DeviceId device = info.device_id;
  Registered out;
  out.ctl = TransferCtl::make(std::move(info), clock_.now());
  // Set before `admit`: once listed, the transfer can be found by id, and an answer arriving with
  // no sender in place would be refused as already given.
  out.ctl->set_decision(out.decision);
  bool* own_reading = pending && pending->active() ? &pending->reading_ : nullptr;
  switch (admit(out.ctl, device, std::move(conn), parallel_limit(), own_reading)) {
    case TransferList::Admission::admitted: break;
    case TransferList::Admission::too_many: return too_many_transfers();
    case TransferList::Admission::still_ending: return still_ending();
  }
  refresh_activity();
  return out;
}

Result<void> TransferList::respond_offer_with(std::string_view id, bool accept, std::optional<std::string> destination,
                                              std::optional<store::CollisionRule> collision_rule) {
  auto ctl = find_transfer(id);
  if (!ctl) return std::move(ctl).error();
  const TransferInfo info = (*ctl)->snapshot();
  // Only files need a folder. The first one found counts: the user's choice, the device's own
  // receiving folder, the download folder set, then the default one.
  if (accept && info.kind == records::TransferKind::files) {
    // Only checked here; the receive path resolves the folder again.
    std::optional<std::string> folder = destination;
    if (!folder) {
      if (auto stored = trust_.receive_dir_of(info.device_id)) folder = stored->string();
    }
    if (!folder) {
      std::optional<std::filesystem::path> download_dir = settings_.snapshot().download_dir;
      if (!download_dir) download_dir = settings_.default_download_dir();
      if (download_dir) folder = download_dir->string();
    }
    if (!folder) {
      return MarnError::make(ErrorCode::invalid_request, "no destination folder: give one or set a download folder");
    }
    if (!folder->starts_with('/')) {
      return MarnError::make(ErrorCode::invalid_request, "the destination must be an absolute path");
    }
  }
  // Taken only after the folder checks, so a refused request leaves the offer open for another
  // answer. Taking it also makes a second answer fail.
  auto sender = (*ctl)->take_decision();
  if (!sender) return MarnError::make(ErrorCode::invalid_request, "this offer was already answered");
  // A receiving task that has gone leaves the answer unread, which is no failure.
  sender->set(OfferDecision{accept, std::move(destination), collision_rule});
  return {};
}

// True means the record was cancelled here; false means the transfer is neither ended nor a paused
// receive, so it has to be stopped by signal, as `stop_for_cancel` does.
Result<bool> TransferList::cancel_kept_transfer(const CtlPtr& ctl) {
  const TransferInfo info = ctl->snapshot();
  const bool ended = records::is_finished(info.state);
  if (ended && !info.resumable) {
    return MarnError::make(ErrorCode::invalid_request, "this transfer has already ended");
  }
  if (ended || is_paused_receive(info)) {
    // The journal goes before the record says cancelled. A guest's journal is left where it is.
    if (auto journal = placement::journal::load(data_dir_, ctl->id); journal && !journal->header.guest) {
      placement::journal::discard(data_dir_, *journal);
    }
    cancel_kept(*ctl, cancelled_here(), records::Side::local);
    return true;
  }
  return false;
}

void stop_for_cancel(const CtlPtr& ctl) {
  const TransferInfo info = ctl->snapshot();
  // Raised before the connection closes, so an attempt that fails on the closed connection already
  // finds the stop and `final_error` reports a cancellation. A sending transfer gets the signal
  // alone.
  ctl->request_stop(StopReason::cancel);
  if (info.direction == Direction::receive)
    ctl->close_conn(peer::close_code_for(ErrorCode::cancelled, false), "cancelled");
}

void TransferList::finish_transfer(const CtlPtr& ctl, quic::Connection conn, Result<void> result) {
  // Settled before closing, since the close code and reason sent to the peer come from the final
  // error, not from the one the attempt returned.
  if (!result) result = final_error(*ctl, std::move(result).error());
  if (conn.valid()) {
    if (result) {
      conn.close(0, "");
    } else {
      conn.close(ctl->close_code_for(result.error().code), peer::close_reason(result.error().message));
    }
  }
  finish_transfer_state(ctl, std::move(result));
}

void TransferList::finish_transfer_keep(const CtlPtr& ctl, Result<void> result) {
  // Only a raised cancel replaces the error here; for the other stop reasons the attempt's own
  // error is kept, unlike in `finish_transfer`.
  if (!result && ctl->stop.raised() && ctl->stop_reason.load() == StopReason::cancel) result = cancelled_here();
  finish_transfer_state(ctl, std::move(result));
}

void TransferList::finish_transfer_state(const CtlPtr& ctl, Result<void> result) {
  // Each slot is emptied as it is taken, so a second finish finds no staging folder to remove and
  // no answer to close. Closing the sender also means a late answer is refused.
  if (auto staging = ctl->take_staging()) placement::remove_staging(staging->folder, staging->receiving.get());
  (void)ctl->take_conn();
  if (auto sender = ctl->take_decision()) sender->close();
  const std::uint64_t now = async::unix_seconds(clock_.wall_now());
  bool changed = false;
  const TransferInfo copy = ctl->with_info([&](TransferInfo& info) {
    // The first end wins: a record that ended already, for example cancelled meanwhile, keeps its
    // state and error.
    if (!records::is_finished(info.state)) {
      apply_result(info, result, now);
      changed = true;
    }
    return info;
  });
  // Nothing new to announce, but the history still gets the record as it stands.
  if (!changed) {
    history_.record(copy);
    return;
  }
  announce(copy);
  // A pause by the peer is announced too, but enters the history only if the transfer ends later.
  if (records::is_finished(copy.state)) history_.record(ctl->snapshot());
}

void TransferList::incoming_cancelled_by_peer(std::string_view id, const DeviceId& device) {
  auto ctl = find_transfer(id);
  if (!ctl) return;
  const TransferInfo info = (*ctl)->snapshot();
  // Covers only transfers with no running attempt; for others the call does nothing. The device
  // must match as well, so one device cannot cancel what another is sending.
  const bool kept = (records::is_finished(info.state) && info.resumable) || info.state == TransferState::paused;
  if (info.direction != Direction::receive || info.device_id != device || !kept) return;
  cancel_kept(**ctl, MarnError::make(ErrorCode::cancelled_by_peer, "cancelled on the other device"),
              records::Side::peer);
}

Result<void> TransferList::drop_finished(std::string_view id) {
  auto ctl = find_transfer(id);
  if (!ctl) return std::move(ctl).error();
  // An unfinished transfer must stay on the list, because cancelling and answering both find it
  // there by its id.
  if (!records::is_finished((*ctl)->snapshot().state)) {
    return MarnError::make(ErrorCode::invalid_request, "this transfer has not ended; cancel it first");
  }
  remove(id);
  return {};
}

}  // namespace marn::transfer

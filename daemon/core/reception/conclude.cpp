// The end of an incoming transfer: keeping the journal and staging folder for a resume, or
// dropping the journal and, when the user asked for it, still placing the files that arrived
// whole; then finishing the record.
#include "daemon/core/reception/reception.h"

#include <utility>

#include "daemon/core/guest/guest_table.h"
#include "daemon/core/guest/guests.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/placement/placing.h"

namespace marn::reception {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Errors after which the sender is expected to offer the transfer again.
bool worth_resuming(ErrorCode code) {
  return code == ErrorCode::connection_lost || code == ErrorCode::timeout || code == ErrorCode::paused_by_peer;
}

// Failures the sender already knows of: its own, or told by the answer to the offer.
bool known_to_sender(ErrorCode code) { return code == ErrorCode::cancelled_by_peer || code == ErrorCode::declined; }

bool inside(const fs::path& file, const fs::path& folder) {
  const fs::path relative = file.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

}  // namespace

asio::awaitable<void> Reception::keep_complete_files(const transfer::CtlPtr& ctl) {
  std::optional<transfer::StagingPlace> staging = ctl->take_staging();
  if (!staging) co_return;
  const std::optional<fs::path> folder = ctl->snapshot().destination;
  if (!folder) {
    ctl->set_staging(staging->folder, staging->receiving);
    co_return;
  }
  const std::optional<fs::path> partial = ctl->partial();
  ctl->set_partial(std::nullopt);
  const store::CollisionRule rule = ctl->collision();
  auto place = [staging = staging->folder, folder = *folder, partial, rule, id = ctl->id] {
    if (partial && inside(*partial, staging)) {
      std::error_code ignored;
      fs::remove(*partial, ignored);
    }
    return placement::finalize_with(folder, id, rule, nullptr);
  };
  auto placed = co_await on_pool(std::move(place));
  if (!placed) {
    ctl->set_staging(staging->folder, staging->receiving);
    co_return;
  }
  transfers_.update_transfer(*ctl, [&](records::TransferInfo& info) {
    info.saved_as = std::move(placed->saved);
    info.skipped_existing = placed->skipped;
    info.replaced = placed->replaced;
  });
}

asio::awaitable<void> Reception::tell_sender(quic::Connection& connection, quic::Stream& stream,
                                             const transfer::CtlPtr& ctl, const Result<void>& result) {
  // A connection already closed here said why with its close.
  if (result || known_to_sender(result.error().code) || ctl->sender_failed.load() || !connection.valid() ||
      connection.close_info())
    co_return;
  MarnError told = final_error(*ctl, result.error());
  co_await peer::tell_error(clock_, connection, stream, std::move(told));
}

asio::awaitable<Result<void>> Reception::conclude_incoming(ReceiveSession& s, const transfer::CtlPtr& ctl,
                                                           bool keeps_journal, const Result<void>& result) {
  const fs::path& data_dir = data_dir_;
  const bool stopped = ctl->stop.raised();
  const transfer::StopReason reason = ctl->stop_reason.load();
  const bool cancelled_here = stopped && reason == transfer::StopReason::cancel;
  if (!result) {
    const ErrorCode code = result.error().code;
    // An ended guest session's transfer is not kept: its discard may already have run.
    const bool session_ended = s.guest_session && guests_.table().has_ended(*s.guest_session);
    const bool retained = !cancelled_here && !session_ended && keeps_journal && placement::journal::exists(data_dir, ctl->id) &&
                          (stopped || worth_resuming(code));
    if (retained) {
      ctl->clear_staging();
      transfers_.update_transfer(*ctl, [](records::TransferInfo& info) { info.resumable = true; });
    } else {
      placement::journal::remove(data_dir, ctl->id);
      const bool cancelled = cancelled_here || code == ErrorCode::cancelled || code == ErrorCode::cancelled_by_peer;
      if (cancelled && ctl->files_done.load() > 0 && settings().keep_partial_on_cancel)
        co_await keep_complete_files(ctl);
    }
  } else if (s.guest) {
    // Guest transfers leave no completion marker behind.
    placement::journal::remove(data_dir, ctl->id);
  }

  const bool keep_link = (s.keep_connection && result) ||
                         (s.guest && (result || result.error().code == ErrorCode::declined ||
                                      (result.error().code == ErrorCode::cancelled_by_peer &&
                                       ctl->snapshot().state == records::TransferState::awaiting_acceptance)));
  if (keep_link) {
    transfers_.finish_transfer_keep(ctl, result);
    co_return result;
  }
  co_await tell_sender(s.connection, s.stream, ctl, result);
  transfers_.finish_transfer(ctl, s.connection, result);
  co_return result;
}

}  // namespace marn::reception

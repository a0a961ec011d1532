#include "daemon/core/guest_link/end.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "daemon/async/blocking.h"
#include "daemon/async/within.h"
#include "daemon/core/guest/guest_table.h"
#include "daemon/core/guest/guests.h"
#include "daemon/core/guest_link/guest_link.h"
#include "daemon/core/node/core.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/placement/journal.h"
#include "daemon/core/transfer/transfer_list.h"

namespace marn::guest_link {
namespace {

using namespace std::chrono_literals;
using records::TransferState;

constexpr auto kEndingAnswerWait = 500ms;
constexpr std::string_view kGuestEndReason = "guest-end";

bool ended_state(TransferState state) {
  return state == TransferState::completed || state == TransferState::direct_unavailable ||
         state == TransferState::cancelled || state == TransferState::failed;
}

// Holds the block until the discard has run, as the node handle did.
boost::asio::awaitable<void> discard_task(std::shared_ptr<const void> /*held*/, boost::asio::thread_pool& pool,
                                          std::filesystem::path dir, std::string session_id) {
  // Named: a lambda with captures made inside a co_await expression is destroyed twice by GCC 12.
  auto discard = [dir = std::move(dir), session_id = std::move(session_id)] {
    (void)placement::journal::discard_guest_session(dir, session_id);
  };
  co_await async::run_blocking(pool, std::move(discard));
}

}  // namespace

MarnError no_such_session() { return MarnError::make(ErrorCode::not_found, "no such guest session"); }

// Tells the other device, then closes whatever it answered.
boost::asio::awaitable<void> GuestLink::ending_task(std::shared_ptr<const void> /*held*/, quic::Connection link) {
  auto opened = co_await link.open_bidi();
  if (opened) {
    quic::Stream stream = std::move(*opened);
    const wire::Msg end = wire::msg::GuestEnd{};
    (void)co_await peer::write_msg(stream, end);
    (void)stream.finish();
    (void)co_await async::within(*clock_, kEndingAnswerWait, peer::read_msg(stream));
  }
  link.close(0, kGuestEndReason);
}

// Stops the session's outgoing transfers; incoming ones that could still be resumed no longer can.
void GuestLink::settle_transfers(const std::vector<std::string>& ids) {
  for (const transfer::CtlPtr& ctl : transfers_.find_all(ids)) {
    std::optional<records::TransferInfo> changed;
    bool stop = false;
    ctl->with_info([&](records::TransferInfo& info) {
      const bool ended = ended_state(info.state);
      if (info.direction == records::Direction::send) {
        stop = !ended;
      } else if (info.state == TransferState::paused || (ended && info.resumable)) {
        info.resumable = false;
        changed = info;
      }
    });
    if (stop) ctl->request_stop(transfer::StopReason::cancel);
    if (changed) {
      transfers_.announce(*changed);
      transfers_.refresh_activity();
    }
  }
}

// Marks the session ended for the receive path, under the lock its journal writes take, so
// that none is written after the mark; the journals and staged data then go on the blocking
// pool without the lock, which the event loop takes.
void GuestLink::discard_received(const std::string& session_id) {
  guests_.table().mark_ended(session_id);
  if (!endpoint_.valid()) {
    (void)placement::journal::discard_guest_session(data_dir_, session_id);
    return;
  }
  spawn(discard_task(holder_.hold(), runtime_.blocking, data_dir_, session_id));
}

void GuestLink::publish(const std::string& session_id) {
  std::optional<records::GuestInfo> info = guests_.info(session_id);
  if (info) events_.send(records::GuestUpdated{std::move(*info)});
  guests_.table().notify_changed();
  transfers_.refresh_activity();
}

void GuestLink::add_running(const std::string& session_id, std::int32_t delta) {
  if (!guests_.table().add_running(session_id, delta, clock_->now())) return;
  publish(session_id);
}

void GuestLink::end(const std::string& session_id, records::EndReason reason, std::optional<MarnError> error,
                    bool tell_peer) {
  std::optional<guest::Session> removed = guests_.table().take(session_id);
  if (!removed) return;
  settle_transfers(removed->transfers);
  if (removed->link) {
    if (tell_peer) {
      spawn(ending_task(holder_.hold(), *removed->link));
    } else {
      removed->link->close(0, kGuestEndReason);
    }
  }
  discard_received(session_id);
  events_.send(records::GuestEnded{session_id, reason, std::move(error)});
  guests_.table().notify_changed();
  transfers_.refresh_activity();
}

Result<void> GuestLink::end_session(const std::string& session_id) {
  if (!guests_.table().contains(session_id)) return no_such_session();
  end(session_id, records::EndReason::ended_here, std::nullopt, true);
  return Result<void>{};
}

void GuestLink::shutdown() {
  guest::GuestTable& table = guests_.table();
  for (const guest::Session& held : table.snapshot()) {
    // Taken anew: the session may have ended or changed since the snapshot.
    std::optional<guest::Session> dropped = table.take_guest(held.session_id);
    if (!dropped) {
      end(held.session_id, records::EndReason::shutdown, std::nullopt, true);
    } else if (dropped->link) {
      dropped->link->close(peer::kCloseShuttingDown, peer::kShuttingDownReason);
    }
  }
  table.notify_changed();
}

}  // namespace marn::guest_link

#include "daemon/core/guest_link/end.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "daemon/async/within.h"
#include "daemon/core/guest/guest_table.h"
#include "daemon/core/placement/journal.h"
#include "daemon/core/node/core.h"
#include "daemon/core/node/pool.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/peer/stream_errors.h"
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

// Tells the other device, then closes whatever it answered.
boost::asio::awaitable<void> ending_task(node::Node node, quic::Connection link) {
  auto opened = co_await link.open_bidi();
  if (opened) {
    quic::Stream stream = std::move(*opened);
    const wire::Msg end = wire::msg::GuestEnd{};
    (void)co_await peer::write_msg(stream, end);
    (void)stream.finish();
    (void)co_await async::within(node.clock(), kEndingAnswerWait, peer::read_msg(stream));
  }
  link.close(0, kGuestEndReason);
}

// Stops the session's outgoing transfers; incoming ones that could still be resumed no longer can.
void settle_transfers(const node::Node& node, const std::vector<std::string>& ids) {
  for (const transfer::CtlPtr& ctl : transfer::transfer_list(node).find_all(ids)) {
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
      transfer::transfer_list(node).announce(*changed);
      transfer::transfer_list(node).refresh_activity();
    }
  }
}

boost::asio::awaitable<void> discard_task(node::Node node, std::filesystem::path dir, std::string session_id) {
  // Named: a lambda with captures made inside a co_await expression is destroyed twice by GCC 12.
  auto discard = [dir = std::move(dir), session_id = std::move(session_id)] {
    (void)placement::journal::discard_guest_session(dir, session_id);
  };
  co_await node::on_pool(node.core().runtime(), std::move(discard));
}

// Marks the session ended for the receive path, under the lock its journal writes take, so
// that none is written after the mark; the journals and staged data then go on the blocking
// pool without the lock, which the event loop takes.
void discard_received(const node::Node& node, const std::string& session_id) {
  guest::guest_table(node).mark_ended(session_id);
  if (!node.core().endpoint().valid()) {
    (void)placement::journal::discard_guest_session(node.core().data_dir(), session_id);
    return;
  }
  node.core().tasks().spawn(node.core().endpoint().executor(), discard_task(node, node.core().data_dir(), session_id));
}

}  // namespace

MarnError no_such_session() { return MarnError::make(ErrorCode::not_found, "no such guest session"); }

void guest_emit(const node::Node& node, const std::string& session_id) {
  std::optional<records::GuestInfo> info = guest::guest_table(node).info(session_id);
  if (info) node.emit(records::GuestUpdated{std::move(*info)});
  guest::guest_table(node).notify_changed();
  transfer::transfer_list(node).refresh_activity();
}

void guest_running(const node::Node& node, const std::string& session_id, std::int32_t delta) {
  if (!guest::guest_table(node).add_running(session_id, delta, node.clock().now())) return;
  guest_emit(node, session_id);
}

void guest_end(const node::Node& node, const std::string& session_id, records::EndReason reason,
               std::optional<MarnError> error, bool tell_peer) {
  std::optional<guest::Session> removed = guest::guest_table(node).take(session_id);
  if (!removed) return;
  settle_transfers(node, removed->transfers);
  if (removed->link) {
    if (tell_peer) {
      node.core().tasks().spawn(node.core().endpoint().executor(), ending_task(node, *removed->link));
    } else {
      removed->link->close(0, kGuestEndReason);
    }
  }
  discard_received(node, session_id);
  node.emit(records::GuestEnded{session_id, reason, std::move(error)});
  guest::guest_table(node).notify_changed();
  transfer::transfer_list(node).refresh_activity();
}

Result<void> end_guest_session(const node::Node& node, const std::string& session_id) {
  if (!guest::guest_table(node).contains(session_id)) return no_such_session();
  guest_end(node, session_id, records::EndReason::ended_here, std::nullopt, true);
  return Result<void>{};
}

void guest_shutdown(const node::Node& node) {
  guest::GuestTable& table = guest::guest_table(node);
  for (const guest::Session& held : table.snapshot()) {
    // Taken anew: the session may have ended or changed since the snapshot.
    std::optional<guest::Session> dropped = table.take_guest(held.session_id);
    if (!dropped) {
      guest_end(node, held.session_id, records::EndReason::shutdown, std::nullopt, true);
    } else if (dropped->link) {
      dropped->link->close(peer::kCloseShuttingDown, peer::kShuttingDownReason);
    }
  }
  table.notify_changed();
}

}  // namespace marn::guest_link

/*
 * Sends files or a text to the guest over whatever link the session has. The content is checked
 * and the transfer registered at once, and a spawned task does the rest: it waits for the
 * session's send lock, then lets sending::drive run attempts, each taking a link, scanning and
 * sending. When a link breaks under the data, its generation is remembered and the next attempt
 * waits for a link with another one. The lock is held across all attempts, so transfers of one
 * session take turns. At the end the record is settled and, if asked, the session ended.
 */
#include "daemon/core/guest_link/send.h"

#include <filesystem>
#include <utility>

#include "daemon/async/race.h"
#include "daemon/core/guest/guest_table.h"
#include "daemon/core/guest/guests.h"
#include "daemon/core/guest_link/end.h"
#include "daemon/core/guest_link/guest_link.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/queue/outbox.h"
#include "daemon/core/sending/attempts.h"
#include "daemon/core/sending/outgoing.h"
#include "daemon/core/sending/request.h"
#include "daemon/core/sending/sending.h"
#include "daemon/core/session/session.h"
#include "daemon/core/text/outbox.h"
#include "daemon/core/text/text.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/platform/fsx.h"

namespace marn::guest_link {
namespace {

namespace asio = boost::asio;
using records::TransferInfo;
using records::TransferState;

MarnError invalid(std::string message) { return MarnError::make(ErrorCode::invalid_request, std::move(message)); }
MarnError session_gone() { return MarnError::make(ErrorCode::connection_lost, "the guest session has ended"); }

// A copy of the session's connection with the generation it had when taken, by which a new link is
// told from the one that broke.
struct Link {
  quic::Connection connection;
  std::uint64_t generation = 0;
};

// The session's link once it has one; waits for it as long as the session lasts. Registers
// before it looks, so that no attach between the two is missed. `broken`: the generation of
// a link that broke under the transfer, which does not count.
asio::awaitable<Result<Link>> next_link(const guest::GuestTable& table, std::string session_id,
                                        std::optional<std::uint64_t> broken) {
  for (;;) {
    const async::Notify::Ticket ticket = table.listen();
    {
      // Not held across the wait: the copy carries the session's key and link.
      const std::optional<guest::Session> s = table.find(session_id);
      // Looked up afresh in each round: a session that ended during the wait is missing here,
      // which ends the wait with an error.
      if (!s) co_return session_gone();
      // An empty `broken` differs from every number, so the first attempt takes any link. With
      // `broken` at 3, a link of generation 3 is passed over and the wait goes on until the
      // generation is another, say 4.
      if (s->link && s->link_generation != broken) co_return Link{*s->link, s->link_generation};
    }
    co_await table.wait(ticket);
  }
}

}  // namespace

// What one transfer sends, as it was checked.
struct GuestLink::Delivery {
  std::vector<std::string> paths;
  // Set for a text only, as is `origin`, which is set when the text came from the clipboard.
  std::optional<std::string> hint;
  std::optional<records::Origin> origin;
  // Also rules out resuming and has the copy in the outbox removed at the end.
  bool text = false;
};

asio::awaitable<Result<void>> GuestLink::send_on_link(transfer::CtlPtr ctl, quic::Connection link,
                                                      const Delivery& what) {
  // Done anew in each attempt, so a transfer sent again goes by the files as they are then.
  auto scanned = co_await sending_.scan_counted(ctl, what.paths);
  if (!scanned) co_return std::move(scanned).error();
  // The link is the guest session's own: it is not dialled, and the guest is no trusted device.
  ctl->set_conn(link);
  auto session = co_await sessions_.open(link, wire::Intent::transfer);
  if (!session) co_return std::move(session).error();
  // The peer's capabilities are known only once the session is open, so neither this nor the check
  // below could be made earlier, in send.
  ctl->peer_withdraws.store(session->peer.has_capability("withdraw"));
  const records::TransferKind content = what.text ? records::TransferKind::text : records::TransferKind::files;
  if (auto takes = sending::check_peer_takes(content, session->peer.capabilities); !takes) co_return takes;
  // Resumed on the next link while the session's resumption window is open.
  const sending::SendOptions options = sending::for_peer({.text_hint = what.hint,
                                                          .roots = nullptr,
                                                          .revision = 0,
                                                          .resumable = guests_.resume_window() != 0 && !what.text,
                                                          .peer_can_resume = false,
                                                          .origin = what.origin,
                                                          .content = content},
                                                         session->peer.capabilities);
  co_return co_await sending_.send_over(std::move(session->stream), std::move(*scanned), options, ctl, link);
}

// One link taken: counted as running on the session while it sends.
asio::awaitable<Result<void>> GuestLink::send_once(std::string session_id, transfer::CtlPtr ctl, quic::Connection link,
                                                   const Delivery& what) {
  // Matched by the -1 below, with no return in between. While the count is above zero,
  // sweep_reason does not see the session as idle.
  add_running(session_id, 1);
  // The record starts over with each link: error and byte counts are cleared, while attempts goes
  // on counting from the 0 that send gave it.
  transfers_.update_transfer(*ctl, [&](TransferInfo& info) {
    info.state = TransferState::connecting;
    info.attempts += 1;
    info.error.reset();
    info.bytes_done = 0;
    info.resumed_bytes = 0;
    info.path = records::path_kind_of(session::remote_of(link));
  });
  ctl->reset_meter(0, clock_->now());
  // Kept in a local so that the connection is taken back and the count lowered on success and
  // failure alike.
  Result<void> sent = co_await send_on_link(ctl, link, what);
  (void)ctl->take_conn();
  add_running(session_id, -1);
  co_return sent;
}

// A guest send is a job on the session's link: each attempt takes the session's link,
// waiting for one while the session lasts, and a link that breaks under the data makes
// another attempt on the next one while the session's resumption window is open.
class GuestLink::SendAttempt final : public sending::AttemptSteps {
public:
  // `what` is kept by reference and has to outlive this object; deliver holds both in its own
  // frame.
  SendAttempt(GuestLink& owner, std::string session_id, transfer::CtlPtr ctl, const Delivery& what)
      : owner_(owner), session_id_(std::move(session_id)), ctl_(std::move(ctl)), what_(what) {}

  asio::awaitable<std::optional<sending::AttemptResult>> prepare() override {
    Result<Link> link = co_await next_link(owner_.guests_.table(), session_id_, broken_);
    // The session is gone, so there is nothing left to wait for and the transfer fails without
    // sending.
    if (!link) co_return sending::AttemptResult{sending::AttemptResult::Kind::failed, std::move(link).error()};
    link_ = std::move(*link);
    co_return std::nullopt;
  }

  asio::awaitable<Result<void>> send() override {
    // Needs the link that prepare has stored.
    co_return co_await owner_.send_once(session_id_, ctl_, link_->connection, what_);
  }

  sending::Then conclude(sending::Reached reached, sending::AttemptResult result) override {
    // Kept for take_result whichever way this goes; a further attempt overwrites it.
    result_ = sending::as_result(result);
    // Success is final, and so is a failure before the data stage. Past this line result_ holds an
    // error, which the code below reads.
    if (reached != sending::Reached::data || result_) return sending::Then::done;
    // Read once, so that both uses below see the same answer.
    const bool stopped = ctl_->stop.raised();
    // Another attempt needs a failure that is the link's, no stop, and a resume window other than
    // 0. The stop is tested on its own because link_broke looks at it only for a cancel: a
    // connection lost after the user stopped the transfer would otherwise be sent again.
    if (!link_broke(result_.error().code, ctl_->offer_timed_out.load(), stopped) || stopped ||
        owner_.guests_.resume_window() == 0) {
      return sending::Then::done;
    }
    // A timeout can leave the connection open on this side; it is closed before another one is
    // awaited.
    link_->connection.close(peer::kCloseShuttingDown, "");
    // The transfer shows as waiting, not failed; the error stays in view until send_once clears it
    // on the next link.
    owner_.transfers_.update_transfer(*ctl_, [&](TransferInfo& info) {
      info.state = TransferState::waiting_for_device;
      info.error = result_.error();
      info.speed_bps = 0;
      info.eta_secs.reset();
      info.current_path.reset();
    });
    // The table may still name this link, and without the number prepare could take it again.
    broken_ = link_->generation;
    return sending::Then::again;
  }

  // Moves the result out, so it is called once, after drive has returned.
  Result<void> take_result() { return std::move(result_); }

private:
  GuestLink& owner_;
  std::string session_id_;
  transfer::CtlPtr ctl_;
  const Delivery& what_;
  std::optional<Link> link_;
  std::optional<std::uint64_t> broken_;  // the generation of a link that broke under the data
  Result<void> result_;
};

asio::awaitable<Result<void>> GuestLink::deliver(std::string session_id, transfer::CtlPtr ctl, Delivery what) {
  async::Clock& clock = *clock_;
  const async::StopSignal stop = ctl->stop;
  std::optional<guest::Session> held = guests_.table().find(session_id);
  if (!held) co_return no_such_session();
  const async::AsyncMutex send_lock = held->send_lock;
  // Only the lock is needed from here on; the copy of the session, with its key and link, is not
  // held while waiting in line.
  held.reset();
  auto locked = co_await async::race(clock, stop, std::nullopt, send_lock.lock());
  // Index 2 is the lock. No time limit is given, so another index means a stop: a transfer
  // cancelled while in line ends without an attempt.
  if (locked.index() != 2) co_return sending::cancelled_error();
  // Held until this coroutine ends, also while waiting for a next link, so a later transfer cannot
  // overtake this one.
  const async::AsyncMutex::Guard turn = std::move(std::get<2>(locked));

  SendAttempt steps(*this, std::move(session_id), ctl, what);
  // Attempts are not limited by number; conclude and the end of the session limit them.
  co_await sending::drive(clock, stop, steps, sending::kUnboundedAttempts);
  co_return steps.take_result();
}

asio::awaitable<void> GuestLink::send_task(std::shared_ptr<const void> /*held*/, std::string session_id,
                                           transfer::CtlPtr ctl, Delivery what, bool end_when_done) {
  // Read before `what` is moved away.
  const bool text = what.text;
  Result<void> result = co_await deliver(session_id, ctl, std::move(what));
  // The copy is needed only for sending and goes after a failure too.
  if (text) queue::remove_outbox(data_dir_, ctl->id);
  (void)ctl->take_conn();
  transfers_.finish_transfer_keep(ctl, std::move(result));
  add_running(session_id, 0);
  if (!end_when_done) co_return;
  // Read after the transfer is finished, so the session's end reason follows the settled record. A
  // state other than completed, a cancel included, ends the session as failed with the record's
  // error.
  const TransferInfo final_record = ctl->snapshot();
  const bool completed = final_record.state == TransferState::completed;
  end(session_id, completed ? records::EndReason::completed : records::EndReason::failed,
      completed ? std::nullopt : final_record.error, true);
}

// The cleaned text in the transfer's own outbox folder; the path to send.
Result<std::string> GuestLink::keep_text(const std::string& transfer_id, const std::string& cleaned) const {
  // The folder goes by the transfer id, by which send_task removes it again.
  const std::filesystem::path folder = queue::outbox_folder(data_dir_, transfer_id);
  if (auto made = fsx::create_private_dir(folder); !made) return MarnError::io("creating the outbox", made.error());
  const std::filesystem::path file = folder / text::kTextFileName;
  if (auto written = fsx::write_atomic(file, cleaned, /*private_file=*/true); !written)
    return MarnError::io("keeping what is to be sent", written.error());
  return file.native();
}

bool link_broke(ErrorCode code, bool offer_unanswered, bool stop_raised) {
  switch (code) {
    case ErrorCode::connection_lost: return true;
    // An offer nobody answered also ends in a timeout, but the link was not at fault: (timeout,
    // true, false) gives false, (timeout, false, false) gives true.
    case ErrorCode::timeout: return !offer_unanswered;
    case ErrorCode::cancelled: return !stop_raised;  // closed here: replaced by a newer link
    default: return false;
  }
}

Result<std::string> GuestLink::send(const std::string& session_id, GuestContent content, bool end_when_done) {
  sending::RecordStart start{.device_id = {},
                              .device_name = {},
                              .state = TransferState::connecting,
                              .kind = records::TransferKind::files,
                              .origin = std::nullopt,
                              .started_at = 0,
                              .attempts = 0,
                              .job_id = std::nullopt,
                              .guest_session_id = session_id};
  {
    // The copy of the session lasts only for this block; the id and name are all that is needed of
    // it.
    std::optional<guest::Session> s = guests_.table().find(session_id);
    if (!s) return no_such_session();
    if (s->role == records::GuestRole::guest)
      return invalid("only the device that made the invitation sends in a guest session");
    start.device_id = s->device_id;
    start.device_name = std::move(s->name);
  }
  start.started_at = unix_now();

  Delivery what;
  TransferInfo info;
  if (auto* paths = std::get_if<SendPaths>(&content)) {
    if (auto checked = sending::check_paths(paths->paths); !checked) return std::move(checked).error();
    info = sending::send_record(std::move(start), paths->paths);
    what.paths = std::move(paths->paths);
  } else {
    auto& given = std::get<SendText>(content);
    // Emptiness and length are judged on the cleaned text, since that is what is sent.
    text::Cleaned cleaned = text::clean(given.text);
    if (trim_unicode_space(cleaned.text).empty()) return invalid("there is no text to send");
    if (cleaned.text.size() > text::kMaxTextBytes)
      return MarnError::make(ErrorCode::too_large, "the text is longer than a text can be");
    // A hint such as "html", or none, is replaced by what content_of makes of the cleaned text.
    what.hint = given.hint == "link" || given.hint == "text" ? given.hint
                                                              : text::content_of(cleaned.text, text::find_urls(cleaned.text));
    if (given.clipboard) what.origin = records::Origin::clipboard;
    // Kind and origin have to be set before `start` is moved into the record.
    start.kind = records::TransferKind::text;
    start.origin = what.origin;
    // A text names no items: its one file is the daemon's own.
    info = sending::send_record(std::move(start), {});
    // Needs the record's transfer id for its folder, and comes before the transfer is listed, so a
    // failed write leaves no transfer behind.
    auto file = keep_text(info.transfer_id, cleaned.text);
    if (!file) return std::move(file).error();
    what.paths = {std::move(*file)};
    what.text = true;
  }

  transfer::CtlPtr ctl = transfer::TransferCtl::make(info, clock_->now());
  transfers_.add(std::span(&ctl, 1));
  guests_.table().add_send(session_id, info.transfer_id, clock_->now());
  transfers_.announce(ctl->snapshot());
  transfers_.refresh_activity();
  // Started last, once the transfer is listed and on the session. Later failures show in the
  // transfer's record, not in this call's result.
  spawn(send_task(holder_.hold(), session_id, ctl, std::move(what), end_when_done));
  return info.transfer_id;
}

}  // namespace marn::guest_link

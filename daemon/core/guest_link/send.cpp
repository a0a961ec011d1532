#include "daemon/core/guest_link/send.h"

#include <filesystem>
#include <utility>

#include "daemon/async/race.h"
#include "daemon/core/guest/guest_table.h"
#include "daemon/core/guest/guests.h"
#include "daemon/core/guest_link/end.h"
#include "daemon/core/node/core.h"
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

// What one transfer sends, as it was checked.
struct Delivery {
  std::vector<std::string> paths;
  std::optional<std::string> hint;
  std::optional<records::Origin> origin;
  bool text = false;
};

struct Link {
  quic::Connection connection;
  std::uint64_t generation = 0;
};

// The session's link once it has one; waits for it as long as the session lasts. Registers
// before it looks, so that no attach between the two is missed. `broken`: the generation of
// a link that broke under the transfer, which does not count.
asio::awaitable<Result<Link>> next_link(node::Node node, std::string session_id, std::optional<std::uint64_t> broken) {
  const guest::GuestTable& table = guest::guest_table(node);
  for (;;) {
    const async::Notify::Ticket ticket = table.listen();
    {
      // Not held across the wait: the copy carries the session's key and link.
      const std::optional<guest::Session> s = table.find(session_id);
      if (!s) co_return session_gone();
      if (s->link && s->link_generation != broken) co_return Link{*s->link, s->link_generation};
    }
    co_await table.wait(ticket);
  }
}

asio::awaitable<Result<void>> send_on_link(node::Node node, transfer::CtlPtr ctl, quic::Connection link,
                                           const Delivery& what) {
  auto scanned = co_await sending::sending(node).scan_counted(ctl, what.paths);
  if (!scanned) co_return std::move(scanned).error();
  // The link is the guest session's own: it is not dialled, and the guest is no trusted device.
  ctl->set_conn(link);
  auto session = co_await session::sessions(node).open(link, wire::Intent::transfer);
  if (!session) co_return std::move(session).error();
  ctl->peer_withdraws.store(session->peer.has_capability("withdraw"));
  const records::TransferKind content = what.text ? records::TransferKind::text : records::TransferKind::files;
  if (auto takes = sending::check_peer_takes(content, session->peer.capabilities); !takes) co_return takes;
  // Resumed on the next link while the session's resumption window is open.
  const sending::SendOptions options =
      sending::for_peer({.text_hint = what.hint,
                          .roots = nullptr,
                          .revision = 0,
                          .resumable = guest::guests(node).resume_window() != 0 && !what.text,
                          .peer_can_resume = false,
                          .origin = what.origin,
                          .content = content},
                         session->peer.capabilities);
  co_return co_await sending::sending(node).send_over(std::move(session->stream), std::move(*scanned), options, ctl,
                                                      link);
}

// One link taken: counted as running on the session while it sends.
asio::awaitable<Result<void>> send_once(node::Node node, std::string session_id, transfer::CtlPtr ctl,
                                        quic::Connection link, const Delivery& what) {
  guest_running(node, session_id, 1);
  transfer::transfer_list(node).update_transfer(*ctl, [&](TransferInfo& info) {
    info.state = TransferState::connecting;
    info.attempts += 1;
    info.error.reset();
    info.bytes_done = 0;
    info.resumed_bytes = 0;
    info.path = records::path_kind_of(session::remote_of(link));
  });
  ctl->reset_meter(0, node.clock().now());
  Result<void> sent = co_await send_on_link(node, ctl, link, what);
  (void)ctl->take_conn();
  guest_running(node, session_id, -1);
  co_return sent;
}

// A guest send is a job on the session's link: each attempt takes the session's link,
// waiting for one while the session lasts, and a link that breaks under the data makes
// another attempt on the next one while the session's resumption window is open.
class GuestAttempt final : public sending::AttemptSteps {
public:
  GuestAttempt(node::Node node, std::string session_id, transfer::CtlPtr ctl, const Delivery& what)
      : node_(std::move(node)), session_id_(std::move(session_id)), ctl_(std::move(ctl)), what_(what) {}

  asio::awaitable<std::optional<sending::AttemptResult>> prepare() override {
    Result<Link> link = co_await next_link(node_, session_id_, broken_);
    if (!link) co_return sending::AttemptResult{sending::AttemptResult::Kind::failed, std::move(link).error()};
    link_ = std::move(*link);
    co_return std::nullopt;
  }

  asio::awaitable<Result<void>> send() override {
    co_return co_await send_once(node_, session_id_, ctl_, link_->connection, what_);
  }

  sending::Then conclude(sending::Reached reached, sending::AttemptResult result) override {
    result_ = sending::as_result(result);
    if (reached != sending::Reached::data || result_) return sending::Then::done;
    const bool stopped = ctl_->stop.raised();
    if (!link_broke(result_.error().code, ctl_->offer_timed_out.load(), stopped) || stopped ||
        guest::guests(node_).resume_window() == 0) {
      return sending::Then::done;
    }
    link_->connection.close(peer::kCloseShuttingDown, "");
    transfer::transfer_list(node_).update_transfer(*ctl_, [&](TransferInfo& info) {
      info.state = TransferState::waiting_for_device;
      info.error = result_.error();
      info.speed_bps = 0;
      info.eta_secs.reset();
      info.current_path.reset();
    });
    broken_ = link_->generation;
    return sending::Then::again;
  }

  Result<void> take_result() { return std::move(result_); }

private:
  node::Node node_;
  std::string session_id_;
  transfer::CtlPtr ctl_;
  const Delivery& what_;
  std::optional<Link> link_;
  std::optional<std::uint64_t> broken_;  // the generation of a link that broke under the data
  Result<void> result_;
};

asio::awaitable<Result<void>> guest_deliver(node::Node node, std::string session_id, transfer::CtlPtr ctl,
                                            Delivery what) {
  async::Clock& clock = node.clock();
  const async::StopSignal stop = ctl->stop;
  std::optional<guest::Session> held = guest::guest_table(node).find(session_id);
  if (!held) co_return no_such_session();
  const async::AsyncMutex send_lock = held->send_lock;
  held.reset();
  auto locked = co_await async::race(clock, stop, std::nullopt, send_lock.lock());
  if (locked.index() != 2) co_return sending::cancelled_error();
  const async::AsyncMutex::Guard turn = std::move(std::get<2>(locked));

  GuestAttempt steps(node, std::move(session_id), ctl, what);
  co_await sending::drive(clock, stop, steps, sending::kUnboundedAttempts);
  co_return steps.take_result();
}

asio::awaitable<void> guest_send_task(node::Node node, std::string session_id, transfer::CtlPtr ctl, Delivery what,
                                      bool end_when_done) {
  const bool text = what.text;
  Result<void> result = co_await guest_deliver(node, session_id, ctl, std::move(what));
  if (text) queue::remove_outbox(node.core().data_dir(), ctl->id);
  (void)ctl->take_conn();
  transfer::transfer_list(node).finish_transfer_keep(ctl, std::move(result));
  guest_running(node, session_id, 0);
  if (!end_when_done) co_return;
  const TransferInfo final_record = ctl->snapshot();
  const bool completed = final_record.state == TransferState::completed;
  guest_end(node, session_id, completed ? records::EndReason::completed : records::EndReason::failed,
            completed ? std::nullopt : final_record.error, true);
}

// The cleaned text in the transfer's own outbox folder; the path to send.
Result<std::string> keep_text(const node::Node& node, const std::string& transfer_id, const std::string& cleaned) {
  const std::filesystem::path folder = queue::outbox_folder(node.core().data_dir(), transfer_id);
  if (auto made = fsx::create_private_dir(folder); !made) return MarnError::io("creating the outbox", made.error());
  const std::filesystem::path file = folder / text::kTextFileName;
  if (auto written = fsx::write_atomic(file, cleaned, /*private_file=*/true); !written)
    return MarnError::io("keeping what is to be sent", written.error());
  return file.native();
}

}  // namespace

bool link_broke(ErrorCode code, bool offer_unanswered, bool stop_raised) {
  switch (code) {
    case ErrorCode::connection_lost: return true;
    case ErrorCode::timeout: return !offer_unanswered;
    case ErrorCode::cancelled: return !stop_raised;  // closed here: replaced by a newer link
    default: return false;
  }
}

Result<std::string> guest_send(const node::Node& node, const std::string& session_id, GuestContent content,
                               bool end_when_done) {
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
    std::optional<guest::Session> s = guest::guest_table(node).find(session_id);
    if (!s) return no_such_session();
    if (s->role == records::GuestRole::guest)
      return invalid("only the device that made the invitation sends in a guest session");
    start.device_id = s->device_id;
    start.device_name = std::move(s->name);
  }
  start.started_at = async::unix_seconds(node.clock().wall_now());

  Delivery what;
  TransferInfo info;
  if (auto* paths = std::get_if<SendPaths>(&content)) {
    if (auto checked = sending::check_paths(paths->paths); !checked) return std::move(checked).error();
    info = sending::send_record(std::move(start), paths->paths);
    what.paths = std::move(paths->paths);
  } else {
    auto& given = std::get<SendText>(content);
    text::Cleaned cleaned = text::clean(given.text);
    if (trim_unicode_space(cleaned.text).empty()) return invalid("there is no text to send");
    if (cleaned.text.size() > text::kMaxTextBytes)
      return MarnError::make(ErrorCode::too_large, "the text is longer than a text can be");
    what.hint = given.hint == "link" || given.hint == "text" ? given.hint
                                                              : text::content_of(cleaned.text, text::find_urls(cleaned.text));
    if (given.clipboard) what.origin = records::Origin::clipboard;
    start.kind = records::TransferKind::text;
    start.origin = what.origin;
    // A text names no items: its one file is the daemon's own.
    info = sending::send_record(std::move(start), {});
    auto file = keep_text(node, info.transfer_id, cleaned.text);
    if (!file) return std::move(file).error();
    what.paths = {std::move(*file)};
    what.text = true;
  }

  transfer::CtlPtr ctl = transfer::TransferCtl::make(info, node.clock().now());
  transfer::transfer_list(node).add(std::span(&ctl, 1));
  guest::guest_table(node).add_send(session_id, info.transfer_id, node.clock().now());
  transfer::transfer_list(node).announce(ctl->snapshot());
  transfer::transfer_list(node).refresh_activity();
  node.core().tasks().spawn(node.core().endpoint().executor(),
                           guest_send_task(node, session_id, ctl, std::move(what), end_when_done));
  return info.transfer_id;
}

}  // namespace marn::guest_link

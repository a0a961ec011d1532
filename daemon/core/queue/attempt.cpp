#include "daemon/core/queue/attempt.h"
#include "daemon/core/queue/queue.h"

#include <algorithm>
#include <filesystem>

#include "daemon/core/history/history.h"
#include "daemon/core/identity/trusted_list.h"
#include "daemon/core/node/config.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/queue/delivery.h"
#include "daemon/core/queue/forgets.h"
#include "daemon/core/queue/job_queue.h"
#include "daemon/core/queue/jobs.h"
#include "daemon/core/queue/schedule.h"
#include "daemon/core/queue/snapshot.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/sending/offer_frames.h"
#include "daemon/core/sending/outgoing.h"
#include "daemon/core/sending/sending.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/trust/trust.h"

namespace marn::queue {
namespace {

namespace asio = boost::asio;
using records::TransferInfo;
using records::TransferState;
using transfer::StopReason;

// Close codes of a stopped attempt: paused where the peer understands it, else "shutting down".
constexpr std::uint32_t kClosePaused = 16;

bool has(const std::vector<std::string>& caps, std::string_view name) {
  return std::find(caps.begin(), caps.end(), name) != caps.end();
}

AttemptResult failed(MarnError error) { return {AttemptResult::Kind::failed, std::move(error)}; }

// A scan that fails at a later attempt: gone, or otherwise unreadable.
MarnError rescan_error(const MarnError& e) {
  if (e.code == ErrorCode::internal) return e;
  MarnError out =
      e.code == ErrorCode::not_found
          ? MarnError::make(ErrorCode::source_missing, "deleted, moved or renamed after it was queued: " + e.message)
          : MarnError::make(ErrorCode::source_changed, e.message);
  out.path = e.path;
  return out;
}

std::uint32_t close_code(const TransferCtl& ctl, const AttemptResult& result) {
  if (result.kind == AttemptResult::Kind::sent) return 0;
  switch (ctl.stop_reason.load()) {
    case StopReason::pause:
    case StopReason::resume: return ctl.peer_pauses.load() ? kClosePaused : peer::kCloseShuttingDown;
    case StopReason::shutdown: return peer::kCloseShuttingDown;
    case StopReason::cancel:
      if (ctl.stop.raised()) return ctl.close_code_for(ErrorCode::cancelled);
      break;
    case StopReason::superseded: break;
  }
  return ctl.close_code_for(result.error ? result.error->code : ErrorCode::internal);
}

}  // namespace

// A queued job's turn at its device, as one attempt of the send driver. The worker decides
// whether and when the next one follows.
class Queue::Attempt final : public sending::AttemptSteps {
public:
  Attempt(Queue& queue, std::shared_ptr<Job> job, std::shared_ptr<TransferCtl> ctl, identity::TrustedDevice device,
          std::optional<AddrPort> address, Carried* carried)
      : queue_(queue),
        job_(std::move(job)),
        ctl_(std::move(ctl)),
        device_(std::move(device)),
        address_(address),
        carried_(carried),
        delivery_(queue_.delivery()),
        offer_(offer_for(queue_.reach_, *job_, device_.device_id, carried)) {}

  asio::awaitable<std::optional<AttemptResult>> prepare() override {
    prepared_ = co_await prepare_attempt(std::move(device_), offer_.connection);
    co_return prepared_.ended;
  }

  asio::awaitable<Result<void>> send() override {
    note_passed();
    co_return co_await delivery_->send(ctl_, std::move(prepared_.scan), std::move(prepared_.options));
  }

  // The connections' fate; the settling is left to `conclude` outside the driver.
  sending::Then conclude(sending::Reached reached, AttemptResult result) override {
    if (reached == sending::Reached::preparation) note_passed();
    const bool shared = reached != sending::Reached::stop && prepared_.shared;
    if (auto conn = ctl_->take_conn()) {
      const bool sent = result.kind == AttemptResult::Kind::sent && !conn->close_info();
      if (sent && shared && offer_.link) {
        // The link stays held, for the device's next job too.
      } else if (sent && carried_ && !carried_->dial_only && job_->meta.kind == records::TransferKind::files) {
        carried_->kept = std::move(*conn);
      } else {
        conn->close(close_code(*ctl_, result), "");
      }
    }
    // A kept connection that did not carry this attempt has no further use.
    if (offer_.connection && !offer_.link && !shared) offer_.connection->close(0, "");
    result_ = std::move(result);
    return sending::Then::done;
  }

  AttemptResult take_result() { return std::move(result_); }

private:
  // A connection open already that the attempt offers to the connection step.
  struct Offer {
    std::optional<quic::Connection> connection;
    bool link = false;  // the device's held link, which stays when the transfer succeeds
  };

  struct Prepared {
    std::optional<AttemptResult> ended;  // none: ready to send
    sending::Scan scan;
    sending::SendOptions options;
    bool shared = false;  // the session went on the offered connection
    bool passed = false;  // a connection was offered and the session went elsewhere, or nowhere
  };

  static Prepared ended_with(AttemptResult r) { return Prepared{.ended = std::move(r), .scan = {}, .options = {}}; }

  // The worker's kept connection, else the device's held link; none for a text, whose receiver
  // waits for the sender's close.
  static Offer offer_for(reach::Reach& reach, const Job& job, const DeviceId& device, Carried* carried) {
    if (carried == nullptr || carried->dial_only || job.meta.kind != records::TransferKind::files) return {};
    if (auto kept = std::exchange(carried->kept, std::nullopt); kept && !kept->close_info()) {
      return Offer{.connection = std::move(kept), .link = false};
    }
    return Offer{.connection = reach.link_connection(device), .link = true};
  }

  // An offered connection that carried no session tells of a device that serves one session
  // per connection when the device ended it as after its one transfer, or, for a held link,
  // when it stayed open without an answer. A kept connection that stays unanswered may instead
  // have lost its device, which a fresh connection then finds anew.
  static bool takes_no_further(const Offer& offer) {
    const std::optional<quic::CloseInfo> closed = offer.connection->close_info();
    if (!closed) return offer.link;
    return closed->kind == quic::CloseKind::peer_application && closed->code == 0;
  }

  asio::awaitable<Prepared> prepare_attempt(identity::TrustedDevice device, std::optional<quic::Connection> offered);

  // Once the preparation has run to its end (and has not lost to a stop): whether the
  // device takes no further session on an offered connection.
  void note_passed() {
    if (carried_ && prepared_.passed && takes_no_further(offer_)) carried_->dial_only = true;
  }

  Queue& queue_;
  std::shared_ptr<Job> job_;
  std::shared_ptr<TransferCtl> ctl_;
  identity::TrustedDevice device_;
  std::optional<AddrPort> address_;
  Carried* carried_;
  std::unique_ptr<Delivery> delivery_;
  Offer offer_;
  Prepared prepared_;
  AttemptResult result_;
};

asio::awaitable<Queue::Attempt::Prepared> Queue::Attempt::prepare_attempt(identity::TrustedDevice device,
                                                                          std::optional<quic::Connection> offered) {
  Queue& q = queue_;
  const std::shared_ptr<Job>& job = job_;
  const std::shared_ptr<TransferCtl>& ctl = ctl_;
  Delivery& delivery = *delivery_;
  // An attempt that waits for its job's snapshot sends the scan it was taken from: the disk is
  // read again only when time may have passed since.
  const bool waited = !job->snapshot;
  if (auto taken = co_await q.ensure_snapshot(job); !taken) {
    co_return ended_with({AttemptResult::Kind::unprepared, std::move(taken).error()});
  }
  const std::shared_ptr<const sending::Scan> snapshot_scan = waited ? job->snapshot_scan : nullptr;
  // The entries offered are the snapshot's: their frames are encoded while the connection is
  // made and the snapshot written.
  const Snapshot encoded = job->snapshot;
  std::optional<sending::FramesAhead> frames;
  if (encoded) frames.emplace(q.runtime_.blocking, encoded);
  std::vector<AddrPort> addresses = q.reach_.addresses_for(device, address_);
  const bool offering = offered.has_value();
  auto connected = co_await delivery.connect(ctl, device, std::move(addresses), std::move(offered));
  if (!connected) {
    Prepared out = ended_with(failed(std::move(connected).error()));
    out.passed = offering;
    co_return out;
  }
  const std::vector<std::string>& caps = connected->capabilities;
  const bool shared = connected->shared;
  auto ended = [&](AttemptResult r) {
    Prepared out = ended_with(std::move(r));
    out.shared = shared;
    out.passed = offering && !shared;
    return out;
  };

  if (std::vector<std::string> ids = q.pending_forgets(device.device_id); !ids.empty() && has(caps, "forget")) {
    if (auto written = co_await delivery.write_forget(ids); !written) {
      co_return ended(failed(std::move(written).error()));
    }
    q.forgets_told(device.device_id, ids);
  }

  Result<sending::Scan> scanned = sending::Scan{};
  if (snapshot_scan) {
    scanned = *snapshot_scan;
  } else {
    scanned = co_await q.sending_.scan_on(job->paths);
    if (!scanned) co_return ended(failed(rescan_error(scanned.error())));
  }
  const Snapshot snapshot = job->snapshot;
  if (!snapshot) {
    co_return ended({AttemptResult::Kind::unprepared, MarnError::make(ErrorCode::internal, "no snapshot")});
  }
  if (auto differs = difference(*snapshot, scanned->entries)) co_return ended(failed(std::move(*differs)));
  // Written while the connection was made; on disk before anything of it goes out or is pinned.
  if (auto saved = co_await q.snapshot_on_disk(job); !saved) {
    co_return ended({AttemptResult::Kind::unprepared, std::move(saved).error()});
  }

  ctl->peer_pauses.store(has(caps, "pause") && has(q.overrides_.capabilities(), "pause"));
  if (auto takes = sending::check_peer_takes(job->meta.kind, caps); !takes) {
    co_return ended(failed(std::move(takes).error()));
  }
  Prepared ready{.ended = std::nullopt,
                 .scan = std::move(*scanned),
                 .options = {},
                 .shared = shared,
                 .passed = offering && !shared};
  // A queued job is resumed from its pinned roots at a later attempt.
  ready.options = sending::for_peer({.text_hint = job->meta.text_hint,
                                     .roots = job->roots,
                                     .revision = job->revision,
                                     .resumable = true,
                                     .peer_can_resume = false,
                                     .origin = job->meta.origin,
                                     .content = job->meta.kind},
                                    caps);
  if (frames && encoded == snapshot) ready.options.entry_frames = co_await frames->take();
  co_return ready;
}

// Each other idle destination of the job that can still be sent follows `error`.
void Queue::others_need_attention(const std::shared_ptr<Job>& job, const TransferCtl& self, const MarnError& error) {
  std::vector<std::shared_ptr<TransferCtl>> others;
  for (const Dest& d : job->destinations) {
    if (d.ctl.get() != &self) others.push_back(d.ctl);
  }
  const std::uint64_t now = wall_secs();
  for (const auto& ctl : others) {
    auto copy = ctl->with_info([&](TransferInfo& info) -> std::optional<TransferInfo> {
      if (ctl->claimed.load() || info.state == TransferState::paused || records::is_finished(info.state)) {
        return std::nullopt;
      }
      apply_settled(info, TransferState::needs_attention, error, now);
      return info;
    });
    if (copy) after_settle(job, *ctl, *copy);
  }
}

void apply_settled(TransferInfo& info, TransferState state, std::optional<MarnError> error, std::uint64_t now) {
  info.by = settled_by(state, error);
  info.state = state;
  info.error = std::move(error);
  if (records::is_finished(state)) {
    info.finished_at = now;
  } else {
    info.finished_at.reset();
  }
  info.eta_secs.reset();
  info.answer_by.reset();
  info.current_path.reset();
  info.next_attempt_at.reset();
  info.speed_bps = 0;
  if (state == TransferState::completed) info.bytes_done = info.total_bytes;
}

std::optional<records::Side> settled_by(TransferState state, const std::optional<MarnError>& error) {
  const std::optional<ErrorCode> code = error ? std::optional(error->code) : std::nullopt;
  switch (state) {
    case TransferState::paused: return code == ErrorCode::paused_by_peer ? records::Side::peer : records::Side::local;
    case TransferState::cancelled:
      return code == ErrorCode::cancelled_by_peer ? records::Side::peer : records::Side::local;
    case TransferState::failed:
      if (code == ErrorCode::declined) return records::Side::peer;
      return std::nullopt;
    default: return std::nullopt;
  }
}

asio::awaitable<Outcome> Queue::run_attempt(std::shared_ptr<Job> job, std::shared_ptr<TransferCtl> ctl, DeviceId device,
                                            Carried* carried) {
  if (!claim(*ctl)) co_return Outcome::proceed;
  std::optional<AddrPort> address;
  for (Dest& d : job->destinations) {
    if (d.ctl != ctl) continue;
    d.last_attempt_at = wall_secs();
    address = d.address;
  }
  std::optional<identity::TrustedDevice> trusted = trusted_.find(device);
  if (!trusted) {
    settle_running(job, *ctl, TransferState::cancelled,
                   MarnError::make(ErrorCode::cancelled, "the device is not trusted any more"));
    co_return Outcome::proceed;
  }
  AttemptResult result;
  try {
    Attempt steps(*this, job, ctl, std::move(*trusted), address, carried);
    co_await sending::drive(clock_, ctl->stop, steps, 1);
    result = steps.take_result();
  } catch (const std::exception& e) {
    // The transfer waits for the device's next turn instead of staying claimed for good; the
    // worker ends this turn and reports the failure.
    settle_running(job, *ctl, TransferState::waiting_for_device, MarnError::make(ErrorCode::internal, e.what()));
    throw;
  }
  co_return conclude(job, ctl, result);
}

Outcome Queue::conclude(const std::shared_ptr<Job>& job, const std::shared_ptr<TransferCtl>& ctl,
                        const AttemptResult& result) {
  if (result.kind == AttemptResult::Kind::sent) {
    settle_running(job, *ctl, TransferState::completed, std::nullopt);
    return Outcome::proceed;
  }
  switch (ctl->stop_reason.load()) {
    case StopReason::pause:
      ctl->stop_reason.store(StopReason::cancel);
      ctl->stop.set(false);
      settle_running(job, *ctl, TransferState::paused, std::nullopt);
      return Outcome::proceed;
    case StopReason::shutdown:
      settle_running(job, *ctl, TransferState::waiting_for_device, std::nullopt);
      return Outcome::stopped;
    case StopReason::resume:
      ctl->stop_reason.store(StopReason::cancel);
      ctl->stop.set(false);
      settle_running(job, *ctl, TransferState::waiting_for_device, std::nullopt);
      return Outcome::proceed;
    case StopReason::cancel:
      if (!ctl->stop.raised()) break;
      ctl->stop.set(false);
      // Settled (and so saved) first: a notice stored for a job still queued on disk would
      // have the receiver drop its half, then a restart would send the job again.
      settle_running(job, *ctl, TransferState::cancelled, sending::cancelled_error());
      note_forget(*ctl);
      return Outcome::proceed;
    case StopReason::superseded: break;
  }

  const MarnError error = result.error.value_or(MarnError::make(ErrorCode::internal, "no result"));
  if (result.kind == AttemptResult::Kind::unprepared) {
    auto [state, e] = unsendable(*job, error);
    settle_running(job, *ctl, state, e);
    settle_unsendable(job, state, e);
    return Outcome::proceed;
  }
  switch (error.code) {
    case ErrorCode::cancelled_by_peer:
      settle_running(job, *ctl, TransferState::cancelled, error);
      return Outcome::proceed;
    case ErrorCode::source_changed:
    case ErrorCode::source_missing:
      settle_running(job, *ctl, TransferState::needs_attention, error);
      others_need_attention(job, *ctl, error);
      return Outcome::proceed;
    case ErrorCode::connection_lost: {
      const TransferInfo info = ctl->snapshot();
      settle_running(job, *ctl, TransferState::waiting_for_device, error);
      return info.bytes_done > info.resumed_bytes ? Outcome::progressed : Outcome::back_off;
    }
    case ErrorCode::timeout:
      if (ctl->offer_timed_out.exchange(false)) {
        const auto wait = interval();
        const std::uint64_t until_unix =
            wall_secs() + std::max<std::uint64_t>(1, static_cast<std::uint64_t>(wait.count()));
        ctl->set_hold(transfer::Hold{.until = clock_.now() + wait, .until_unix = until_unix});
        settle_running(job, *ctl, TransferState::waiting_for_device, error);
        bool shown = false;
        const TransferInfo copy = ctl->with_info([&](TransferInfo& info) {
          if (info.state == TransferState::waiting_for_device) {
            info.next_attempt_at = until_unix;
            shown = true;
          }
          return info;
        });
        if (shown) transfers_.announce(copy);
        return Outcome::held;
      }
      [[fallthrough]];
    case ErrorCode::unreachable:
    case ErrorCode::identity_mismatch:
    case ErrorCode::rate_limited:
    case ErrorCode::busy:
      settle_running(job, *ctl, TransferState::waiting_for_device, error);
      return Outcome::back_off;
    default: settle_running(job, *ctl, TransferState::failed, error); return Outcome::proceed;
  }
}

std::pair<TransferState, MarnError> unsendable(const Job& job, const MarnError& error) {
  if (job.revision != 0 && error.code == ErrorCode::not_found) {
    MarnError gone = MarnError::make(ErrorCode::source_missing, "deleted, moved or renamed: " + error.message);
    gone.path = error.path;
    return {TransferState::needs_attention, std::move(gone)};
  }
  return {TransferState::failed, error};
}

void Queue::settle_running(const std::shared_ptr<Job>& job, TransferCtl& ctl, TransferState state,
                           std::optional<MarnError> error) {
  const std::uint64_t now = wall_secs();
  const TransferInfo copy = ctl.with_info([&](TransferInfo& info) {
    ctl.claimed.store(false);
    apply_settled(info, state, std::move(error), now);
    return info;
  });
  after_settle(job, ctl, copy);
}

void Queue::settle_unsendable(const std::shared_ptr<Job>& job, TransferState state, const MarnError& error) {
  const std::vector<std::shared_ptr<TransferCtl>> ctls = controls_of(*job);
  const std::uint64_t now = wall_secs();
  for (const auto& ctl : ctls) {
    auto copy = ctl->with_info([&](TransferInfo& info) -> std::optional<TransferInfo> {
      if (ctl->claimed.load() || records::is_finished(info.state) || info.state == state) return std::nullopt;
      apply_settled(info, state, error, now);
      return info;
    });
    if (copy) after_settle(job, *ctl, *copy);
  }
}

bool Queue::settle_if_idle(const std::shared_ptr<Job>& job, TransferCtl& ctl, TransferState state,
                           std::optional<MarnError> error) {
  const std::uint64_t now = wall_secs();
  auto copy = ctl.with_info([&](TransferInfo& info) -> std::optional<TransferInfo> {
    if (ctl.claimed.load() || records::is_finished(info.state)) return std::nullopt;
    apply_settled(info, state, std::move(error), now);
    return info;
  });
  if (!copy) return false;
  after_settle(job, ctl, *copy);
  return true;
}

void Queue::after_settle(const std::shared_ptr<Job>& job, const TransferCtl& ctl, const TransferInfo& record) {
  const bool ended = records::is_finished(record.state);
  if (ended) {
    for (Dest& d : job->destinations) {
      if (d.ctl.get() == &ctl) d.finished_at = wall_secs();
    }
    const bool outbox_done = std::all_of(job->destinations.begin(), job->destinations.end(), [](const Dest& d) {
      const TransferState s = state_of(*d.ctl);
      return s == TransferState::completed || s == TransferState::cancelled;
    });
    history_.record(record);
    if (outbox_done) drop_outbox(*job);
  }
  // A cancel is on disk before anyone hears of it: the queue restarted from the form saved
  // before would send the cancelled job again.
  if (record.state == TransferState::cancelled) try_save_job(*job);
  transfers_.announce(record);
  persist(job);
  if (ended) trust_.emit_devices();
}

}  // namespace marn::queue

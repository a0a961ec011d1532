#include "daemon/core/transfer/list.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "daemon/core/history/history.h"
#include "daemon/core/node/inner.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/transfer/activity.h"
#include "daemon/core/incoming/journal.h"
#include "daemon/core/incoming/placing.h"
#include "daemon/core/transfer/progress.h"
#include "daemon/core/wire/offer.h"
#include "daemon/core/trust/devices.h"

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

// The record's state and whether it is an incoming transfer kept for a later resume.
bool is_paused_receive(const TransferInfo& info) {
  return info.direction == Direction::receive && info.state == TransferState::paused;
}

std::size_t parallel_limit(const node::Node& node) {
  const std::uint32_t setting = node.settings().max_parallel_transfers;
  if (setting == 0) return 1;
  return std::max<std::size_t>(1, std::min<std::size_t>(setting, node.inner().parallel_cap));
}

// The places one device's waiting receives may take: all but one, so that another device is
// never shut out while there is more than one.
std::size_t device_share(std::size_t limit) { return limit > 1 ? limit - 1 : 1; }

// Receives that hold a place among the parallel transfers: the running or waiting ones and the
// offers still being read. Under the list's mutex.
std::size_t busy_receives(const TransferList& block) {
  const auto running = std::count_if(block.list.begin(), block.list.end(), [](const CtlPtr& ctl) {
    return ctl->with_info([](const TransferInfo& i) {
      return i.direction == Direction::receive && i.state != TransferState::paused && !records::is_finished(i.state);
    });
  });
  return static_cast<std::size_t>(running) + block.offers_reading;
}

// The device's receives that wait on the device or on the user: its offers still being read
// and those waiting for an answer. Its accepted transfers are not counted: a burst of the
// device's sends may use every place. Under the list's mutex.
std::size_t waiting_receives(const TransferList& block, const DeviceId& device) {
  const auto asking = std::count_if(block.list.begin(), block.list.end(), [&](const CtlPtr& ctl) {
    return ctl->with_info([&](const TransferInfo& i) {
      return i.direction == Direction::receive && i.state == TransferState::awaiting_acceptance &&
             i.device_id == device;
    });
  });
  const auto reading = block.reading_by_device.find(device);
  return static_cast<std::size_t>(asking) + (reading == block.reading_by_device.end() ? 0 : reading->second);
}

// Whether one more receive of `device` exceeds the parallel limit or the share of it that
// one device's waiting receives may take, `own` places of its own already counted.
bool over_limit(const node::Node& node, const TransferList& block, const DeviceId& device, std::size_t own) {
  const std::size_t limit = parallel_limit(node);
  return busy_receives(block) - own >= limit || waiting_receives(block, device) - own >= device_share(limit);
}

// Marks a kept-for-resume transfer as cancelled without running it again.
void cancel_kept(const node::Node& node, TransferCtl& ctl, MarnError error, records::Side by) {
  const std::uint64_t now = async::unix_seconds(node.clock().wall_now());
  update_transfer(node, ctl, [&](TransferInfo& info) {
    info.resumable = false;
    info.state = TransferState::cancelled;
    info.error = std::move(error);
    info.by = by;
    info.finished_at = now;
  });
}

}  // namespace

MarnError final_error(const TransferCtl& ctl, MarnError error) {
  if (error.code == ErrorCode::paused_by_peer) return error;
  const StopReason reason = ctl.stop_reason.load();
  if (reason == StopReason::superseded && ctl.snapshot().state == TransferState::awaiting_acceptance) {
    return MarnError::make(ErrorCode::timeout, "the offer was not answered; the sender offers it again");
  }
  if (reason != StopReason::cancel)
    return MarnError::make(ErrorCode::connection_lost, "stopped before it was complete");
  if (ctl.stop.raised()) return cancelled_here();
  return error;
}

namespace {

std::optional<records::Side> ended_by(ErrorCode code, Direction direction) {
  switch (code) {
    case ErrorCode::cancelled_by_peer: return records::Side::peer;
    case ErrorCode::cancelled: return records::Side::local;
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
    info.finished_at.reset();
    return;
  }
  info.error = error;
  info.by = ended_by(error.code, info.direction);
  info.state = ended_state(error.code);
}

}  // namespace

void add_transfers(const node::Node& node, std::span<const CtlPtr> ctls) {
  TransferList& block = node.inner().transfers;
  std::lock_guard lock(block.mu);
  block.list.insert(block.list.end(), ctls.begin(), ctls.end());
}

Result<CtlPtr> find_transfer(const node::Node& node, std::string_view id) {
  TransferList& block = node.inner().transfers;
  std::lock_guard lock(block.mu);
  for (const CtlPtr& ctl : block.list) {
    if (ctl->id == id) return ctl;
  }
  return no_such_transfer();
}

std::vector<CtlPtr> find_transfers(const node::Node& node, const std::vector<std::string>& ids) {
  TransferList& block = node.inner().transfers;
  std::lock_guard lock(block.mu);
  std::vector<CtlPtr> out;
  for (const CtlPtr& ctl : block.list)
    if (std::find(ids.begin(), ids.end(), ctl->id) != ids.end()) out.push_back(ctl);
  return out;
}

std::vector<TransferInfo> transfers(const node::Node& node) {
  TransferList& block = node.inner().transfers;
  std::lock_guard lock(block.mu);
  std::vector<TransferInfo> out;
  out.reserve(block.list.size());
  for (const CtlPtr& ctl : block.list) out.push_back(ctl->snapshot());
  return out;
}

struct PendingAccess {
  // Under the list's mutex: the offer's place among those being read goes back.
  static void give_back_place(TransferList& block, PendingOffer& pending) {
    if (!pending.reading_) return;
    pending.reading_ = false;
    --block.offers_reading;
    if (auto reading = block.reading_by_device.find(pending.device_); reading != block.reading_by_device.end()) {
      if (--reading->second == 0) block.reading_by_device.erase(reading);
    }
  }
  // Under the list's mutex: the offer's place and bytes go back.
  static void give_back(TransferList& block, PendingOffer& pending) {
    give_back_place(block, pending);
    if (auto held = block.offer_bytes.find(pending.device_); held != block.offer_bytes.end()) {
      held->second -= pending.bytes_;
      if (held->second == 0) block.offer_bytes.erase(held);
    }
    pending.bytes_ = 0;
    pending.node_.reset();
  }
};

PendingOffer::PendingOffer(PendingOffer&& other) noexcept
    : node_(std::exchange(other.node_, std::nullopt)),
      device_(other.device_),
      bytes_(std::exchange(other.bytes_, 0)),
      reading_(std::exchange(other.reading_, false)) {}

PendingOffer& PendingOffer::operator=(PendingOffer&& other) noexcept {
  if (this != &other) {
    PendingOffer gone(std::move(*this));
    node_ = std::exchange(other.node_, std::nullopt);
    device_ = other.device_;
    bytes_ = std::exchange(other.bytes_, 0);
    reading_ = std::exchange(other.reading_, false);
  }
  return *this;
}

PendingOffer::~PendingOffer() {
  if (!node_) return;
  const std::uint64_t held = bytes_;
  {
    TransferList& block = node_->inner().transfers;
    std::lock_guard lock(block.mu);
    PendingAccess::give_back(block, *this);
  }
  // The allocator keeps freed pages for later; a large offer's should go back once it ended.
  if (held >= kTrimAfter) malloc_trim(0);
}

Result<void> PendingOffer::hold(std::uint64_t bytes) {
  if (!node_) return {};
  TransferList& block = node_->inner().transfers;
  std::lock_guard lock(block.mu);
  if (bytes > block.offer_bounds.per_offer - std::min(bytes_, block.offer_bounds.per_offer)) {
    return MarnError::protocol("the offer is too large");
  }
  std::uint64_t& device = block.offer_bytes[device_];
  if (bytes > block.offer_bounds.per_device - std::min(device, block.offer_bounds.per_device)) {
    return MarnError::make(ErrorCode::busy, "too many offers from this device at once");
  }
  device += bytes;
  bytes_ += bytes;
  return {};
}

Result<PendingOffer> start_offer(const node::Node& node, const DeviceId& device) {
  TransferList& block = node.inner().transfers;
  std::lock_guard lock(block.mu);
  if (over_limit(node, block, device, 0)) return too_many_transfers();
  ++block.offers_reading;
  ++block.reading_by_device[device];
  PendingOffer out;
  out.node_ = node;
  out.device_ = device;
  out.reading_ = true;
  return out;
}

Result<Registered> register_incoming(const node::Node& node, TransferInfo info, quic::Connection conn,
                                     PendingOffer* pending) {
  // The id names staging folders and journals later on.
  if (!wire::is_transfer_id(info.transfer_id)) return MarnError::protocol("malformed transfer id");
  const bool own_place = pending && pending->active();
  Registered out;
  {
    TransferList& block = node.inner().transfers;
    std::lock_guard lock(block.mu);
    if (over_limit(node, block, info.device_id, own_place ? 1 : 0)) return too_many_transfers();
    // Only the offering device's own kept or ended attempts give way: another device that
    // happens to use the same id must not evict them.
    std::erase_if(block.list, [&](const CtlPtr& ctl) {
      return ctl->id == info.transfer_id && ctl->with_info([&](const TransferInfo& i) {
        return i.device_id == info.device_id && (records::is_finished(i.state) || is_paused_receive(i));
      });
    });
    if (std::any_of(block.list.begin(), block.list.end(),
                    [&](const CtlPtr& ctl) { return ctl->id == info.transfer_id; })) {
      return still_ending();
    }
    out.ctl = TransferCtl::make(std::move(info), node.inner().clock->now());
    out.ctl->set_decision(out.decision);
    out.ctl->set_conn(std::move(conn));
    block.list.push_back(out.ctl);
    // The transfer takes the offer's place over; its entries stay counted until it ends.
    if (own_place) PendingAccess::give_back_place(block, *pending);
  }
  refresh_activity(node);
  return out;
}

Result<void> respond_offer_with(const node::Node& node, std::string_view id, bool accept,
                                std::optional<std::string> destination,
                                std::optional<store::CollisionRule> collision_rule) {
  auto ctl = find_transfer(node, id);
  if (!ctl) return std::move(ctl).error();
  const TransferInfo info = (*ctl)->snapshot();
  if (accept && info.kind == records::TransferKind::files) {
    // Only checked here; the receive path resolves the folder again.
    std::optional<std::string> folder = destination;
    if (!folder) {
      if (auto stored = trust::receive_dir_of(node, info.device_id)) folder = stored->string();
    }
    if (!folder) {
      std::optional<std::filesystem::path> download_dir = node.settings().download_dir;
      if (!download_dir) download_dir = node.default_download_dir();
      if (download_dir) folder = download_dir->string();
    }
    if (!folder) {
      return MarnError::make(ErrorCode::invalid_request, "no destination folder: give one or set a download folder");
    }
    if (!folder->starts_with('/')) {
      return MarnError::make(ErrorCode::invalid_request, "the destination must be an absolute path");
    }
  }
  auto sender = (*ctl)->take_decision();
  if (!sender) return MarnError::make(ErrorCode::invalid_request, "this offer was already answered");
  // A receiving task that has gone leaves the answer unread, which is no failure.
  sender->set(OfferDecision{accept, std::move(destination), collision_rule});
  return {};
}

Result<bool> cancel_kept_transfer(const node::Node& node, const CtlPtr& ctl) {
  const TransferInfo info = ctl->snapshot();
  const bool ended = records::is_finished(info.state);
  if (ended && !info.resumable) {
    return MarnError::make(ErrorCode::invalid_request, "this transfer has already ended");
  }
  if (ended || is_paused_receive(info)) {
    const std::filesystem::path& data_dir = node.inner().data_dir;
    if (auto journal = incoming::load(data_dir, ctl->id); journal && !journal->header.guest) {
      incoming::discard(data_dir, *journal);
    }
    cancel_kept(node, *ctl, cancelled_here(), records::Side::local);
    return true;
  }
  return false;
}

void stop_for_cancel(const CtlPtr& ctl) {
  const TransferInfo info = ctl->snapshot();
  ctl->request_stop(StopReason::cancel);
  if (info.direction == Direction::receive)
    ctl->close_conn(peer::close_code_for(ErrorCode::cancelled, false), "cancelled");
}

void finish_transfer(const node::Node& node, const CtlPtr& ctl, quic::Connection conn, Result<void> result) {
  if (!result) result = final_error(*ctl, std::move(result).error());
  if (conn.valid()) {
    if (result) {
      conn.close(0, "");
    } else {
      conn.close(ctl->close_code_for(result.error().code), peer::close_reason(result.error().message));
    }
  }
  finish_transfer_state(node, ctl, std::move(result));
}

void finish_transfer_keep(const node::Node& node, const CtlPtr& ctl, Result<void> result) {
  if (!result && ctl->stop.raised() && ctl->stop_reason.load() == StopReason::cancel) result = cancelled_here();
  finish_transfer_state(node, ctl, std::move(result));
}

void finish_transfer_state(const node::Node& node, const CtlPtr& ctl, Result<void> result) {
  if (auto staging = ctl->take_staging()) remove_staging(*staging);
  (void)ctl->take_conn();
  if (auto sender = ctl->take_decision()) sender->close();
  const std::uint64_t now = async::unix_seconds(node.clock().wall_now());
  bool changed = false;
  const TransferInfo copy = ctl->with_info([&](TransferInfo& info) {
    if (!records::is_finished(info.state)) {
      apply_result(info, result, now);
      changed = true;
    }
    return info;
  });
  if (!changed) {
    history::history_record(node, copy);
    return;
  }
  announce(node, copy);
  if (records::is_finished(copy.state)) history::history_record(node, ctl->snapshot());
}

void incoming_cancelled_by_peer(const node::Node& node, std::string_view id, const DeviceId& device) {
  auto ctl = find_transfer(node, id);
  if (!ctl) return;
  const TransferInfo info = (*ctl)->snapshot();
  const bool kept = (records::is_finished(info.state) && info.resumable) || info.state == TransferState::paused;
  if (info.direction != Direction::receive || info.device_id != device || !kept) return;
  cancel_kept(node, **ctl, MarnError::make(ErrorCode::cancelled_by_peer, "cancelled on the other device"),
              records::Side::peer);
}

Result<void> drop_finished(const node::Node& node, std::string_view id) {
  auto ctl = find_transfer(node, id);
  if (!ctl) return std::move(ctl).error();
  if (!records::is_finished((*ctl)->snapshot().state)) {
    return MarnError::make(ErrorCode::invalid_request, "this transfer has not ended; cancel it first");
  }
  {
    TransferList& block = node.inner().transfers;
    std::lock_guard lock(block.mu);
    std::erase_if(block.list, [&](const CtlPtr& c) { return c->id == id; });
  }
  return {};
}

std::vector<std::string> drop_all_finished(const node::Node& node) {
  std::vector<std::string> removed;
  {
    TransferList& block = node.inner().transfers;
    std::lock_guard lock(block.mu);
    std::erase_if(block.list, [&](const CtlPtr& ctl) {
      if (!records::is_finished(ctl->snapshot().state)) return false;
      removed.push_back(ctl->id);
      return true;
    });
  }
  return removed;
}

void stop_all(const node::Node& node, StopReason reason) {
  TransferList& block = node.inner().transfers;
  std::lock_guard lock(block.mu);
  for (const CtlPtr& ctl : block.list) ctl->request_stop(reason);
}

std::vector<TransferInfo> moving_transfers(const node::Node& node) {
  TransferList& block = node.inner().transfers;
  std::lock_guard lock(block.mu);
  std::vector<TransferInfo> out;
  for (const CtlPtr& ctl : block.list) {
    if (!ctl->has_conn()) continue;
    TransferInfo info = ctl->snapshot();
    if (records::is_moving(info.state, true)) out.push_back(std::move(info));
  }
  return out;
}

std::optional<records::PathKind> open_path(const node::Node& node, const DeviceId& id) {
  TransferList& block = node.inner().transfers;
  std::lock_guard lock(block.mu);
  for (const CtlPtr& ctl : block.list) {
    auto match = ctl->with_info([&](const TransferInfo& info) -> std::optional<std::optional<records::PathKind>> {
      if (info.device_id != id || records::is_finished(info.state) || !ctl->conn_open()) return std::nullopt;
      return info.path;
    });
    if (match) return *match;
  }
  return std::nullopt;
}

std::vector<std::string> open_transfer_ids(const node::Node& node, const DeviceId& id) {
  std::vector<std::string> open;
  {
    TransferList& block = node.inner().transfers;
    std::lock_guard lock(block.mu);
    for (const CtlPtr& ctl : block.list) {
      const TransferInfo info = ctl->snapshot();
      if (info.device_id == id && !records::is_finished(info.state)) open.push_back(ctl->id);
    }
  }
  return open;
}

}  // namespace marn::transfer

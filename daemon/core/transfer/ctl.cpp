/*
 * Holds the run-time state of one transfer and hands its parts to the tasks that work on it.
 * Connection, offer answer and staging place are slots: a setter fills one, and its take call
 * empties it, so just one caller gets to finish with the content. Progress goes through the meter
 * into the record, and callers get copies of that record.
 */
#include "daemon/core/transfer/ctl.h"

#include "daemon/core/peer/stream_errors.h"

namespace marn::transfer {

std::shared_ptr<TransferCtl> TransferCtl::make(records::TransferInfo info, async::MonoTime now) {
  return std::make_shared<TransferCtl>(std::move(info), now);
}

// `id` is declared before `info_` and so is copied out before `info` is moved from; the other
// order would read a moved-from record.
TransferCtl::TransferCtl(records::TransferInfo info, async::MonoTime now)
    : id(info.transfer_id), info_(std::move(info)), meter_(now) {}

void TransferCtl::request_stop(StopReason reason) {
  // The reason goes first, so whoever wakes on the signal reads the right one.
  stop_reason.store(reason);
  stop.raise();
}

records::TransferInfo TransferCtl::snapshot() const { return info_; }

std::uint32_t TransferCtl::close_code_for(ErrorCode code) const {
  return peer::close_code_for(code, peer_withdraws.load());
}

void TransferCtl::set_conn(quic::Connection conn) {
  conn_ = std::move(conn);
}

std::optional<quic::Connection> TransferCtl::take_conn() {
  // Moving out of an optional leaves it engaged; the exchange empties it, so `has_conn` turns
  // false and a second taker gets none.
  return std::exchange(conn_, std::nullopt);
}

bool TransferCtl::has_conn() const {
  return conn_.has_value();
}

bool TransferCtl::conn_open() const {
  return conn_ && conn_->valid() && !conn_->close_info();
}

void TransferCtl::close_conn(std::uint64_t code, std::string_view reason) {
  if (conn_ && conn_->valid()) conn_->close(code, reason);
}

void TransferCtl::set_decision(async::OneShot<OfferDecision> sender) {
  decision_ = std::move(sender);
}

std::optional<async::OneShot<OfferDecision>> TransferCtl::take_decision() {
  return std::exchange(decision_, std::nullopt);
}

void TransferCtl::set_staging(std::filesystem::path folder, std::shared_ptr<const fsx::DirHandle> receiving) {
  staging_ = StagingPlace{std::move(folder), std::move(receiving)};
}

void TransferCtl::clear_staging() {
  staging_.reset();
}

std::optional<StagingPlace> TransferCtl::take_staging() {
  return std::exchange(staging_, std::nullopt);
}

void TransferCtl::set_partial(std::optional<std::filesystem::path> file) {
  partial_ = std::move(file);
}

std::optional<std::filesystem::path> TransferCtl::partial() const {
  return partial_;
}

void TransferCtl::set_collision(store::CollisionRule rule) {
  collision_ = rule;
}

store::CollisionRule TransferCtl::collision() const {
  return collision_;
}

void TransferCtl::set_hold(std::optional<Hold> hold) {
  hold_ = hold;
}

std::optional<Hold> TransferCtl::held(async::MonoTime now) {
  // A deadline equal to `now` has already come, so the hold is gone at that very moment.
  if (hold_ && hold_->until <= now) hold_.reset();
  return hold_;
}

void TransferCtl::reset_meter(std::uint64_t base_bytes, async::MonoTime now) {
  meter_.restart(now, base_bytes);
}

std::optional<records::TransferInfo> TransferCtl::add_progress(std::uint64_t n, async::MonoTime now) {
  // The meter works on the record itself; without a copy returned there is simply nothing to
  // publish yet.
  if (!meter_.add(info_, n, now)) return std::nullopt;
  return info_;
}

}  // namespace marn::transfer

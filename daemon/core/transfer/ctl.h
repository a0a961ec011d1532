#pragma once
// The control block of one transfer, shared by the node's transfer list and every task that
// works on the transfer: its record as the application sees it, plus the run-time controls
// the record does not show. Only the record has a lock; the rest is touched only on the
// node's event loop.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "daemon/async/clock.h"
#include "daemon/async/one_shot.h"
#include "daemon/async/watch.h"
#include "daemon/common/error.h"
#include "daemon/core/records/transfer.h"
#include "daemon/core/store/settings.h"
#include "daemon/platform/dir_handle.h"
#include "daemon/quic/connection.h"

namespace marn::transfer {

// Why `stop` was raised; written just before it is raised.
enum class StopReason : std::uint8_t { cancel = 0, pause = 1, shutdown = 2, resume = 3, superseded = 4 };

// The user's answer to an incoming offer.
struct OfferDecision {
  bool accept = false;
  std::optional<std::string> destination;  // a folder the user chose
  std::optional<store::CollisionRule> collision_rule;
  bool operator==(const OfferDecision&) const = default;
};

// Where an incoming transfer stages what it receives: the staging folder and, when known, the
// receiving folder as it was opened when the staging folder was made or taken up, which still
// reaches it after the receiving folder was moved or a link put in its place.
struct StagingPlace {
  std::filesystem::path folder;
  std::shared_ptr<const fsx::DirHandle> receiving;
};

// No further attempt is started before `until`.
struct Hold {
  async::MonoTime until;
  std::uint64_t until_unix = 0;  // the same moment, shown as "next_attempt_at"
  bool operator==(const Hold&) const = default;
};

class TransferCtl {
public:
  // Not in the list yet and nothing announced; `now` starts the rate meter.
  static std::shared_ptr<TransferCtl> make(records::TransferInfo info, async::MonoTime now);
  explicit TransferCtl(records::TransferInfo info, async::MonoTime now);

  const std::string id;  // the record's transfer id, the key of the list
  // Raised to ask whoever runs the transfer to stop; lowered again when a stopped attempt
  // goes back to waiting. Never closed.
  async::StopSignal stop{false};
  // Written and read on the node's event loop; atomic so that a test may read them from its
  // own thread while the loop runs.
  std::atomic<StopReason> stop_reason{StopReason::cancel};
  std::atomic<std::uint32_t> files_done{0};
  std::atomic<bool> claimed{false};          // a queue worker runs an attempt
  std::atomic<bool> peer_pauses{false};      // the receiver announced "pause"
  std::atomic<bool> offer_timed_out{false};  // the last offer went unanswered
  std::atomic<bool> peer_withdraws{false};   // the receiver announced "withdraw"
  std::atomic<bool> sender_failed{false};    // the sender's "error" ended it: nothing to tell back

  // Stores `reason`, then raises `stop`.
  void request_stop(StopReason reason);

  // A copy of the record.
  records::TransferInfo snapshot() const;
  // Runs `change` on the record; `change` must not wait, so nothing sees it half made.
  template <class F>
  decltype(auto) with_info(F&& change) {
    return std::forward<F>(change)(info_);
  }

  // The code a transfer's connection is closed with for a failure with `code`.
  std::uint32_t close_code_for(ErrorCode code) const;

  // The connection that carries the transfer.
  void set_conn(quic::Connection conn);
  std::optional<quic::Connection> take_conn();
  bool has_conn() const;
  // Holds a connection that has not closed yet.
  bool conn_open() const;
  // Closes the connection, when there is one; it stays set.
  void close_conn(std::uint64_t code, std::string_view reason);

  // The sending end of an incoming offer's answer.
  void set_decision(async::OneShot<OfferDecision> sender);
  std::optional<async::OneShot<OfferDecision>> take_decision();

  void set_staging(std::filesystem::path folder, std::shared_ptr<const fsx::DirHandle> receiving = nullptr);
  void clear_staging();
  std::optional<StagingPlace> take_staging();

  void set_partial(std::optional<std::filesystem::path> file);
  std::optional<std::filesystem::path> partial() const;

  void set_collision(store::CollisionRule rule);
  store::CollisionRule collision() const;

  void set_hold(std::optional<Hold> hold);
  // A hold whose deadline has come is cleared; what remains.
  std::optional<Hold> held(async::MonoTime now);

  // A new attempt: the rate starts over from `base_bytes`.
  void reset_meter(std::uint64_t base_bytes, async::MonoTime now);
  // Adds `n` to "bytes_done"; a copy of the record when a publication is due.
  std::optional<records::TransferInfo> add_progress(std::uint64_t n, async::MonoTime now);

private:
  // Touched only on the node's event loop: a queued job's save takes its copies there.
  records::TransferInfo info_;
  std::optional<quic::Connection> conn_;
  std::optional<async::OneShot<OfferDecision>> decision_;
  std::optional<StagingPlace> staging_;
  records::RateMeter meter_;
  std::optional<std::filesystem::path> partial_;
  store::CollisionRule collision_ = store::CollisionRule::rename;
  std::optional<Hold> hold_;
};

using CtlPtr = std::shared_ptr<TransferCtl>;

}  // namespace marn::transfer

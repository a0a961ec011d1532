#pragma once
// The summary of everything that runs ("get_activity", "activity_changed") and what quitting
// now would interrupt ("prepare_quit").
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "daemon/base/json_codec.h"
#include "daemon/core/records/transfer.h"

namespace marn::records {

enum class ActivityState : std::uint8_t { idle, transferring, waiting_for_device, needs_attention };
inline constexpr std::array<std::string_view, 4> kActivityStateNames = {"idle", "transferring", "waiting_for_device",
                                                                        "needs_attention"};
std::string_view name_of(ActivityState v);

struct Activity {
  ActivityState state = ActivityState::idle;
  std::uint32_t sending = 0;
  std::uint32_t receiving = 0;
  std::uint32_t offers_waiting = 0;
  std::uint32_t pairings_waiting = 0;
  std::uint32_t queued = 0;
  std::uint32_t needs_attention = 0;
  std::uint32_t active_sending = 0;
  std::uint32_t active_receiving = 0;
  bool keep_awake = false;
  std::uint32_t guest_sessions = 0;

  bool operator==(const Activity&) const = default;
};

// What the count needs of one transfer, read in place.
struct TransferGlance {
  Direction direction = Direction::send;
  TransferState state = TransferState::waiting_for_device;
  bool live = false;  // holds a live connection to its device
};

// Moving data over a live connection: what keeps the computer awake and what quitting cuts.
bool is_moving(TransferState state, bool live);

// One pass over the transfer list; state and keep_awake are derived from the counts last.
Activity count_activity(std::span<const TransferGlance> transfers, std::uint32_t pairings_waiting,
                        std::uint32_t guest_sessions);

struct QuitReport {
  bool would_interrupt = false;
  std::vector<TransferInfo> active_transfers;  // moving over a live connection, list order
  std::uint32_t queued = 0;
  std::uint32_t offers_waiting = 0;
  std::uint32_t guest_sessions = 0;
  bool queue_persisted = true;

  bool operator==(const QuitReport&) const = default;
};

// The counts come from an Activity computed in the same request, after the jobs were written.
QuitReport make_quit_report(const Activity& activity, std::vector<TransferInfo> active_transfers, bool queue_persisted);

}  // namespace marn::records

namespace marn::json {

// Written only, in the form the application reads; never fails (every text is made valid).
template <>
struct Codec<records::Activity> {
  static Outcome write(const records::Activity& v, const WriteContext& ctx, Value& out);
};
template <>
struct Codec<records::QuitReport> {
  static Outcome write(const records::QuitReport& v, const WriteContext& ctx, Value& out);
};

}  // namespace marn::json

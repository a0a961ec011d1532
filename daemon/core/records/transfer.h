#pragma once
// The record of one transfer as the application sees it, and the small value enumerations
// it shares with the stored queue, the history and the offer message. The JSON codecs live
// in transfer_json.h so that this header stays free of the JSON library.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/common/addr_port.h"
#include "daemon/common/error.h"
#include "daemon/common/ids.h"

namespace marn::records {

// The order is part of the stored files' contract; the names below follow it.
enum class TransferState : std::uint8_t {
  waiting_for_device,
  checking_availability,
  connecting,
  awaiting_acceptance,
  transferring,
  paused,
  resuming,
  verifying_integrity,
  completed,
  direct_unavailable,
  needs_attention,
  cancelled,
  failed,
};

enum class Direction : std::uint8_t { send, receive };

// A text transfer carries one text instead of files.
enum class TransferKind : std::uint8_t { files, text };

// Always optional: an ordinary send has no origin.
enum class Origin : std::uint8_t { clipboard };

// Which side ended a transfer: this daemon (its user) or the other device.
enum class Side : std::uint8_t { local, peer };

// The network path of a connection. hole_punched is set only by the connecting code.
enum class PathKind : std::uint8_t { lan, ipv6_direct, ipv4_direct, hole_punched };

// Why an incoming offer waits for the user; the receive policy picks one.
enum class AskReason : std::uint8_t { policy, device_policy, guest, no_folder, over_size_limit, over_budget };

// Names in enumerator order; readers accept exactly these (case counts).
inline constexpr std::array<std::string_view, 13> kTransferStateNames = {
    "waiting_for_device",
    "checking_availability",
    "connecting",
    "awaiting_acceptance",
    "transferring",
    "paused",
    "resuming",
    "verifying_integrity",
    "completed",
    "direct_unavailable",
    "needs_attention",
    "cancelled",
    "failed",
};
inline constexpr std::array<std::string_view, 2> kDirectionNames = {"send", "receive"};
inline constexpr std::array<std::string_view, 2> kTransferKindNames = {"files", "text"};
inline constexpr std::array<std::string_view, 1> kOriginNames = {"clipboard"};
inline constexpr std::array<std::string_view, 2> kSideNames = {"local", "peer"};
inline constexpr std::array<std::string_view, 4> kPathKindNames = {"lan", "ipv6_direct", "ipv4_direct", "hole_punched"};
inline constexpr std::array<std::string_view, 6> kAskReasonNames = {
    "policy", "device_policy", "guest", "no_folder", "over_size_limit", "over_budget",
};

std::string_view name_of(TransferState v);
std::string_view name_of(Direction v);
std::string_view name_of(TransferKind v);
std::string_view name_of(Origin v);
std::string_view name_of(Side v);
std::string_view name_of(PathKind v);
std::string_view name_of(AskReason v);

// Exact names only, for plain-text parameters ("direction" of a history query). JSON values
// go through the codecs, which also take the {"name": null} form.
std::optional<TransferState> parse_transfer_state(std::string_view text);
std::optional<Direction> parse_direction(std::string_view text);
std::optional<TransferKind> parse_transfer_kind(std::string_view text);
std::optional<Origin> parse_origin(std::string_view text);
std::optional<Side> parse_side(std::string_view text);
std::optional<PathKind> parse_path_kind(std::string_view text);
std::optional<AskReason> parse_ask_reason(std::string_view text);

// completed, direct_unavailable, cancelled and failed: counted nowhere, cleared by the user.
bool is_finished(TransferState state);

// The path kind of a live connection's remote address; never hole_punched.
PathKind path_kind_of(const AddrPort& remote);

struct TransferInfo {
  std::string transfer_id;  // 32 lower-case hex characters
  Direction direction = Direction::send;
  DeviceId device_id;
  std::string device_name;
  TransferState state = TransferState::waiting_for_device;
  std::uint32_t entry_count = 0;
  std::uint32_t file_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t speed_bps = 0;
  std::optional<std::uint64_t> eta_secs;
  std::optional<std::string> current_path;
  std::optional<std::filesystem::path> destination;
  std::vector<std::string> saved_as;
  std::optional<PathKind> path;
  std::uint32_t skipped = 0;
  std::optional<MarnError> error;
  std::uint64_t started_at = 0;
  std::optional<std::string> job_id;
  std::uint32_t attempts = 0;
  std::optional<std::uint64_t> next_attempt_at;
  bool resumable = false;
  std::uint64_t resumed_bytes = 0;
  std::uint32_t skipped_existing = 0;
  std::uint32_t replaced = 0;
  std::optional<std::uint64_t> answer_by;
  std::vector<std::string> items;  // at most kMaxItemNames
  std::uint32_t item_count = 0;
  TransferKind kind = TransferKind::files;
  std::optional<Origin> origin;
  bool guest = false;
  std::optional<std::string> guest_session_id;
  std::optional<AskReason> ask_reason;
  bool open_folder = false;
  bool verified = false;
  std::optional<std::uint64_t> finished_at;
  std::optional<Side> by;

  bool operator==(const TransferInfo&) const = default;
};

inline constexpr std::size_t kMaxItemNames = 20;

struct ItemNames {
  std::vector<std::string> names;  // the first kMaxItemNames, in path order
  std::uint32_t count = 0;         // every name found, before the cut
};

// Display names of a transfer's items: the final name of each path; paths without one
// (the root, a trailing "..") and names that are not UTF-8 are skipped.
ItemNames item_names(const std::vector<std::filesystem::path>& paths);

// The rate meter behind speed_bps and eta_secs, on the monotonic clock. The caller holds
// the transfer's lock and passes the time; a true result means "publish the record now".
class RateMeter {
public:
  using Clock = std::chrono::steady_clock;

  explicit RateMeter(Clock::time_point now, std::uint64_t base_bytes = 0) : last_at_(now), last_bytes_(base_bytes) {}

  // A new send attempt: the rate starts over from `base_bytes`.
  void restart(Clock::time_point now, std::uint64_t base_bytes);
  // Adds `moved_now` bytes to info.bytes_done; when a publication is due, updates speed_bps and
  // eta_secs and returns true.
  bool add(TransferInfo& info, std::uint64_t moved_now, Clock::time_point now);
  double smoothed() const { return smoothed_; }

private:
  Clock::time_point last_at_;
  std::uint64_t last_bytes_ = 0;
  double smoothed_ = 0;
};

}  // namespace marn::records

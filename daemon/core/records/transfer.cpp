/*
 * Converts the transfer enums to and from their names, sorts states and addresses into kinds,
 * collects item names and measures transfer speed. Both name directions use the same arrays,
 * indexed by enumerator value. RateMeter keeps the time and byte count of its last publication,
 * and add fills the speed and remaining time of the caller's record from the difference.
 */
#include "daemon/core/records/transfer.h"

#include <algorithm>
#include <cmath>

#include "daemon/base/path_components.h"
#include "daemon/base/utf8.h"

namespace marn::records {
namespace {

template <typename E, std::size_t N>
std::optional<E> find_name(const std::array<std::string_view, N>& names, std::string_view text) {
  // The index found becomes the enumerator, so a name out of order would be read as another value.
  // Unknown text gives nothing.
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

// These checks hold the arrays to their enums only while the enumerator named is the last one; a
// new last enumerator must be named here instead.
static_assert(static_cast<std::size_t>(TransferState::failed) + 1 == kTransferStateNames.size());
static_assert(static_cast<std::size_t>(PathKind::hole_punched) + 1 == kPathKindNames.size());
static_assert(static_cast<std::size_t>(AskReason::over_budget) + 1 == kAskReasonNames.size());

// Saturating conversion: a rate or a remaining time never wraps.
std::uint64_t to_u64(double v) {
  // Written as a negation so that NaN gives 0 too, along with zero and negative values.
  if (!(v > 0)) return 0;
  // As a double this literal rounds to 2^64, so every value that gets past it fits the cast.
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

std::string_view name_of(TransferState v) { return kTransferStateNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(Direction v) { return kDirectionNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(TransferKind v) { return kTransferKindNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(Origin v) { return kOriginNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(Side v) { return kSideNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(PathKind v) { return kPathKindNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(AskReason v) { return kAskReasonNames[static_cast<std::size_t>(v)]; }

std::optional<TransferState> parse_transfer_state(std::string_view text) {
  return find_name<TransferState>(kTransferStateNames, text);
}
std::optional<Direction> parse_direction(std::string_view text) { return find_name<Direction>(kDirectionNames, text); }
std::optional<TransferKind> parse_transfer_kind(std::string_view text) {
  return find_name<TransferKind>(kTransferKindNames, text);
}
std::optional<Origin> parse_origin(std::string_view text) { return find_name<Origin>(kOriginNames, text); }
std::optional<Side> parse_side(std::string_view text) { return find_name<Side>(kSideNames, text); }
std::optional<PathKind> parse_path_kind(std::string_view text) { return find_name<PathKind>(kPathKindNames, text); }
std::optional<AskReason> parse_ask_reason(std::string_view text) { return find_name<AskReason>(kAskReasonNames, text); }

bool is_finished(TransferState state) {
  switch (state) {
    case TransferState::completed:
    case TransferState::direct_unavailable:
    case TransferState::cancelled:
    case TransferState::failed: return true;
    // needs_attention counts as unfinished, and so does a new state until it is listed above.
    default: return false;
  }
}

PathKind path_kind_of(const AddrPort& remote) {
  // Tested first, so a local IPv4 address is lan and not ipv4_direct.
  if (remote.is_local_network()) return PathKind::lan;
  return remote.is_ipv4() ? PathKind::ipv4_direct : PathKind::ipv6_direct;
}

ItemNames item_names(const std::vector<std::filesystem::path>& paths) {
  ItemNames out;
  for (const auto& path : paths) {
    const auto name = pathc::file_name(path);
    if (!name || !utf8::is_valid(*name)) continue;
    // Counted before the cut: 25 usable names give a count of 25 and 20 names.
    ++out.count;
    if (out.names.size() < kMaxItemNames) out.names.emplace_back(*name);
  }
  return out;
}

void RateMeter::restart(Clock::time_point now, std::uint64_t base_bytes) {
  last_at_ = now;
  last_bytes_ = base_bytes;
  // Zero marks "no sample yet", so the next published rate is taken unsmoothed.
  smoothed_ = 0;
}

bool RateMeter::add(TransferInfo& info, std::uint64_t moved_now, Clock::time_point now) {
  info.bytes_done += moved_now;
  const std::chrono::duration<double> elapsed = now - last_at_;
  // Bytes of a skipped call are already in bytes_done and count in the next sample. Reaching the
  // total publishes at once, however short the interval.
  if (elapsed.count() < 0.1 && info.bytes_done < info.total_bytes) return false;

  // The floor of a millisecond avoids dividing by zero when no time has passed.
  const double secs = std::max(elapsed.count(), 0.001);
  const std::uint64_t moved = info.bytes_done > last_bytes_ ? info.bytes_done - last_bytes_ : 0;
  const double rate = static_cast<double>(moved) / secs;
  // A smoothed rate of 1000 followed by a sample of 2000 gives 700 + 600 = 1300.
  smoothed_ = smoothed_ == 0 ? rate : 0.7 * smoothed_ + 0.3 * rate;

  info.speed_bps = to_u64(smoothed_);
  if (smoothed_ > 1) {
    const std::uint64_t left = info.total_bytes > info.bytes_done ? info.total_bytes - info.bytes_done : 0;
    // Rounded up: 2500 bytes left at 1000 a second show 3 seconds. At a rate of 1 or less the
    // estimate is cleared instead.
    info.eta_secs = to_u64(std::ceil(static_cast<double>(left) / smoothed_));
  } else {
    info.eta_secs.reset();
  }
  last_at_ = now;
  last_bytes_ = info.bytes_done;
  return true;
}

}  // namespace marn::records

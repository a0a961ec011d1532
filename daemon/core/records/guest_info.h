#pragma once
// A guest session as the application sees it, and why one ended.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/json_codec.h"
#include "daemon/common/ids.h"
#include "daemon/core/records/transfer.h"

namespace marn::records {

enum class GuestRole : std::uint8_t { host, guest };
inline constexpr std::array<std::string_view, 2> kGuestRoleNames = {"host", "guest"};

enum class GuestState : std::uint8_t { connecting, ready, transferring, interrupted };
inline constexpr std::array<std::string_view, 4> kGuestStateNames = {"connecting", "ready", "transferring",
                                                                     "interrupted"};

enum class EndReason : std::uint8_t {
  completed,
  ended_here,
  ended_by_peer,
  idle,
  expired,
  resume_window_over,
  no_direct_path,
  shutdown,
  failed,
};
inline constexpr std::array<std::string_view, 9> kEndReasonNames = {
    "completed",          "ended_here",     "ended_by_peer", "idle",   "expired",
    "resume_window_over", "no_direct_path", "shutdown",      "failed",
};

std::string_view name_of(GuestRole v);
std::string_view name_of(GuestState v);
std::string_view name_of(EndReason v);

// Never the session key, the addresses, the link or the counters.
struct GuestInfo {
  std::string session_id;
  GuestRole role = GuestRole::host;
  DeviceId device_id;
  std::string fingerprint;
  std::string name;
  std::string os;
  GuestState state = GuestState::connecting;
  std::optional<PathKind> path;
  std::uint64_t created_at = 0;
  std::uint64_t expires_at = 0;
  std::optional<std::uint64_t> resume_until;
  std::vector<std::string> transfers;  // transfer ids, in the order they were added
  bool restored = false;

  bool operator==(const GuestInfo&) const = default;
};

}  // namespace marn::records

namespace marn::json {

// Written only, in the form the application reads; never fails (every text is made valid).
template <>
struct Codec<records::GuestInfo> {
  static Outcome write(const records::GuestInfo& v, const WriteContext& ctx, Value& out);
};

}  // namespace marn::json

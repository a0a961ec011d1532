#pragma once
// How a paired device can be reached and what the last dial to it did, as connection tests,
// diagnostics and the "device_checked" event show it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/json_codec.h"
#include "daemon/common/addr_port.h"
#include "daemon/common/error.h"
#include "daemon/common/ids.h"
#include "daemon/core/records/transfer.h"

namespace marn::records {

enum class Reachability : std::uint8_t { local_direct, internet_direct, not_reachable, unknown };
inline constexpr std::array<std::string_view, 4> kReachabilityNames = {"local_direct", "internet_direct",
                                                                       "not_reachable", "unknown"};

enum class AttemptPurpose : std::uint8_t { transfer, check, connect };
inline constexpr std::array<std::string_view, 3> kAttemptPurposeNames = {"transfer", "check", "connect"};

// Every address starts as not_tried; those after the one that answered stay so.
enum class AttemptResult : std::uint8_t { connected, no_answer, identity_mismatch, failed, not_tried };
inline constexpr std::array<std::string_view, 5> kAttemptResultNames = {"connected", "no_answer", "identity_mismatch",
                                                                        "failed", "not_tried"};

std::string_view name_of(Reachability v);
std::string_view name_of(AttemptPurpose v);
std::string_view name_of(AttemptResult v);

struct AddressAttempt {
  AddrPort address;
  PathKind kind = PathKind::lan;
  AttemptResult result = AttemptResult::not_tried;
  // The identity key presented instead of the expected one; written as its fingerprint.
  std::optional<DeviceId> seen;
  std::optional<std::string> message;  // failed only

  bool operator==(const AddressAttempt&) const = default;
};

struct LastAttempt {
  std::uint64_t at = 0;  // when the dialing ended
  AttemptPurpose purpose = AttemptPurpose::transfer;
  std::optional<PathKind> path;
  std::optional<MarnError> error;
  std::vector<AddressAttempt> addresses;  // dialing order

  bool operator==(const LastAttempt&) const = default;
};

}  // namespace marn::records

namespace marn::json {

// Written only, in the form the application reads; never fails (every text is made valid).
template <>
struct Codec<records::AddressAttempt> {
  static Outcome write(const records::AddressAttempt& v, const WriteContext& ctx, Value& out);
};
template <>
struct Codec<records::LastAttempt> {
  static Outcome write(const records::LastAttempt& v, const WriteContext& ctx, Value& out);
};

}  // namespace marn::json

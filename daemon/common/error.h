#pragma once
// The daemon's one error value. Every fallible operation returns its result or a MarnError.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "daemon/base/system_error.h"

namespace marn {

// The order is part of the wire contract: peers and stored files use the names, and
// reader errors list them in this order.
enum class ErrorCode {
  invalid_request,
  not_found,
  unreachable,
  identity_mismatch,
  not_trusted,
  pairing_closed,
  pairing_rejected,
  rate_limited,
  declined,
  cancelled,
  cancelled_by_peer,
  integrity,
  unsafe_path,
  protocol,
  version_unsupported,
  io,
  source_changed,
  connection_lost,
  timeout,
  busy,
  key_store_unavailable,
  key_missing,
  pairing_service_off,
  pairing_service_unavailable,
  invalid_code,
  code_unavailable,
  code_expired,
  wrong_code,
  peer_not_there,
  internal,
  source_missing,
  expired,
  no_space,
  already_running,
  no_pair_secret,
  paused_by_peer,
  unsupported_by_peer,
  too_large,
  withdrawn_by_peer,
  wrong_purpose,
};

inline constexpr std::size_t kErrorCodeCount = 40;

// JSON names in table order.
extern const std::array<std::string_view, kErrorCodeCount> kErrorCodeNames;

std::string_view error_code_name(ErrorCode code);
// Exact match only: case counts and numbers are never codes.
std::optional<ErrorCode> parse_error_code(std::string_view name);

struct MarnError {
  ErrorCode code = ErrorCode::internal;
  std::string message;
  std::optional<std::string> path;

  static MarnError make(ErrorCode code, std::string message);
  static MarnError protocol(std::string message);
  static MarnError invalid_request(std::string message);
  static MarnError unreachable(std::string message);
  // "<context>: <system text> (os error N)" for an OS error number; for errors raised
  // inside the process (a non-system category) the category's own text.
  static MarnError io(std::string_view context, std::error_code error);
  static MarnError io_errno(std::string_view context, int errno_value);

  // Raising again under another code keeps the path of the error it replaces.
  MarnError with_code(ErrorCode new_code, std::string new_message) const;

  bool operator==(const MarnError&) const = default;
};

}  // namespace marn

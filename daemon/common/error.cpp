/*
 * Maps error codes to their text names and back, and builds the error values that carry them. The
 * name table is indexed by the code's numeric value, and the named constructors all end in make(),
 * which leaves the path unset.
 */
#include "daemon/common/error.h"

namespace marn {

// The order must follow the values of ErrorCode, since both lookups convert between position and
// code.
const std::array<std::string_view, kErrorCodeCount> kErrorCodeNames = {
    "invalid_request",
    "not_found",
    "unreachable",
    "identity_mismatch",
    "not_trusted",
    "pairing_closed",
    "pairing_rejected",
    "rate_limited",
    "declined",
    "cancelled",
    "cancelled_by_peer",
    "integrity",
    "unsafe_path",
    "protocol",
    "version_unsupported",
    "io",
    "source_changed",
    "connection_lost",
    "timeout",
    "busy",
    "key_store_unavailable",
    "key_missing",
    "pairing_service_off",
    "pairing_service_unavailable",
    "invalid_code",
    "code_unavailable",
    "code_expired",
    "wrong_code",
    "peer_not_there",
    "internal",
    "source_missing",
    "expired",
    "no_space",
    "already_running",
    "no_pair_secret",
    "paused_by_peer",
    "unsupported_by_peer",
    "too_large",
    "withdrawn_by_peer",
    "wrong_purpose",
};

// Ties the table's size to the last code's value; it does not compare the order of the names.
static_assert(static_cast<std::size_t>(ErrorCode::wrong_purpose) + 1 == kErrorCodeCount);

// The index is not checked, so `code` must be one of the enumerators.
std::string_view error_code_name(ErrorCode code) { return kErrorCodeNames[static_cast<std::size_t>(code)]; }

// Matches the exact, case-sensitive name; an unknown one gives nullopt.
std::optional<ErrorCode> parse_error_code(std::string_view name) {
  for (std::size_t i = 0; i < kErrorCodeNames.size(); ++i)
    if (kErrorCodeNames[i] == name) return static_cast<ErrorCode>(i);
  return std::nullopt;
}

MarnError MarnError::make(ErrorCode code, std::string message) {
  return MarnError{code, std::move(message), std::nullopt};
}

MarnError MarnError::protocol(std::string message) { return make(ErrorCode::protocol, std::move(message)); }

MarnError MarnError::invalid_request(std::string message) {
  return make(ErrorCode::invalid_request, std::move(message));
}

MarnError MarnError::unreachable(std::string message) { return make(ErrorCode::unreachable, std::move(message)); }

// With context "open" and error number 2 on Linux the message reads "open: No such file or
// directory (os error 2)".
MarnError MarnError::io(std::string_view context, std::error_code error) {
  std::string message(context);
  message += ": ";
  message += system_error_text(error);
  return make(ErrorCode::io, std::move(message));
}

// The system category is what makes system_error_text() add the number.
MarnError MarnError::io_errno(std::string_view context, int errno_value) {
  return io(context, std::error_code(errno_value, std::system_category()));
}

// Builds the value directly because make() would drop the path, which is carried over here.
MarnError MarnError::with_code(ErrorCode new_code, std::string new_message) const {
  return MarnError{new_code, std::move(new_message), path};
}

}  // namespace marn

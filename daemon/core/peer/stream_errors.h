#pragma once
// Failures of the QUIC layer as the daemon's error value, and the application close codes
// that tell a peer why a stream or connection was given up.
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/common/error.h"
#include "daemon/quic/types.h"

namespace marn::peer {

// The reading side of the close codes: 1 to 17 name an ErrorCode, 0 and 18 or more read as
// `protocol`. Only the low 32 bits of the code count.
ErrorCode error_for_close_code(std::uint64_t code);

// The writing side: the code with which a transfer's stream or connection is abandoned for
// `code`. `withdraw_capability` tells whether the peer announced "withdraw" for the transfer.
std::uint32_t close_code_for(ErrorCode code, bool withdraw_capability);

// Application codes with a fixed use outside transfers.
inline constexpr std::uint32_t kCloseShuttingDown = 15;
inline constexpr std::string_view kShuttingDownReason = "shutting down";

// A connection's close reason for a failure: at most 120 bytes of its message, cut before a
// character that would not fit whole.
std::string close_reason(std::string_view message);

// A failed read on a receiving half.
MarnError read_error(quic::StreamError error);
// A failed write on a sending half.
MarnError write_error(quic::StreamError error);
// Why a connection ended or never came about.
MarnError connection_error(quic::CloseInfo error);

}  // namespace marn::peer

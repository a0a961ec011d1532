#pragma once
// Resuming and expiring guest sessions: the guest's sessions rebuilt from its incoming
// journals at start-up, a resumption the user asks for, and the sweeper that ends sessions
// that expired, ran out of their resume window or sat idle (GuestLink, guest_link.h).
#include <chrono>
#include <optional>
#include <string>

#include "daemon/core/guest/session.h"

namespace marn::guest_link {

inline constexpr std::chrono::seconds kIdleLimit{600};

// Why the sweeper ends the session at `now` (Unix seconds) and `mono`, first match: expired,
// past its resume window, idle on a live link; none while it may stay.
std::optional<records::EndReason> sweep_reason(const guest::Session& s, std::uint64_t now, async::MonoTime mono);

}  // namespace marn::guest_link

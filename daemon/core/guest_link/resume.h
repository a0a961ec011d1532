#pragma once
// Resuming and expiring guest sessions: the guest's sessions rebuilt from its incoming
// journals at start-up, a resumption the user asks for, and the sweeper that ends sessions
// that expired, ran out of their resume window or sat idle.
#include <chrono>
#include <optional>
#include <string>

#include "daemon/core/guest/session.h"
#include "daemon/core/node/node.h"

namespace marn::guest_link {

// Once at start-up, before the send queue starts. Emits nothing: "list_guests" shows them.
void guest_restore(const node::Node& node);

// not_found "no such guest session", invalid_request when it is not interrupted. The dialling
// side starts a link attempt and does not wait for it; the other side waits to be dialled.
Result<void> resume_guest_session(const node::Node& node, const std::string& session_id);

inline constexpr std::chrono::seconds kIdleLimit{600};

// Why the sweeper ends the session at `now` (Unix seconds) and `mono`, first match: expired,
// past its resume window, idle on a live link; none while it may stay.
std::optional<records::EndReason> sweep_reason(const guest::Session& s, std::uint64_t now, async::MonoTime mono);

// Starts the sweeper unless it runs; it runs while the table holds a session.
void start_sweeper(const node::Node& node);

}  // namespace marn::guest_link

#pragma once
// Publishing a guest session's changes, and ending it: every way a session ends runs through
// guest_end, which removes it, settles its transfers, closes its link, throws away what the
// guest received of it and reports the end.
#include <cstdint>
#include <optional>
#include <string>

#include "daemon/core/guest/session.h"
#include "daemon/core/node/node.h"

namespace marn::guest_link {

// "guest_updated" when the session exists; wakes the table's waiters and refreshes the
// activity summary in every case.
void guest_emit(const node::Node& node, const std::string& session_id);
// `running` moved by `delta` (never below 0) and activity recorded, then published.
void guest_running(const node::Node& node, const std::string& session_id, std::int32_t delta);

// Nothing when the session is gone already. `tell_peer`: the other device gets "guest_end"
// before the link closes.
void guest_end(const node::Node& node, const std::string& session_id, records::EndReason reason,
               std::optional<MarnError> error, bool tell_peer);
// not_found "no such guest session".
Result<void> end_guest_session(const node::Node& node, const std::string& session_id);
// At shut-down: host sessions end and tell the guest; guest sessions are dropped quietly, so
// that their journals rebuild them at the next start.
void guest_shutdown(const node::Node& node);

MarnError no_such_session();

}  // namespace marn::guest_link

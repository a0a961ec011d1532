#pragma once
// The guest link: the one QUIC connection that carries a guest session. The dialling side
// dials and proves the link, the other side punches towards it, waits and checks; an attached
// link is watched, its streams served, its loss noticed and, on the dialling side, dialled
// again while the session may still resume (GuestLink, guest_link.h).
#include <chrono>

namespace marn::guest_link {

// What every caller gives one attempt to make a link.
inline constexpr std::chrono::seconds kConnectLimit{12};

}  // namespace marn::guest_link

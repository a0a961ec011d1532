#pragma once
// Publishing a guest session's changes, and ending it: every way a session ends runs through
// GuestLink::end (guest_link.h), which removes it, settles its transfers, closes its link,
// throws away what the guest received of it and reports the end.
#include "daemon/common/error.h"

namespace marn::guest_link {

MarnError no_such_session();

}  // namespace marn::guest_link

#pragma once
// Dialing all of a device's addresses at once, each with its own limit; the first handshake
// that completes wins. What a hole punch needs: the address that will answer is not known.
// The dial itself is the reach's (Reach::dial_all).
#include "daemon/common/error.h"

namespace marn::reach {

// "unreachable" / "direct connection unavailable: no address of the device answered".
MarnError no_address_answered();

}  // namespace marn::reach

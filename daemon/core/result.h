#pragma once
// A value or a MarnError; the daemon's return type for fallible work.
#include "daemon/base/expected.h"
#include "daemon/core/error.h"

namespace marn {

template <typename T>
using Result = Expected<T, MarnError>;

// Success or a MarnError.
using Status = Result<void>;

}  // namespace marn

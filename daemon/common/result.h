#pragma once
// A value or a MarnError; the daemon's return type for fallible work (Result<void> when
// there is no value).
#include "daemon/base/expected.h"
#include "daemon/common/error.h"

namespace marn {

template <typename T>
using Result = Expected<T, MarnError>;

}  // namespace marn

#pragma once
// How the application writes a number: the one rule shared by values and records.
#include "app/kit/protocol/json_value.h"

namespace marn::kit::protocol {

// Whether a double truncates to a signed 64-bit integer without overflow: from -2^63
// inclusive to 2^63 exclusive; NaN and the infinities do not.
constexpr bool truncatesToInt64(double value) {
  return value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

// A whole number below 9e15 in magnitude as an integer, any other finite number in
// floating-point form; a number that is not finite is a fault (never a silent null).
Fault writableNumber(double value, json::Value& out);

}  // namespace marn::kit::protocol

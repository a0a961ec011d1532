#pragma once
// How the application writes a number: the one rule shared by values and records.
#include "daemon/base/json_read.h"
#include "daemon/base/json_write.h"

namespace marn::kit {

// A whole number below 9e15 in magnitude as an integer, any other finite number in
// floating-point form; a number that is not finite is a fault (never a silent null).
json::Fault writableNumber(double value, json::Value& out);

}  // namespace marn::kit

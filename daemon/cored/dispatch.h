#pragma once
// The table of control methods: each reads its parameters, calls one node operation and
// builds its result. Never waits.
#include <string_view>

#include "daemon/base/json_read.h"
#include "daemon/base/json_write.h"
#include "daemon/core/node/node.h"

namespace marn::control {

Result<json::Value> dispatch(const node::Node& node, std::string_view method, const json::Element& params);

}  // namespace marn::control

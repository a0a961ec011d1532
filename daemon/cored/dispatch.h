#pragma once
// The table of control methods: each reads its parameters, calls one node operation and
// builds its result. A method that writes to disk awaits the blocking pool for the write; the
// others never wait.
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/base/json_read.h"
#include "daemon/base/json_write.h"
#include "daemon/core/node/node.h"

namespace marn::control {

boost::asio::awaitable<Result<json::Value>> dispatch(const node::Node& node, std::string_view method, const json::Element& params);

}  // namespace marn::control

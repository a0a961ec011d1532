#pragma once
// The lines the daemon writes: responses, the start line, the failure line, the key-store
// wait, and the device records of the control protocol.
#include <string_view>

#include "daemon/base/json_write.h"
#include "daemon/common/error.h"
#include "daemon/core/node/node.h"
#include "daemon/core/records/status.h"

namespace marn::control {

json::Value ok_response(json::Value id, json::Value result);
json::Value error_response(json::Value id, std::string_view code, std::string_view message);
// The error's path is never written.
json::Value failed_response(json::Value id, const MarnError& error);

json::Value ready_line(bool identity_created, bool identity_reset, const records::Status& status);
json::Value fatal_line(const MarnError& error);
json::Value key_store_waiting_line(std::string_view key_store);

// The paired devices as the application sees them, from a copy of the list taken now.
json::Value devices_json(const node::Node& node);

}  // namespace marn::control

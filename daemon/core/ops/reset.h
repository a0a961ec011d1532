#pragma once
// An identity reset empties what belonged to the old identity, across the concerns that kept it.
#include <filesystem>

#include "daemon/common/result.h"

namespace marn::ops {

// The incoming journals discarded with what they staged (whatever fails there stays behind),
// then identity::reset_data.
Result<void> reset_node_data(const std::filesystem::path& data_dir, bool keep_devices);

}  // namespace marn::ops

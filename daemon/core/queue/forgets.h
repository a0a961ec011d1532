#pragma once
// Cancelled-transfer notices: per receiving device, the cancelled transfers it has not been
// told about, kept in "cancelled-transfers.json" so they survive restarts, and told with a
// "forget" at the next chance (`Queue`, queue.h). Here: reading the file.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "daemon/common/ids.h"

namespace marn::queue {

// The notices file of the data folder; missing, unreadable or malformed reads as none,
// keys that are no device ids are dropped.
std::map<DeviceId, std::vector<std::string>> load_forgets(const std::filesystem::path& file);

}  // namespace marn::queue

#pragma once
// Loading the daemon's JSON data files (settings.json, devices.json) from the data folder.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "daemon/base/json_read.h"
#include "daemon/common/result.h"

namespace marn::store::data_file {

// Reads `file` (a regular file of at most `max_bytes`) and hands its JSON root to `decode`.
// False when the file does not exist. Faults (both io): "reading <name>" with the system's
// error (a FIFO, a device or a larger file among them), and "<name> is not readable: ..." for
// text that is not JSON or that `decode` rejects.
Result<bool> load(const std::filesystem::path& file, std::uint64_t max_bytes,
                  const std::function<json::Outcome(const json::Element&)>& decode);

}  // namespace marn::store::data_file

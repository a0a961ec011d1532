#pragma once
// The daemon from its start to its exit.
#include <filesystem>

#include "daemon/common/result.h"
#include "daemon/cored/args.h"

namespace marn::control {

// Takes "core.lock" in the data folder, which is created first (mode 0700). The descriptor
// stays open until the process ends. A lock that cannot be taken for any reason but another
// holder is passed over.
Result<int> lock_data_dir(const std::filesystem::path& data_dir);

// Starts, serves and stops the daemon; gives the exit status: 0 after a normal stop,
// kExitFatal after a "fatal" line.
int run_daemon(const Args& args);

}  // namespace marn::control

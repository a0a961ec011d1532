#pragma once
// Discarding every incoming-transfer journal of the data folder with its staging folder.
#include <cstdint>
#include <filesystem>

namespace marn::store::incoming {

// Goes through "incoming" in the data folder: a journal that loads is discarded (with its
// staging folder unless it records completion); every other entry with a UTF-8 name is
// deleted as a file. Never fails: a missing or unreadable folder gives 0.
std::uint64_t discard_all(const std::filesystem::path& data_dir);

}  // namespace marn::store::incoming

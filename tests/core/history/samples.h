#pragma once
// History entries for the history tests: entry n has ids made of n, the device id_of(1)
// and finished at second 1000 + n.
#include <cstdint>
#include <string>

#include <filesystem>
#include <vector>

#include "daemon/core/history/entry.h"
#include "tests/core/trust/samples.h"

namespace marn::test {

inline std::string hex_id(char prefix, std::uint32_t n) {
  std::string digits = std::to_string(n);
  return std::string(1, prefix) + std::string(31 - digits.size(), '0') + digits;
}

inline history::StoredEntry sample_entry(std::uint32_t n) {
  history::StoredEntry e;
  e.entry_id = hex_id('e', n);
  e.transfer_id = hex_id('a', n);
  e.device_id = id_of(1);
  e.device_name = "Study";
  e.items = {"item" + std::to_string(n) + ".txt"};
  e.item_count = 1;
  e.entry_count = 1;
  e.file_count = 1;
  e.category = intake::Category::documents;
  e.started_at = 900 + n;
  e.finished_at = 1000 + n;
  return e;
}

// Writes "history.json" holding these entries into the folder, as the daemon writes it.
void place_history(const std::filesystem::path& data_dir, const std::vector<history::StoredEntry>& entries);

}  // namespace marn::test

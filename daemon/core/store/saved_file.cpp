/*
 * Writes or removes one data file under a lock, passing over a snapshot whose number is not above
 * the last one recorded.
 */
#include "daemon/core/store/saved_file.h"

#include <system_error>

#include "daemon/platform/fsx.h"

namespace marn::store {

Result<void> SavedFile::write(const Snapshot& snapshot) const {
  std::lock_guard lock(order_->mu);
  if (snapshot.number <= order_->written) return {};
  if (!snapshot.text) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  } else if (auto written = fsx::write_atomic(path_, *snapshot.text, true); !written) {
    return MarnError::io("writing " + path_.filename().string(), written.error());
  }
  // Not reached when the write failed, so the same snapshot can be tried again.
  order_->written = snapshot.number;
  return {};
}

}  // namespace marn::store

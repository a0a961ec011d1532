#include "daemon/core/ops/reset.h"

#include "daemon/core/identity/start.h"
#include "daemon/core/placement/journal.h"

namespace marn::ops {

Result<void> reset_node_data(const std::filesystem::path& data_dir, bool keep_devices) {
  // A journal left behind would resume a transfer the new identity never accepted; the count
  // is only for the log-less caller, so it is not kept.
  (void)placement::journal::discard_all(data_dir);
  return identity::reset_data(data_dir, keep_devices);
}

}  // namespace marn::ops

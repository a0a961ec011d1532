#pragma once
// Loading the device identity at every start, creating it at the first one, and replacing
// it on request. Every function blocks (key store, disk): run them on the blocking pool.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/identity/identity.h"
#include "daemon/platform/key_store.h"

namespace marn::identity {

struct IdentityInfo {
  std::string key_store;  // the backend name of the store that holds the key
  bool created = false;   // this call generated a new key
};

struct ResetReport {
  std::string key_store;
  DeviceId device_id;
  std::optional<DeviceId> old_device_id;  // from the marker before the reset
};

// The identity of this installation: adopted or generated at a first start (no marker),
// otherwise the marker's key, which must still be in the marker's store.
Result<std::pair<Identity, IdentityInfo>> load_or_create(const std::filesystem::path& data_dir,
                                                         keystore::KeyStore& store);

// A new key in the store and a new marker; the caller loads the identity afterwards.
Result<ResetReport> reset_key(const std::filesystem::path& data_dir, keystore::KeyStore& store);

// Removes the identity's own leftovers: pair secrets, and the paired devices with the queue
// (or, with keep_devices, only what the devices learned). reset_node_data
// (daemon/core/ops/reset.h) discards the incoming journals too.
Result<void> reset_data(const std::filesystem::path& data_dir, bool keep_devices);

MarnError store_error(std::string_view backend, const keystore::KeyStoreError& error);
MarnError first_start_error(std::string_view backend, const keystore::KeyStoreError& error);

}  // namespace marn::identity

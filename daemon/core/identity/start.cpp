/*
 * Brings up the device identity at start and resets it on request. The marker in the data folder
 * and the key in the key store are two halves that must agree: load_or_create() makes or adopts a
 * key only when there is no marker, and otherwise insists on the same backend and the same device
 * id. reset_key() replaces the key and rewrites the marker. reset_data() clears pairing and
 * transfer data and leaves both the key and the marker alone.
 */
#include "daemon/core/identity/start.h"

#include <unistd.h>

#include <cerrno>

#include "daemon/core/identity/marker.h"
#include "daemon/core/identity/trust_store.h"
#include "daemon/platform/fsx.h"

namespace marn::identity {
namespace {

using keystore::KeyStore;
using keystore::KeyStoreErrorKind;

Result<void> prepare_data_dir(const std::filesystem::path& data_dir) {
  if (auto made = fsx::create_private_dir(data_dir); !made)
    return MarnError::io("creating the data folder", made.error());
  return {};
}

// Returned before the key store is asked for anything, so a start with a different backend neither
// reads nor replaces a key there.
MarnError wrong_store(std::string_view marker_backend) {
  return MarnError::make(ErrorCode::key_store_unavailable,
                         "the device key is in " + std::string(marker_backend) + ", which this start cannot use");
}

Result<void> write_marker(const std::filesystem::path& data_dir, const Identity& identity, std::string_view backend) {
  IdentityMarker marker;
  marker.device_id = identity.device_id();
  marker.fingerprint = identity.device_id().fingerprint();
  marker.backend = std::string(backend);
  marker.created_at = unix_now();
  return marker.save(data_dir);
}

// A missing file is fine; anything else fails with the context.
Result<void> remove_file(const std::filesystem::path& path, std::string_view context) {
  // ENOENT counts as success, which lets a reset that stopped halfway be run again from the
  // beginning.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return MarnError::io_errno(context, errno);
}

}  // namespace

MarnError store_error(std::string_view backend, const keystore::KeyStoreError& error) {
  // `failed` means the store itself reported a fault, so its message is passed on as it is. The
  // other kinds are worded as a store that cannot be reached at the moment.
  std::string message =
      error.kind == KeyStoreErrorKind::failed
          ? std::string(backend) + ": " + error.message
          : "the device key is in " + std::string(backend) + ", which is not available right now: " + error.message;
  return MarnError::make(ErrorCode::key_store_unavailable, std::move(message));
}

MarnError first_start_error(std::string_view backend, const keystore::KeyStoreError& error) {
  return MarnError::make(ErrorCode::key_store_unavailable,
                         "this device has no identity yet and " + std::string(backend) +
                             " is not available to keep its key (or to say whether one is already "
                             "there), so none was made: " +
                             error.message);
}

// Without a marker, the key found in the store is adopted, or a new one is made if the store
// answers that it has none. With a marker, nothing is ever generated: a missing or different key
// is an error, since a new key would give the device another id.
Result<std::pair<Identity, IdentityInfo>> load_or_create(const std::filesystem::path& data_dir, KeyStore& store) {
  if (auto s = prepare_data_dir(data_dir); !s.ok()) return std::move(s).error();
  auto marker = IdentityMarker::load(data_dir);
  if (!marker.ok()) return std::move(marker).error();
  const std::string backend(store.backend());

  if (!*marker) {  // a first start
    auto loaded = store.load();
    // A store that gives no answer is not an empty store. Generating here could overwrite a key
    // that is merely out of reach.
    if (!loaded) return first_start_error(backend, loaded.error());
    bool created = false;
    std::optional<Identity> identity;
    // A key without a marker is kept, for example when an earlier start stored the key but could
    // not write the marker. `created` then stays false.
    if (*loaded) {
      auto adopted = Identity::from_pkcs8((*loaded)->span());
      if (!adopted.ok()) return std::move(adopted).error();
      identity.emplace(std::move(adopted).value());
    } else {
      auto made = Identity::generate();
      if (!made.ok()) return std::move(made).error();
      // The key goes into the store before the marker is written. If the marker fails, the next
      // start adopts this key; the other order could leave a marker that names a key nobody holds.
      if (auto stored = store.store(made->pkcs8().span()); !stored) return store_error(backend, stored.error());
      identity.emplace(std::move(made).value());
      created = true;
    }
    if (auto s = write_marker(data_dir, *identity, backend); !s.ok()) return std::move(s).error();
    return std::pair{std::move(*identity), IdentityInfo{backend, created}};
  }

  const IdentityMarker& m = **marker;
  if (m.backend != backend) return wrong_store(m.backend);
  auto loaded = store.load();
  if (!loaded) return store_error(m.backend, loaded.error());
  // The store answered and has no key, which differs from the unavailable store reported just
  // above.
  if (!*loaded)
    return MarnError::make(ErrorCode::key_missing, "the device key " + m.fingerprint + " is no longer in " + m.backend +
                                                       "; nothing was regenerated");
  auto identity = Identity::from_pkcs8((*loaded)->span());
  if (!identity.ok()) return std::move(identity).error();
  // The id comes from the public key, so this comparison notices a key that was swapped in the
  // store.
  if (identity->device_id() != m.device_id)
    return MarnError::make(ErrorCode::key_missing, m.backend +
                                                       " holds another device key than the one this "
                                                       "installation uses (" +
                                                       m.fingerprint + ")");
  return std::pair{std::move(identity).value(), IdentityInfo{m.backend, false}};
}

// Works with or without a marker, but the store must match the marker, if there is one, and must
// answer before a new key is made.
Result<ResetReport> reset_key(const std::filesystem::path& data_dir, KeyStore& store) {
  if (auto s = prepare_data_dir(data_dir); !s.ok()) return std::move(s).error();
  auto marker = IdentityMarker::load(data_dir);
  if (!marker.ok()) return std::move(marker).error();
  const std::string backend(store.backend());
  if (*marker) {
    if ((*marker)->backend != backend) return wrong_store((*marker)->backend);
    // The store must answer; what it holds is replaced unread.
    if (auto loaded = store.load(); !loaded) return store_error((*marker)->backend, loaded.error());
  } else if (auto loaded = store.load(); !loaded) {
    return first_start_error(backend, loaded.error());
  }
  auto made = Identity::generate();
  if (!made.ok()) return std::move(made).error();
  if (auto stored = store.store(made->pkcs8().span()); !stored) return store_error(backend, stored.error());
  if (auto s = write_marker(data_dir, *made, backend); !s.ok()) return std::move(s).error();
  ResetReport report{backend, made->device_id(), std::nullopt};
  // Without a marker the old id stays empty, even if the store held a key, because that key is
  // never parsed.
  if (*marker) report.old_device_id = (*marker)->device_id;
  return report;
}

// Stops at the first failure and leaves the later steps undone. Pairing secrets go in both modes;
// with `keep_devices` the queue and the list of cancelled transfers stay.
Result<void> reset_data(const std::filesystem::path& data_dir, bool keep_devices) {
  if (auto s = remove_file(data_dir / "pair-secrets.json", "removing pair-secrets.json"); !s.ok()) return s;
  if (keep_devices) {
    auto trust = TrustStore::load(data_dir);
    if (!trust.ok()) return std::move(trust).error();
    // Iterates by reference so that the cleared members reach save(); the devices themselves
    // remain trusted.
    for (TrustedDevice& device : trust->devices()) {
      device.last_connected_at.reset();
      device.last_status.reset();
      device.mismatch.reset();
    }
    return trust->save();
  }
  if (auto s = remove_file(data_dir / "devices.json", "removing devices.json"); !s.ok()) return s;
  std::error_code ec;
  // A queue folder that does not exist sets no error, matching how remove_file() treats a missing
  // file.
  std::filesystem::remove_all(data_dir / "queue", ec);
  if (ec) return MarnError::io("removing the queue", ec);
  return remove_file(data_dir / "cancelled-transfers.json", "removing the list of cancelled transfers");
}

}  // namespace marn::identity

/*
 * Builds the one key store that the parsed command line asks for and hands its ownership to the
 * caller.
 */
#include "daemon/cored/key_stores.h"

#include "daemon/platform/file_key_store.h"
#include "daemon/platform/secret_service_store.h"

namespace marn::control {

std::unique_ptr<keystore::KeyStore> primary_key_store(const Args& args) {
  // Any value but "file" is not refused here; it selects the keyring.
  if (args.key_store == "file") {
    if (args.key_file) return std::make_unique<keystore::FileKeyStore>(*args.key_file);
    return std::make_unique<keystore::FileKeyStore>(args.data_dir / "device-key",
                                                    keystore::FileKeyStore::Origin::data_folder);
  }
  return std::make_unique<keystore::SecretServiceStore>();
}

}  // namespace marn::control

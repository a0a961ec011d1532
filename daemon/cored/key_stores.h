#pragma once
// The key store the command line chose.
#include <memory>

#include "daemon/cored/args.h"
#include "daemon/platform/key_store.h"

namespace marn::control {

// "file": the key file, else "device-key" in the data folder; otherwise the user's keyring.
std::unique_ptr<keystore::KeyStore> primary_key_store(const Args& args);

}  // namespace marn::control

#pragma once
// Where the device key lives: the user's Secret Service keyring or a key file. The key
// bytes are opaque here and returned exactly as stored.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "daemon/platform/secret_bytes.h"

namespace marn::keystore {

enum class KeyStoreErrorKind {
  unavailable,  // exists but cannot be used now: locked, refused, not readable for this user
  failed,
};

struct KeyStoreError {
  KeyStoreErrorKind kind = KeyStoreErrorKind::failed;
  std::string message;

  bool operator==(const KeyStoreError&) const = default;
};

// Outcome of a load: an error, or the key, or neither when the store holds no key.
struct KeyLoad {
  std::optional<KeyStoreError> error;
  std::optional<SecretBytes> key;
};

// Every operation blocks (the keyring may wait for the user): call them from the blocking pool.
class KeyStore {
public:
  virtual ~KeyStore() = default;

  // The store's fixed name, recorded in "identity.json" and shown in the status.
  virtual std::string_view backend() const = 0;
  virtual KeyLoad load() = 0;
  // Replaces any earlier key.
  virtual std::optional<KeyStoreError> store(std::span<const std::uint8_t> key) = 0;
  // Removing a key that is not there succeeds.
  virtual std::optional<KeyStoreError> remove() = 0;
};

}  // namespace marn::keystore

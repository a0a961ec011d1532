#pragma once
// Where the device key lives: the user's Secret Service keyring or a key file. The key
// bytes are opaque here and returned exactly as stored.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "daemon/base/expected.h"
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

template <typename T = void>
using KeyResult = Expected<T, KeyStoreError>;

// Every operation blocks (the keyring may wait for the user): call them from the blocking pool.
class KeyStore {
public:
  virtual ~KeyStore() = default;

  // The store's fixed name, recorded in "identity.json" and shown in the status.
  virtual std::string_view backend() const = 0;
  // The key, or nothing when the store holds none.
  virtual KeyResult<std::optional<SecretBytes>> load() = 0;
  // Replaces any earlier key.
  virtual KeyResult<> store(std::span<const std::uint8_t> key) = 0;
  // Removing a key that is not there succeeds.
  virtual KeyResult<> remove() = 0;
};

}  // namespace marn::keystore

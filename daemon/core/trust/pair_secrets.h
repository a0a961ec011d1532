#pragma once
// The pair secrets, one per paired device, kept in "pair-secrets.json". No lock of its own:
// the node keeps it on its event loop, saves included.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/identity/entry_path.h"
#include "daemon/platform/secret_bytes.h"

namespace marn::trust {

struct PairSecret {
  std::string secret;                        // 64 lower-case hexadecimal digits
  std::optional<std::string> invitation_id;  // 32 digits, for a pairing made with a code
  identity::EntryPath entry = identity::EntryPath::lan;
  std::uint64_t created_at = 0;

  bool operator==(const PairSecret&) const = default;
};

class PairSecrets {
public:
  // A missing file gives an empty store; an unreadable one stops the start.
  static Result<PairSecrets> load(const std::filesystem::path& data_dir);

  // The 32 bytes; nothing when the device has no entry or it does not decode.
  std::optional<SecretBytes> get(const DeviceId& id) const;
  Result<void> set(const DeviceId& id, std::span<const std::uint8_t, 32> secret,
                   const std::optional<std::array<std::uint8_t, 16>>& invitation_id, identity::EntryPath entry,
                   std::uint64_t now);
  // Writes nothing when the device has no entry.
  Result<void> remove(const DeviceId& id);
  Result<void> save();

  // Keyed by the device id's text.
  const std::map<std::string, PairSecret>& pairs() const { return pairs_; }

private:
  std::filesystem::path path_;
  std::uint32_t format_ = 0;
  std::map<std::string, PairSecret> pairs_;
};

}  // namespace marn::trust

#pragma once
// "identity.json": which key store holds the device key, and whose key it is.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "daemon/common/ids.h"
#include "daemon/common/result.h"

namespace marn::identity {

struct IdentityMarker {
  std::uint32_t format = 1;
  DeviceId device_id;
  std::string fingerprint;
  std::string backend;
  std::uint64_t created_at = 0;

  // Nothing when the file does not exist.
  static Result<std::optional<IdentityMarker>> load(const std::filesystem::path& data_dir);
  Result<void> save(const std::filesystem::path& data_dir) const;

  bool operator==(const IdentityMarker&) const = default;
};

}  // namespace marn::identity

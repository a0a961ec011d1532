#pragma once
// The paired devices, kept in "devices.json" in the data folder. No lock of its own: the
// node holds it behind its mutex, saves included.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/common/ids.h"
#include "daemon/core/identity/entry_path.h"
#include "daemon/core/common/result.h"
#include "daemon/core/common/addr_port.h"

namespace marn::identity {

enum class LastStatus { connected, unreachable, identity_mismatch, not_trusted };
inline constexpr std::string_view kLastStatusNames[] = {"connected", "unreachable", "identity_mismatch",
                                                        "not_trusted"};

// How a pairing was entered.

// Another identity key that answered at one of a device's addresses.
struct SeenIdentity {
  DeviceId device_id;
  std::string fingerprint;
  AddrPort address;
  std::uint64_t seen_at = 0;
  bool known_device = false;

  bool operator==(const SeenIdentity&) const = default;
};

struct TrustedDevice {
  DeviceId device_id;
  std::string peer_name;
  std::optional<std::string> local_name;
  std::string os = "unknown";
  std::string fingerprint;
  std::uint64_t paired_at = 0;
  std::optional<std::uint64_t> last_connected_at;
  std::optional<LastStatus> last_status;
  bool require_approval = true;
  std::vector<AddrPort> addresses;       // most recent first, at most 8
  std::vector<AddrPort> user_addresses;  // given by the user, at most 8
  std::optional<SeenIdentity> mismatch;
  std::optional<std::filesystem::path> receive_dir;
  bool approval_explicit = false;

  // The peer of a guest session, never stored: policy "ask", no addresses.
  static TrustedDevice transient(const DeviceId& id, std::string peer_name, std::string os);

  bool operator==(const TrustedDevice&) const = default;
};

inline std::string unknown_os() { return "unknown"; }

class TrustStore {
public:
  // A missing file gives an empty store.
  static Result<TrustStore> load(const std::filesystem::path& data_dir);
  // Writes the whole list; on failure the file stays as it was.
  Result<void> save() const;

  std::vector<TrustedDevice>& devices() { return devices_; }
  const std::vector<TrustedDevice>& devices() const { return devices_; }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
  std::vector<TrustedDevice> devices_;
};

}  // namespace marn::identity

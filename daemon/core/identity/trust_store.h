#pragma once
// The paired devices, kept in "devices.json" in the data folder. No lock of its own; the edits
// change the list in memory and its owner saves it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/common/addr_port.h"
#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/identity/entry_path.h"
#include "daemon/core/store/saved_file.h"

namespace marn::identity {

enum class LastStatus { connected, unreachable, identity_mismatch, not_trusted };
inline constexpr std::string_view kLastStatusNames[] = {"connected", "unreachable", "identity_mismatch", "not_trusted"};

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

// A device's receive policy, kept as the pair (require_approval, approval_explicit):
// standard (true, false), ask (true, true), automatic (false, true).
enum class ReceivePolicy { standard, ask, automatic };
inline constexpr std::string_view kReceivePolicyNames[] = {"default", "ask", "auto"};
std::optional<ReceivePolicy> parse_receive_policy(std::string_view name);

inline std::string unknown_os() { return "unknown"; }

class TrustStore {
public:
  // The whole list as the file holds it, numbered in the order the snapshots were taken;
  // the writer, on any thread, passes over one older than a snapshot written already.
  using Snapshot = store::SavedFile::Snapshot;
  using Writer = store::SavedFile;

  // A missing file gives an empty store.
  static Result<TrustStore> load(const std::filesystem::path& data_dir);
  // Writes the whole list in place; on failure the file stays as it was.
  Result<void> save() const;
  // The list as it is now, numbered; taken where the list is edited.
  Result<Snapshot> snapshot() const;
  Writer writer() const;

  // The edits change the list in memory only.
  // Pairing completed: a new record, or the existing one refreshed; the given addresses go
  // to the front of `addresses` in their order.
  void add(const DeviceId& id, std::string peer_name, std::string os, const std::vector<AddrPort>& addresses,
           std::uint64_t now);
  // The device answered at `address`: remembered first, status "connected"; false for an
  // unknown id.
  bool mark_connected(const DeviceId& id, const AddrPort& address, std::uint64_t now);
  // Another identity answered at one of the device's addresses.
  void set_mismatch(const DeviceId& id, const DeviceId& seen, const AddrPort& address, std::uint64_t seen_at);
  // User-given addresses in front of the earlier ones (8 at most in each list); false: the
  // id is unknown, as for the edits below.
  bool add_addresses(const DeviceId& id, const std::vector<AddrPort>& addresses);
  // The user-given addresses become exactly these (8 at most); learned ones are dropped.
  bool set_addresses(const DeviceId& id, const std::vector<AddrPort>& addresses);
  // Nothing: unknown id; false: the device does not hold the address.
  std::optional<bool> remove_address(const DeviceId& id, const AddrPort& address);
  bool rename(const DeviceId& id, std::optional<std::string> name);
  bool set_receive_dir(const DeviceId& id, std::optional<std::filesystem::path> folder);
  // Removes every record with the id; false when there was none.
  bool revoke(const DeviceId& id);
  // Folds the old record of a re-paired device into its new one.
  bool replace(const DeviceId& old_id, const DeviceId& new_id);

  // The first record with the id.
  TrustedDevice* find(const DeviceId& id);

  // Remembers the address on the list without saving; false for an unknown id.
  static bool remember_address_inner(std::vector<TrustedDevice>& devices, const DeviceId& id, const AddrPort& address);

  std::vector<TrustedDevice>& devices() { return devices_; }
  const std::vector<TrustedDevice>& devices() const { return devices_; }
  const std::filesystem::path& path() const { return file_.path(); }

private:
  std::vector<TrustedDevice> devices_;
  store::SavedFile file_{{}};
};

}  // namespace marn::identity

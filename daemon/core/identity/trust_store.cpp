/*
 * Keeps the paired devices in memory and turns them into JSON and back. The field tables drive
 * both directions: load decodes the file through them into a FileFormat, and snapshot encodes the
 * list through them to text, which save or a separate Writer puts on disk. The edits touch only
 * the vector and go through a few shared helpers that keep addresses distinct and limited. Lookups
 * return pointers into that vector, so a pointer must not be used after a record was added or
 * removed.
 */
#include "daemon/core/identity/trust_store.h"

#include <algorithm>

#include "daemon/common/ids_json.h"
#include "daemon/common/path_json.h"
#include "daemon/common/text_bounds.h"
#include "daemon/core/identity/trust_store_json.h"
#include "daemon/core/store/data_file.h"
#include "daemon/platform/fsx.h"

namespace marn::identity {
namespace {

using json::field;
using json::field_as;
constexpr auto O = json::Presence::optional;
// The texts have the bounds of what pairing and renaming store: a longer one is damage.
using DeviceNameText = json::NameOfAtMost<bounds::kNameChars>;
using FingerprintText = json::TextOfAtMost<bounds::kIdBytes>;
using FolderText = json::Optional<json::TextOfAtMost<bounds::kPathBytes, json::Codec<std::filesystem::path>>>;

constexpr auto kSeenTable = json::table<SeenIdentity>(
    {.expecting = "struct SeenIdentity", .short_length = {}}, field("device_id", &SeenIdentity::device_id),
    field_as<FingerprintText>("fingerprint", &SeenIdentity::fingerprint), field("address", &SeenIdentity::address),
    field("seen_at", &SeenIdentity::seen_at), field("known_device", &SeenIdentity::known_device, O));

// The key strings are the names in the file, so renaming one cuts off the values already saved
// under it. Only device_id, peer_name, fingerprint and paired_at are not marked optional.
constexpr auto kDeviceTable = json::table<TrustedDevice>(
    {.expecting = "struct TrustedDevice", .short_length = {}}, field("device_id", &TrustedDevice::device_id),
    field_as<DeviceNameText>("peer_name", &TrustedDevice::peer_name),
    field_as<json::Optional<DeviceNameText>>("local_name", &TrustedDevice::local_name, O),
    field_as<json::TextOfAtMost<bounds::kOsBytes>>("os", &TrustedDevice::os, O),
    field_as<FingerprintText>("fingerprint", &TrustedDevice::fingerprint),
    field("paired_at", &TrustedDevice::paired_at), field("last_connected_at", &TrustedDevice::last_connected_at, O),
    field("last_status", &TrustedDevice::last_status, O),
    field("require_approval", &TrustedDevice::require_approval, O), field("addresses", &TrustedDevice::addresses, O),
    field("user_addresses", &TrustedDevice::user_addresses, O), field("mismatch", &TrustedDevice::mismatch, O),
    field_as<FolderText>("receive_dir", &TrustedDevice::receive_dir, O),
    field("approval_explicit", &TrustedDevice::approval_explicit, O));

struct FileFormat {
  std::uint32_t format = 1;
  std::vector<TrustedDevice> devices;
};

constexpr auto kFileTable =
    json::table<FileFormat>({.expecting = "struct FileFormat", .short_length = {}},
                            field("format", &FileFormat::format), field("devices", &FileFormat::devices));

}  // namespace
}  // namespace marn::identity

namespace marn::json {

// The codecs are defined in this .cpp because the tables they use are local to it.
Outcome Codec<identity::SeenIdentity>::read(const Element& e, const ReadContext& ctx, identity::SeenIdentity& out) {
  return read_members<identity::kSeenTable>(e, ctx, out);
}
Outcome Codec<identity::SeenIdentity>::write(const identity::SeenIdentity& v, const WriteContext& ctx, Value& out) {
  // Members are written into an object, so the value must become one first.
  out = Value::object();
  return write_members<identity::kSeenTable>(v, ctx, out);
}

Outcome Codec<identity::TrustedDevice>::read(const Element& e, const ReadContext& ctx, identity::TrustedDevice& out) {
  return read_members<identity::kDeviceTable>(e, ctx, out);
}
Outcome Codec<identity::TrustedDevice>::write(const identity::TrustedDevice& v, const WriteContext& ctx, Value& out) {
  out = Value::object();
  return write_members<identity::kDeviceTable>(v, ctx, out);
}

}  // namespace marn::json

namespace marn::identity {

// The fingerprint is derived from the id, so the two always agree here. The flags (true, true)
// stand for the policy "ask"; add() starts from this record too and then changes the second flag.
TrustedDevice TrustedDevice::transient(const DeviceId& id, std::string peer_name, std::string os) {
  TrustedDevice d;
  d.device_id = id;
  d.peer_name = std::move(peer_name);
  d.os = std::move(os);
  d.fingerprint = id.fingerprint();
  d.require_approval = true;
  d.approval_explicit = true;
  return d;
}

Result<TrustStore> TrustStore::load(const std::filesystem::path& data_dir) {
  // Thousands of devices at a few KiB each.
  constexpr std::uint64_t kMaxFileBytes = 16 << 20;
  TrustStore store;
  // Must come before store.path() below, which reads the path out of file_.
  store.file_ = store::SavedFile(data_dir / "devices.json");
  FileFormat file;
  // Decodes into a local, so devices_ is filled only after the whole file was read without an
  // error.
  auto found = store::data_file::load(store.path(), kMaxFileBytes, [&file](const json::Element& root) {
    return json::read_members<kFileTable>(root, json::ReadContext{}, file);
  });
  // Only the error counts. With a missing file, `file` keeps its default empty list and the store
  // starts empty.
  if (!found) return std::move(found).error();
  store.devices_ = std::move(file.devices);
  return store;
}

// Encodes and writes in one call, so the caller's thread waits for the disk; snapshot() and
// writer() split the two steps.
Result<void> TrustStore::save() const {
  auto taken = snapshot();
  if (!taken) return std::move(taken).error();
  return writer().write(*taken);
}

// Works on a copy of the list and encodes it to text at once, so later edits cannot change a
// snapshot already taken. A failure in either encoding step is reported as an internal error, and
// no number is taken for it.
Result<TrustStore::Snapshot> TrustStore::snapshot() const {
  FileFormat file{1, devices_};
  json::Value value = json::Value::object();
  if (auto f = json::write_members<kFileTable>(file, json::WriteContext{}, value); !f)
    return MarnError::make(ErrorCode::internal, std::move(f).error().text());
  auto text = json::write_pretty(value);
  if (!text) return MarnError::make(ErrorCode::internal, text.error().text());
  return file_.take(std::move(*text));
}

// Returned by value, so its holder needs no reference to this store; the data to write travels in
// the Snapshot.
TrustStore::Writer TrustStore::writer() const { return file_; }

// The index in kReceivePolicyNames is the enum value, so both must keep the same order: "auto" is
// found at 2, which is ReceivePolicy::automatic. The match is exact, and any other text gives
// nothing.
std::optional<ReceivePolicy> parse_receive_policy(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kReceivePolicyNames); ++i) {
    if (kReceivePolicyNames[i] == name) return static_cast<ReceivePolicy>(i);
  }
  return {};
}

namespace {

// Applied to `addresses` and `user_addresses` separately.
constexpr std::size_t kMaxAddresses = 8;

bool contains(const std::vector<AddrPort>& list, const AddrPort& address) {
  return std::find(list.begin(), list.end(), address) != list.end();
}

// Appends each address not yet in `list` while it holds fewer than 8.
void append_distinct(std::vector<AddrPort>& list, const std::vector<AddrPort>& more) {
  for (const AddrPort& address : more) {
    // Entries already held are not displaced: with 7 in the list and 3 new ones, only the first
    // new one is added.
    if (list.size() >= kMaxAddresses) break;
    if (!contains(list, address)) list.push_back(address);
  }
}

// The pointer leads into the vector and is null for an unknown id. Adding or erasing records makes
// it invalid.
TrustedDevice* first_with(std::vector<TrustedDevice>& devices, const DeviceId& id) {
  auto it = std::find_if(devices.begin(), devices.end(), [&](const TrustedDevice& d) { return d.device_id == id; });
  return it == devices.end() ? nullptr : &*it;
}

}  // namespace

TrustedDevice* TrustStore::find(const DeviceId& id) { return first_with(devices_, id); }

// Puts the address at the front, then trims the list from its old end while sparing the addresses
// the user gave.
bool TrustStore::remember_address_inner(std::vector<TrustedDevice>& devices, const DeviceId& id,
                                        const AddrPort& address) {
  TrustedDevice* device = first_with(devices, id);
  if (!device) return false;
  auto& list = device->addresses;
  // Removing it first makes a known address move to the front instead of appearing twice.
  std::erase(list, address);
  list.insert(list.begin(), address);
  while (list.size() > kMaxAddresses) {
    // Searches from the oldest end for an address the user did not give. If the last two of 9 are
    // user-given, the seventh goes. If the other eight all are, the new address at the front is
    // itself the one dropped.
    auto pick = std::find_if(list.rbegin(), list.rend(),
                             [&](const AddrPort& a) { return !contains(device->user_addresses, a); });
    if (pick == list.rend()) {
      list.pop_back();
    } else {
      // A reverse iterator's base() points one element past it, so the step forward is needed to
      // erase the picked address itself.
      list.erase(std::next(pick).base());
    }
  }
  return true;
}

// An existing record keeps its pairing time, local name, folder and approval flags; only what the
// peer reports and the connection state are refreshed.
void TrustStore::add(const DeviceId& id, std::string peer_name, std::string os,
                     const std::vector<AddrPort>& addresses, std::uint64_t now) {
  if (TrustedDevice* existing = find(id)) {
    existing->peer_name = std::move(peer_name);
    existing->os = std::move(os);
    existing->last_connected_at = now;
    existing->last_status = LastStatus::connected;
    existing->mismatch.reset();
  } else {
    TrustedDevice device = TrustedDevice::transient(id, std::move(peer_name), std::move(os));
    // transient() set the policy "ask"; clearing this flag leaves (true, false), the standard
    // policy.
    device.approval_explicit = false;
    device.paired_at = now;
    device.last_connected_at = now;
    device.last_status = LastStatus::connected;
    devices_.push_back(std::move(device));
  }
  // Each call puts its address at the front, so going backwards keeps the given order: a, b, c are
  // inserted as c, b, a.
  for (auto it = addresses.rbegin(); it != addresses.rend(); ++it) remember_address_inner(devices_, id, *it);
}

bool TrustStore::mark_connected(const DeviceId& id, const AddrPort& address, std::uint64_t now) {
  // Also serves as the check that the id exists, so the find() below cannot return null.
  if (!remember_address_inner(devices_, id, address)) return false;
  TrustedDevice* device = find(id);
  device->last_connected_at = now;
  device->last_status = LastStatus::connected;
  device->mismatch.reset();
  return true;
}

void TrustStore::set_mismatch(const DeviceId& id, const DeviceId& seen, const AddrPort& address,
                              std::uint64_t seen_at) {
  // True when the identity that answered is itself a paired device.
  const bool known = first_with(devices_, seen) != nullptr;
  TrustedDevice* device = find(id);
  if (!device) return;
  device->last_status = LastStatus::identity_mismatch;
  device->mismatch = SeenIdentity{seen, seen.fingerprint(), address, seen_at, known};
}

bool TrustStore::add_addresses(const DeviceId& id, const std::vector<AddrPort>& addresses) {
  TrustedDevice* device = find(id);
  if (!device) return false;
  // The new addresses come first, so the limit drops the earlier user-given ones: 3 new and 6
  // earlier distinct ones leave 3 + 5.
  std::vector<AddrPort> users;
  append_distinct(users, addresses);
  append_distinct(users, device->user_addresses);
  // User-given addresses lead and learned ones fill the places left. With 8 user-given ones no
  // learned address stays; with 2, up to 6 do.
  std::vector<AddrPort> all = users;
  append_distinct(all, device->addresses);
  device->user_addresses = std::move(users);
  device->addresses = std::move(all);
  return true;
}

bool TrustStore::set_addresses(const DeviceId& id, const std::vector<AddrPort>& addresses) {
  TrustedDevice* device = find(id);
  if (!device) return false;
  std::vector<AddrPort> users;
  append_distinct(users, addresses);
  // Copied here and moved on the next line; the other order would leave this list without the
  // addresses. An empty input clears both lists.
  device->user_addresses = users;
  device->addresses = std::move(users);
  return true;
}

std::optional<bool> TrustStore::remove_address(const DeviceId& id, const AddrPort& address) {
  TrustedDevice* device = find(id);
  if (!device) return std::nullopt;
  // The sum makes both erases run. A short-circuiting || would leave the address in user_addresses
  // after finding it in the first list.
  return std::erase(device->addresses, address) + std::erase(device->user_addresses, address) != 0;
}

// Passing no name removes the local one, so the peer's own name is shown again.
bool TrustStore::rename(const DeviceId& id, std::optional<std::string> name) {
  TrustedDevice* device = find(id);
  if (!device) return false;
  device->local_name = std::move(name);
  return true;
}

bool TrustStore::set_receive_dir(const DeviceId& id, std::optional<std::filesystem::path> folder) {
  TrustedDevice* device = find(id);
  if (!device) return false;
  device->receive_dir = std::move(folder);
  return true;
}

bool TrustStore::revoke(const DeviceId& id) {
  // Erases all matches, since a loaded list could hold the id twice and find() sees only the
  // first.
  if (std::erase_if(devices_, [&](const TrustedDevice& d) { return d.device_id == id; }) == 0) return false;
  return true;
}

// The new record must already exist, so the re-paired device has to be added before this call.
bool TrustStore::replace(const DeviceId& old_id, const DeviceId& new_id) {
  // With equal ids the erase at the end would remove the very record meant to stay.
  if (old_id == new_id) return false;
  const TrustedDevice* old_record = find(old_id);
  if (!old_record) return false;
  const TrustedDevice old_copy = *old_record;
  TrustedDevice* fresh = find(new_id);
  if (!fresh) return false;
  // The user's choices are taken from the old record, even over values set on the new one. Names
  // from the peer, fingerprint and pairing time stay those of the new one.
  fresh->local_name = old_copy.local_name;
  fresh->receive_dir = old_copy.receive_dir;
  fresh->require_approval = old_copy.require_approval;
  fresh->approval_explicit = old_copy.approval_explicit;
  // Old addresses go behind the new ones and only fill the places left up to 8.
  append_distinct(fresh->user_addresses, old_copy.user_addresses);
  append_distinct(fresh->addresses, old_copy.addresses);
  // Erasing shifts the records, so `fresh` must not be used after this.
  std::erase_if(devices_, [&](const TrustedDevice& d) { return d.device_id == old_id; });
  return true;
}

}  // namespace marn::identity

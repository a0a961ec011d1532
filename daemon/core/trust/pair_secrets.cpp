/*
 * Keeps one secret per paired device in memory, keyed by the text of its id, and mirrors the map
 * to a JSON file in the data directory. load() fills the map through the codecs below; set() and
 * remove() change it and then rewrite the whole file through save(). get() answers from memory
 * alone.
 */
#include "daemon/core/trust/pair_secrets.h"

#include "daemon/base/json_fields.h"
#include "daemon/core/identity/trust_store_json.h"
#include "daemon/core/store/data_file.h"
#include "daemon/platform/fsx.h"

namespace marn::trust {
namespace {

constexpr std::string_view kFileName = "pair-secrets.json";

}  // namespace

std::optional<SecretBytes> PairSecrets::get(const DeviceId& id) const {
  auto it = pairs_.find(id.fmt());
  if (it == pairs_.end()) return {};
  // The secret is kept as hex text; text that does not decode gives the same empty answer as an
  // unknown device.
  auto bytes = ids::unhex(it->second.secret);
  if (!bytes) return {};
  SecretBytes secret(*bytes);
  // Wiped only after SecretBytes has been built from it, so the decoded bytes do not linger in
  // this buffer.
  secure_zero(bytes->data(), bytes->size());
  return secret;
}

Result<void> PairSecrets::set(const DeviceId& id, std::span<const std::uint8_t, 32> secret,
                              const std::optional<std::array<std::uint8_t, 16>>& invitation_id,
                              identity::EntryPath entry, std::uint64_t now) {
  PairSecret record;
  record.secret = ids::hex(secret);
  if (invitation_id) record.invitation_id = ids::hex(*invitation_id);
  record.entry = entry;
  record.created_at = now;
  // The whole record is replaced, so pairing again without an invitation also drops the earlier
  // invitation_id. The map keeps the new record even when the save fails.
  pairs_[id.fmt()] = std::move(record);
  return save();
}

Result<void> PairSecrets::remove(const DeviceId& id) {
  // A device without a secret counts as success and leaves the file unwritten.
  if (pairs_.erase(id.fmt()) == 0) return {};
  return save();
}

}  // namespace marn::trust

namespace marn::trust {
namespace {

// The device ids are the keys as written; a device named twice: the later entry wins.
using PairMap = std::map<std::string, PairSecret>;

struct SecretsFile {
  std::uint32_t format = 1;
  PairMap pairs;
};

}  // namespace
}  // namespace marn::trust

namespace marn::json {

using trust::PairSecret;
constexpr auto O = Presence::optional;

inline constexpr auto kPairSecretTable =
    table<PairSecret>({.expecting = "struct PairSecret", .unique_keys = true}, field("secret", &PairSecret::secret),
                      field("invitation_id", &PairSecret::invitation_id, O), field("entry", &PairSecret::entry),
                      field("created_at", &PairSecret::created_at));

template <>
struct Codec<PairSecret> : RecordCodec<kPairSecretTable> {};

template <>
struct Codec<trust::PairMap> {
  static std::string expecting() { return "a map"; }
  static Outcome read(const Element& e, const ReadContext& ctx, trust::PairMap& out) {
    if (!e.is_object()) return detail::fault(ctx, e, detail::invalid_type(e, expecting()));
    for (std::size_t i = 0; i < e.size(); ++i) {
      PairSecret entry;
      if (auto f = Codec<PairSecret>::read(e.at(i), ctx, entry); !f) return f;
      // The key is taken as written. get() and remove() look up the text of fmt(), so an entry
      // spelled differently is kept and saved but not found.
      out[std::string(e.key(i))] = std::move(entry);
    }
    return {};
  }
  static Outcome write(const trust::PairMap& v, const WriteContext& ctx, Value& out) {
    out = Value::object();
    for (const auto& [id, entry] : v) {
      Value item;
      if (auto f = Codec<PairSecret>::write(entry, ctx, item); !f) return f;
      out[id] = std::move(item);
    }
    return {};
  }
};

inline constexpr auto kSecretsFileTable = table<trust::SecretsFile>(
    {.expecting = "struct SecretsFile", .unique_keys = true}, field("format", &trust::SecretsFile::format),
    field("pairs", &trust::SecretsFile::pairs, O));

}  // namespace marn::json

namespace marn::trust {

Result<PairSecrets> PairSecrets::load(const std::filesystem::path& data_dir) {
  PairSecrets store;
  store.path_ = data_dir / kFileName;
  SecretsFile file;
  // Replaces the default of 1, so a store whose load read no file carries 0 until its first save.
  file.format = 0;
  // 16 << 20 is 16,777,216 bytes, or 16 MiB.
  constexpr std::uint64_t kMaxFileBytes = 16 << 20;  // as devices.json: one secret per device
  auto found = store::data_file::load(store.path_, kMaxFileBytes, [&file](const json::Element& root) {
    return json::read_members<json::kSecretsFileTable>(root, json::ReadContext{}, file);
  });
  if (!found) return std::move(found).error();
  store.format_ = file.format;
  store.pairs_ = std::move(file.pairs);
  return store;
}

Result<void> PairSecrets::save() {
  // Whatever number was loaded, the file is written as format 1.
  format_ = 1;
  json::Value file = json::Value::object();
  if (auto f = json::write_members<json::kSecretsFileTable>(SecretsFile{format_, pairs_}, json::WriteContext{}, file);
      !f) {
    return MarnError::make(ErrorCode::internal, std::move(f).error().text());
  }
  auto text = json::write_pretty(file);
  if (!text) return MarnError::make(ErrorCode::internal, text.error().text());
  auto written = fsx::write_atomic(path_, *text, true);
  // The text holds every secret: wiped whether or not it reached the disk, spare room too.
  text->resize(text->capacity());
  // Growing to the capacity does not reallocate, so this is still the buffer that held the text:
  // 900 characters in room for 1,200 means 1,200 bytes wiped. The write's error is looked at only
  // afterwards, so a failed write cannot skip this.
  secure_zero(text->data(), text->size());
  if (!written) return MarnError::io("writing pair-secrets.json", written.error());
  return {};
}

}  // namespace marn::trust

#include "daemon/core/trust/pair_secrets.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "daemon/base/json_read.h"
#include "daemon/base/json_write.h"
#include "daemon/core/store/data_file.h"
#include "daemon/platform/fsx.h"

namespace marn::trust {
namespace {

constexpr std::string_view kFileName = "pair-secrets.json";

std::optional<std::vector<std::uint8_t>> unhex_lower(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]);
    int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

}  // namespace

std::optional<SecretBytes> PairSecrets::get(const DeviceId& id) const {
  auto it = pairs_.find(id.fmt());
  if (it == pairs_.end()) return std::nullopt;
  auto bytes = unhex_lower(it->second.secret);
  if (!bytes) return std::nullopt;
  SecretBytes secret(*bytes);
  secure_zero(bytes->data(), bytes->size());
  if (secret.size() != 32) return std::nullopt;
  return secret;
}

Result<void> PairSecrets::set(const DeviceId& id, std::span<const std::uint8_t, 32> secret,
                              const std::optional<std::array<std::uint8_t, 16>>& invitation_id,
                              identity::EntryPath entry) {
  PairSecret record;
  record.secret = ids::hex(secret);
  if (invitation_id) record.invitation_id = ids::hex(*invitation_id);
  record.entry = entry;
  record.created_at = unix_now();
  pairs_[id.fmt()] = std::move(record);
  return save();
}

Result<void> PairSecrets::remove(const DeviceId& id) {
  if (pairs_.erase(id.fmt()) == 0) return {};
  return save();
}

}  // namespace marn::trust

namespace marn::trust {
namespace {

json::Error fault_at(const json::Element& at, std::string message) {
  return json::Error{std::move(message), at.position()};
}

// One entry: "secret", "entry" and "created_at" required, "invitation_id" text or null;
// a key twice is a fault, unknown keys are passed over.
json::Fault read_entry(const json::Element& e, PairSecret& out) {
  if (!e.is_object()) return fault_at(e, "invalid type: " + e.describe() + ", expected struct PairSecret");
  bool secret = false, entry = false, created = false;
  for (std::size_t i = 0; i < e.size(); ++i) {
    const std::string_view key = e.key(i);
    for (std::size_t j = 0; j < i; ++j) {
      if (e.key(j) == key) return json::Error{"duplicate field `" + std::string(key) + "`", e.key_position(i)};
    }
    const json::Element v = e.at(i);
    if (key == "secret") {
      if (!v.is_string()) return fault_at(v, "invalid type: " + v.describe() + ", expected a string");
      out.secret = std::string(v.as_string());
      secret = true;
    } else if (key == "invitation_id") {
      if (v.is_null()) {
        out.invitation_id.reset();
      } else if (v.is_string()) {
        out.invitation_id = std::string(v.as_string());
      } else {
        return fault_at(v, "invalid type: " + v.describe() + ", expected a string");
      }
    } else if (key == "entry") {
      const auto* names = identity::kEntryPathNames.data();
      auto found = v.is_string() ? std::find(names, names + identity::kEntryPathNames.size(), v.as_string())
                                 : names + identity::kEntryPathNames.size();
      if (found == names + identity::kEntryPathNames.size()) {
        return fault_at(v, "unknown variant " + v.describe() + ", expected " +
                               json::name_list(names, identity::kEntryPathNames.size()));
      }
      out.entry = static_cast<identity::EntryPath>(found - names);
      entry = true;
    } else if (key == "created_at") {
      auto n = v.is_integer() ? v.as_u64() : std::nullopt;
      if (!n) return fault_at(v, "invalid type: " + v.describe() + ", expected u64");
      out.created_at = *n;
      created = true;
    }
  }
  if (!secret) return fault_at(e, "missing field `secret`");
  if (!entry) return fault_at(e, "missing field `entry`");
  if (!created) return fault_at(e, "missing field `created_at`");
  return std::nullopt;
}

json::Value entry_value(const PairSecret& s) {
  return json::Value{{"secret", s.secret},
                     {"invitation_id", s.invitation_id ? json::Value(*s.invitation_id) : json::Value()},
                     {"entry", identity::kEntryPathNames[static_cast<std::size_t>(s.entry)]},
                     {"created_at", s.created_at}};
}

}  // namespace

Result<PairSecrets> PairSecrets::load(const std::filesystem::path& data_dir) {
  PairSecrets store;
  store.path_ = data_dir / kFileName;
  auto found = store::data_file::load(store.path_, [&store](const json::Element& root) -> json::Fault {
    if (!root.is_object()) return fault_at(root, "invalid type: " + root.describe() + ", expected struct SecretsFile");
    bool format = false;
    for (std::size_t i = 0; i < root.size(); ++i) {
      const std::string_view key = root.key(i);
      for (std::size_t j = 0; j < i; ++j) {
        if (root.key(j) == key) return json::Error{"duplicate field `" + std::string(key) + "`", root.key_position(i)};
      }
      const json::Element v = root.at(i);
      if (key == "format") {
        auto n = v.is_integer() ? v.as_u64() : std::nullopt;
        if (!n || *n > UINT32_MAX) return fault_at(v, "invalid type: " + v.describe() + ", expected u32");
        store.format_ = static_cast<std::uint32_t>(*n);
        format = true;
      } else if (key == "pairs") {
        if (!v.is_object()) return fault_at(v, "invalid type: " + v.describe() + ", expected a map");
        // A device named twice: the later entry wins.
        for (std::size_t k = 0; k < v.size(); ++k) {
          PairSecret entry;
          if (auto f = read_entry(v.at(k), entry)) return f;
          store.pairs_[std::string(v.key(k))] = std::move(entry);
        }
      }
    }
    if (!format) return fault_at(root, "missing field `format`");
    return std::nullopt;
  });
  if (!found) return std::move(found).error();
  return store;
}

Result<void> PairSecrets::save() {
  format_ = 1;
  json::Value pairs = json::Value::object();
  for (const auto& [id, entry] : pairs_) pairs[id] = entry_value(entry);
  const json::Value file{{"format", format_}, {"pairs", std::move(pairs)}};
  auto text = json::write_pretty(file);
  if (!text) return MarnError::make(ErrorCode::internal, text.error().text());
  auto written = fsx::write_atomic(path_, *text, true);
  // The text holds every secret: wiped whether or not it reached the disk, spare room too.
  text->resize(text->capacity());
  secure_zero(text->data(), text->size());
  if (!written) return MarnError::io("writing pair-secrets.json", written.error());
  return {};
}

}  // namespace marn::trust

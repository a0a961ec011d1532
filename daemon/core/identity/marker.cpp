/*
 * Reads and writes "identity.json" through one member table, so both directions agree on the
 * names. Loading keeps three outcomes apart: no file, a file that cannot be read or parsed, and a
 * marker. Saving builds the whole text in memory first and replaces the file only once that has
 * worked.
 */
#include "daemon/core/identity/marker.h"

#include "daemon/base/json_fields.h"
#include "daemon/common/ids_json.h"
#include "daemon/platform/fsx.h"

namespace marn::identity {
namespace {

// A member added to the struct must be listed here as well, or it is neither saved nor loaded.
constexpr auto kMarkerTable = json::table<IdentityMarker>(
    {.expecting = "struct IdentityMarker",
     .short_length = "struct IdentityMarker with 5 elements",
     .unique_keys = true},
    json::field("format", &IdentityMarker::format), json::field("device_id", &IdentityMarker::device_id),
    json::field("fingerprint", &IdentityMarker::fingerprint), json::field("backend", &IdentityMarker::backend),
    json::field("created_at", &IdentityMarker::created_at));

}  // namespace

Result<std::optional<IdentityMarker>> IdentityMarker::load(const std::filesystem::path& data_dir) {
  constexpr std::uint64_t kMaxFileBytes = 64 << 10;  // five short members
  auto text = fsx::read_file(data_dir / "identity.json", kMaxFileBytes);
  if (!text) {
    // Only a missing file counts as no marker. Any other failure must stay an error, because
    // load_or_create() treats "no marker" as a first start and may then make a new key.
    if (fsx::io_kind(text.error()) == fsx::IoKind::not_found) return std::optional<IdentityMarker>();
    return MarnError::io("reading identity.json", text.error());
  }
  auto unreadable = [](const json::Error& e) {
    return MarnError::make(ErrorCode::io, "identity.json is not readable: " + e.text());
  };
  auto doc = json::parse(*text);
  if (!doc) return unreadable(doc.error());
  IdentityMarker marker;
  if (auto f = json::read_members<kMarkerTable>(doc->root(), json::ReadContext{}, marker); !f)
    return unreadable(f.error());
  return std::optional<IdentityMarker>(std::move(marker));
}

Result<void> IdentityMarker::save(const std::filesystem::path& data_dir) const {
  json::Value value = json::Value::object();
  if (auto f = json::write_members<kMarkerTable>(*this, json::WriteContext{}, value); !f)
    return MarnError::make(ErrorCode::internal, std::move(f).error().text());
  auto text = json::write_pretty(value);
  if (!text) return MarnError::make(ErrorCode::internal, text.error().text());
  // The text is complete by now, so a failed conversion above leaves the existing file untouched.
  if (auto written = fsx::write_atomic(data_dir / "identity.json", *text, true); !written)
    return MarnError::io("writing identity.json", written.error());
  return {};
}

}  // namespace marn::identity

#include "daemon/core/history/entry_json.h"

#include "daemon/core/common/error_json.h"
#include "daemon/core/common/ids_json.h"
#include "daemon/core/common/path_json.h"
#include "daemon/core/receive/mediatype_json.h"
#include "daemon/core/records/record_json.h"
#include "daemon/core/records/transfer_json.h"

namespace marn::json {
namespace {

using history::FileFormat;
using history::HistoryFile;
using history::StoredEntry;

constexpr Presence O = Presence::optional;

// A key given twice, known or not, makes the file unreadable.
constexpr TableOptions kStoredOptions{.expecting = "struct StoredEntry", .unique_keys = true, .accept_array = false};

inline constexpr auto kStoredEntryTable = table<StoredEntry>(
    kStoredOptions, field("entry_id", &StoredEntry::entry_id), field("transfer_id", &StoredEntry::transfer_id),
    field("job_id", &StoredEntry::job_id, O), field("direction", &StoredEntry::direction),
    field("device_id", &StoredEntry::device_id), field("device_name", &StoredEntry::device_name),
    field("guest", &StoredEntry::guest, O), field("kind", &StoredEntry::kind, O),
    field("category", &StoredEntry::category), field("origin", &StoredEntry::origin, O),
    field("status", &StoredEntry::status), field("error", &StoredEntry::error, O), field("by", &StoredEntry::by, O),
    field("items", &StoredEntry::items, O), field("item_count", &StoredEntry::item_count, O),
    field("entry_count", &StoredEntry::entry_count, O), field("file_count", &StoredEntry::file_count, O),
    field("total_bytes", &StoredEntry::total_bytes, O), field("started_at", &StoredEntry::started_at),
    field("finished_at", &StoredEntry::finished_at), field("destination", &StoredEntry::destination, O),
    field("saved_as", &StoredEntry::saved_as, O), field("source_paths", &StoredEntry::source_paths, O),
    field("verified", &StoredEntry::verified, O), field("text_excerpt", &StoredEntry::text_excerpt, O));

inline constexpr auto kFileFormatTable =
    table<FileFormat>({.expecting = "struct FileFormat", .unique_keys = true, .accept_array = false},
                      field("format", &FileFormat::format), field("entries", &FileFormat::entries, O));

inline constexpr auto kHistoryFileTable = table<HistoryFile>(
    {.expecting = "struct HistoryFile"}, field("name", &HistoryFile::name), field("path", &HistoryFile::path),
    field("is_folder", &HistoryFile::is_folder), field("size", &HistoryFile::size),
    field("media_type", &HistoryFile::media_type), field("category", &HistoryFile::category),
    field("opens_safely", &HistoryFile::opens_safely), field("exists", &HistoryFile::exists));

}  // namespace

Outcome Codec<StoredEntry>::read(const Element& e, const ReadContext& ctx, StoredEntry& out) {
  return read_members<kStoredEntryTable>(e, ctx, out);
}
Outcome Codec<StoredEntry>::write(const StoredEntry& v, const WriteContext& ctx, Value& out) {
  out = Value::object();
  return write_members<kStoredEntryTable>(v, ctx, out);
}

Outcome Codec<FileFormat>::read(const Element& e, const ReadContext& ctx, FileFormat& out) {
  return read_members<kFileFormatTable>(e, ctx, out);
}

}  // namespace marn::json

namespace marn::history {

json::Value to_json(const HistoryEntry& entry) {
  json::Value out = json::Value::object();
  // Paths need not be UTF-8: the writer below never fails, make_valid repairs the texts.
  (void)json::write_members<json::kStoredEntryTable>(entry.stored, {}, out);
  json::Value files = json::Value::array();
  for (const HistoryFile& file : entry.files) {
    json::Value one = json::Value::object();
    (void)json::write_members<json::kHistoryFileTable>(file, {}, one);
    files.push_back(std::move(one));
  }
  out["files"] = std::move(files);
  out["opens_safely"] = entry.opens_safely;
  out["can_retry"] = entry.can_retry;
  records::form::make_valid(out);
  return out;
}

json::Value to_json(const HistoryPage& page) {
  json::Value entries = json::Value::array();
  for (const HistoryEntry& entry : page.entries) entries.push_back(to_json(entry));
  return json::Value{{"entries", std::move(entries)}, {"total", page.total}, {"matched", page.matched}};
}

}  // namespace marn::history

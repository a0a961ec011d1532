#include "daemon/core/history/entry_json.h"

#include <span>

#include "daemon/base/utf8.h"

#include "daemon/common/error_json.h"
#include "daemon/common/text_bounds.h"
#include "daemon/core/history/content.h"
#include "daemon/common/ids_json.h"
#include "daemon/common/path_json.h"
#include "daemon/core/intake/mediatype_json.h"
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

// Linux names need not be UTF-8 and the JSON writer refuses text that is not: in the stored
// file such a value is kept as its bytes, {"hex": "..."}, and read back unchanged, so that one
// odd name neither stops every later save nor is lost. Valid text is written as itself.
struct StoredBytes {
  static std::string expecting() { return "a string or an object with \"hex\""; }

  template <typename T>
  static Outcome read(const Element& e, const ReadContext& ctx, T& out) {
    if (e.is_string()) {
      out = T(std::string(e.as_string()));
      return {};
    }
    if (e.is_object()) {
      if (auto hex = e.find("hex"); hex && hex->is_string()) {
        if (auto bytes = from_hex(hex->as_string())) {
          out = T(std::move(*bytes));
          return {};
        }
      }
    }
    return detail::fault(ctx, e, detail::invalid_type(e, expecting()));
  }

  template <typename T>
  static Outcome write(const T& v, const WriteContext&, Value& out) {
    const std::string& bytes = native_of(v);
    if (utf8::is_valid(bytes)) {
      out = bytes;
    } else {
      out = Value{{"hex", ids::hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))}};
    }
    return {};
  }

private:
  static const std::string& native_of(const std::string& v) { return v; }
  static const std::string& native_of(const std::filesystem::path& v) { return v.native(); }

  static std::optional<std::string> from_hex(std::string_view hex) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      const int high = digit(hex[i]);
      const int low = digit(hex[i + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
    }
    return out;
  }
};

// An error of a stored entry: its message and path may name a file.
inline constexpr auto kStoredErrorTable = table<MarnError>(
    {.expecting = "struct MarnError"}, field("code", &MarnError::code),
    field_as<TextOfAtMost<bounds::kMessageBytes, StoredBytes>>("message", &MarnError::message),
    field_as<Optional<TextOfAtMost<bounds::kPathBytes, StoredBytes>>>("path", &MarnError::path, Presence::optional,
                                                                     WriteRule::omit_absent));

struct StoredError {
  static std::string expecting() { return "struct MarnError"; }
  static Outcome read(const Element& e, const ReadContext& ctx, MarnError& out) {
    return read_members<kStoredErrorTable>(e, ctx, out);
  }
  static Outcome write(const MarnError& v, const WriteContext& ctx, Value& out) {
    out = Value::object();
    return write_members<kStoredErrorTable>(v, ctx, out);
  }
};

// One member list for the stored file (Name and Err: the forms above) and for the
// application's view (the plain forms, made valid afterwards). Every text has the bound of
// what the daemon stores there: an entry past one is damage.
template <typename Name, typename Err>
constexpr auto entry_table(TableOptions options) {
  using Id = TextOfAtMost<bounds::kIdBytes>;
  using ItemName = TextOfAtMost<bounds::kFileNameBytes, Name>;
  using SavedName = TextOfAtMost<bounds::kSavedNameBytes, Name>;
  using Path = TextOfAtMost<bounds::kPathBytes, Name>;
  return table<StoredEntry>(
      options, field_as<Id>("entry_id", &StoredEntry::entry_id), field_as<Id>("transfer_id", &StoredEntry::transfer_id),
      field_as<Optional<Id>>("job_id", &StoredEntry::job_id, O), field("direction", &StoredEntry::direction),
      field("device_id", &StoredEntry::device_id),
      field_as<NameOfAtMost<bounds::kNameChars>>("device_name", &StoredEntry::device_name),
      field("guest", &StoredEntry::guest, O), field("kind", &StoredEntry::kind, O),
      field("category", &StoredEntry::category), field("origin", &StoredEntry::origin, O),
      field("status", &StoredEntry::status), field_as<Optional<Err>>("error", &StoredEntry::error, O),
      field("by", &StoredEntry::by, O), field_as<List<ItemName>>("items", &StoredEntry::items, O),
      field("item_count", &StoredEntry::item_count, O), field("entry_count", &StoredEntry::entry_count, O),
      field("file_count", &StoredEntry::file_count, O), field("total_bytes", &StoredEntry::total_bytes, O),
      field("started_at", &StoredEntry::started_at), field("finished_at", &StoredEntry::finished_at),
      field_as<Optional<Path>>("destination", &StoredEntry::destination, O),
      field_as<List<SavedName>>("saved_as", &StoredEntry::saved_as, O),
      field_as<List<Path>>("source_paths", &StoredEntry::source_paths, O), field("verified", &StoredEntry::verified, O),
      field_as<Optional<NameOfAtMost<history::kExcerptChars>>>("text_excerpt", &StoredEntry::text_excerpt, O));
}

// Plain strings for any member type: the view's texts are repaired by make_valid.
struct PlainName {
  static std::string expecting() { return "a string"; }
  template <typename T>
  static Outcome write(const T& v, const WriteContext& ctx, Value& out) {
    return Codec<T>::write(v, ctx, out);
  }
};

inline constexpr auto kStoredEntryTable = entry_table<StoredBytes, StoredError>(kStoredOptions);
inline constexpr auto kViewEntryTable = entry_table<PlainName, Codec<MarnError>>({});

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
  (void)json::write_members<json::kViewEntryTable>(entry.stored, {}, out);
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

#pragma once
// JSON codecs of the history's records. Include only where records are read or written: it
// pulls in the JSON library.
#include "daemon/base/json_fields.h"
#include "daemon/core/history/entry.h"

namespace marn::json {

template <>
struct Codec<history::HistoryStatus> : EnumCodec<history::HistoryStatus, history::kHistoryStatusNames> {};

// Read and written: the stored form.
template <>
struct Codec<history::StoredEntry> {
  static std::string expecting() { return "struct StoredEntry"; }
  static Outcome read(const Element& e, const ReadContext& ctx, history::StoredEntry& out);
  static Outcome write(const history::StoredEntry& v, const WriteContext& ctx, Value& out);
};

// Read only: the store writes its entries without copying them into a FileFormat.
template <>
struct Codec<history::FileFormat> {
  static std::string expecting() { return "struct FileFormat"; }
  static Outcome read(const Element& e, const ReadContext& ctx, history::FileFormat& out);
};

}  // namespace marn::json

namespace marn::history {

// The forms written for the application: every text made valid UTF-8.
json::Value to_json(const HistoryEntry& entry);
json::Value to_json(const HistoryPage& page);

}  // namespace marn::history

#pragma once
// The JSON form of a manifest entry, shared by the offer messages and the stored queue.
// Pulls in the JSON library; include it from .cpp files only.
#include <array>
#include <string_view>

#include "daemon/base/json_fields.h"
#include "daemon/core/wire/manifest.h"

namespace marn::wire::manifest {
inline constexpr std::array<std::string_view, 2> kEntryKindNames = {"file", "dir"};
}  // namespace marn::wire::manifest

namespace marn::json {

template <>
struct Codec<wire::EntryKind> : EnumCodec<wire::EntryKind, wire::manifest::kEntryKindNames> {};

}  // namespace marn::json

namespace marn::wire::manifest {

// {"path","kind","size","mtime_ms"}; "mtime_ms" is left out (not null) when there is no time.
inline const auto kEntryTable = json::table<Entry>(
    {.expecting = "struct Entry", .short_length = "struct Entry"}, json::field("path", &Entry::path),
    json::field("kind", &Entry::kind), json::field("size", &Entry::size),
    json::field("mtime_ms", &Entry::mtime_ms, json::Presence::optional, json::WriteRule::omit_absent));

}  // namespace marn::wire::manifest

namespace marn::json {

template <>
struct Codec<wire::Entry> : RecordCodec<wire::manifest::kEntryTable> {};

}  // namespace marn::json

#pragma once
// What an entry says about the content of its transfer: the media category of the whole
// transfer and the excerpt of a text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/intake/mediatype.h"

namespace marn::history {

inline constexpr std::size_t kExcerptChars = 80;

// Received items by the names they were placed under. With the destination each item is
// looked at on disk (links not followed) to tell folders from files; without one the names
// alone decide, since a bare name would be looked up relative to the daemon's own folder.
intake::Category placed_category(const std::vector<std::string>& saved_as,
                                  const std::optional<std::filesystem::path>& destination);

// The paths a user chose to send, looked at without following links; a path that cannot be
// examined counts as a file.
intake::Category common_category(const std::vector<std::filesystem::path>& paths);

// By item names only. When the transfer has more entries than items some items are
// folders: a name without "." is taken for one.
intake::Category item_category(const std::vector<std::string>& items, std::uint32_t entry_count,
                                std::uint32_t item_count);

// The first kExcerptChars characters, each white space character made one space, trimmed.
// Bytes that are not UTF-8 are replaced first.
std::string text_excerpt(std::string_view text);

}  // namespace marn::history

#pragma once
// Media categories for the history, and the media type of a file on disk from its name and
// its first bytes. A file whose bytes contradict its extension, or that looks like a
// program, is reported as "application/octet-stream" and is never safe to open.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marn::intake {

// What the history shows and filters by. "text" and "links" are given by the history to
// text transfers; files and folders get one of the first six.
enum class Category : std::uint8_t { images, documents, audio, video, folders, other_files, text, links };

inline constexpr std::array<std::string_view, 8> kCategoryNames = {"images",  "documents",   "audio", "video",
                                                                   "folders", "other_files", "text",  "links"};

std::string_view name_of(Category category);
// Exact names only.
std::optional<Category> parse_category(std::string_view name);

struct MediaKind {
  // Always one of this module's fixed texts.
  std::string_view media_type;
  Category category = Category::other_files;
  bool opens_safely = false;

  bool operator==(const MediaKind&) const = default;
};

struct MediaInfo {
  std::string_view media_type;
  Category category = Category::other_files;
  bool opens_safely = false;
  bool is_folder = false;
  // What the file system reports for the path itself; 0 for a folder.
  std::uint64_t size = 0;

  bool operator==(const MediaInfo&) const = default;
};

namespace mediatype {

inline constexpr std::size_t kSampleBytes = 4096;
inline constexpr std::string_view kOctetStream = "application/octet-stream";
inline constexpr std::string_view kDirectory = "inode/directory";

// The lower-cased text after the last "."; none for "file.", ".bashrc" or a name without ".".
std::optional<std::string> extension_of(std::string_view name);

Category category_of_name(std::string_view name, bool is_folder);

// `sample` is the start of the file, at most kSampleBytes of it.
MediaKind of_file(std::string_view name, std::span<const std::uint8_t> sample);

MediaKind of_folder(std::string_view name);

// Absent when the path cannot be examined. Symbolic links are not followed. A last name
// that is not UTF-8 counts as having no extension.
std::optional<MediaInfo> of_path(const std::filesystem::path& path);

}  // namespace mediatype
}  // namespace marn::intake

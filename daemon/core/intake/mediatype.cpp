/*
 * Works out an item's media type, category and opens_safely flag. The extension alone picks a row
 * of kTable; the first bytes then confirm that row or reduce the result to a plain octet stream,
 * but never lead to another row. of_path gathers the input from disk, in the order lstat, name,
 * sample, and passes it to of_file or of_folder. Folders are judged by name only, and no state is
 * kept between calls.
 */
#include "daemon/core/intake/mediatype.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "daemon/base/path_components.h"
#include "daemon/base/utf8.h"

namespace marn::intake {

namespace {

// Names the check that passes() runs on the sample. None accepts any bytes, so such a row rests on
// the extension and on the program check in of_file.
enum class Test : std::uint8_t { None, BeginsWith, Riff, Ftyp, Text, MpegAudio };

// Extensions must be lowercase and without the dot, because find_row compares them exactly with
// what extension_of returns. opens_safely is the most a row can grant: of_file withholds it when
// the sample is empty or fails.
struct Row {
  std::string_view extension;
  std::string_view media_type;
  Category category;
  bool opens_safely;
  Test test;
  // BeginsWith: up to two accepted signatures; Riff: the form in `first`.
  std::string_view first = {};
  // Left empty where one signature is enough; begins_with() refuses an empty prefix.
  std::string_view second = {};
};

using C = Category;
using std::string_view_literals::operator""sv;

// The sv suffix keeps the zero bytes. As a plain C string this would lose its last byte, and
// kTiffBe would end after two.
constexpr std::string_view kTiffLe = "\x49\x49\x2A\x00"sv;
constexpr std::string_view kTiffBe = "\x4D\x4D\x00\x2A"sv;
// Shared by mkv and webm, as kOgg is by ogg and opus; only the extension tells these apart.
constexpr std::string_view kEbml = "\x1A\x45\xDF\xA3"sv;
constexpr std::string_view kOgg = "OggS"sv;

// A new row needs a higher count, or the code does not compile. A count set too high would add
// rows with an empty extension, which extension_of never returns.
constexpr std::array<Row, 52> kTable = {{
    {"png", "image/png", C::images, true, Test::BeginsWith, "\x89PNG\r\n\x1A\n"sv},
    {"jpg", "image/jpeg", C::images, true, Test::BeginsWith, "\xFF\xD8\xFF"sv},
    {"jpeg", "image/jpeg", C::images, true, Test::BeginsWith, "\xFF\xD8\xFF"sv},
    {"gif", "image/gif", C::images, true, Test::BeginsWith, "GIF87a"sv, "GIF89a"sv},
    {"webp", "image/webp", C::images, true, Test::Riff, "WEBP"sv},
    {"bmp", "image/bmp", C::images, true, Test::BeginsWith, "BM"sv},
    {"tif", "image/tiff", C::images, true, Test::BeginsWith, kTiffLe, kTiffBe},
    {"tiff", "image/tiff", C::images, true, Test::BeginsWith, kTiffLe, kTiffBe},
    {"heic", "image/heic", C::images, true, Test::Ftyp},
    {"heif", "image/heif", C::images, true, Test::Ftyp},
    {"avif", "image/avif", C::images, true, Test::Ftyp},
    {"svg", "image/svg+xml", C::images, false, Test::None},
    {"ico", "image/vnd.microsoft.icon", C::images, false, Test::None},
    {"pdf", "application/pdf", C::documents, true, Test::BeginsWith, "%PDF-"sv},
    {"txt", "text/plain", C::documents, true, Test::Text},
    {"md", "text/markdown", C::documents, true, Test::Text},
    {"csv", "text/csv", C::documents, true, Test::Text},
    {"log", "text/plain", C::documents, true, Test::Text},
    {"json", "application/json", C::documents, true, Test::Text},
    {"rtf", "application/rtf", C::documents, false, Test::None},
    {"doc", "application/msword", C::documents, false, Test::None},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", C::documents, false,
     Test::None},
    {"docm", "application/vnd.ms-word.document.macroenabled.12", C::documents, false, Test::None},
    {"xls", "application/vnd.ms-excel", C::documents, false, Test::None},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", C::documents, false, Test::None},
    {"xlsm", "application/vnd.ms-excel.sheet.macroenabled.12", C::documents, false, Test::None},
    {"ppt", "application/vnd.ms-powerpoint", C::documents, false, Test::None},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation", C::documents, false,
     Test::None},
    {"odt", "application/vnd.oasis.opendocument.text", C::documents, false, Test::None},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet", C::documents, false, Test::None},
    {"odp", "application/vnd.oasis.opendocument.presentation", C::documents, false, Test::None},
    {"pages", "application/vnd.apple.pages", C::documents, false, Test::None},
    {"numbers", "application/vnd.apple.numbers", C::documents, false, Test::None},
    {"key", "application/vnd.apple.keynote", C::documents, false, Test::None},
    {"epub", "application/epub+zip", C::documents, false, Test::None},
    {"html", "text/html", C::documents, false, Test::None},
    {"htm", "text/html", C::documents, false, Test::None},
    {"xml", "application/xml", C::documents, false, Test::None},
    {"mp3", "audio/mpeg", C::audio, true, Test::MpegAudio},
    {"wav", "audio/wav", C::audio, true, Test::Riff, "WAVE"sv},
    {"flac", "audio/flac", C::audio, true, Test::BeginsWith, "fLaC"sv},
    {"ogg", "audio/ogg", C::audio, true, Test::BeginsWith, kOgg},
    {"opus", "audio/ogg", C::audio, true, Test::BeginsWith, kOgg},
    {"m4a", "audio/mp4", C::audio, true, Test::Ftyp},
    {"aac", "audio/aac", C::audio, true, Test::None},
    {"aiff", "audio/aiff", C::audio, true, Test::BeginsWith, "FORM"sv},
    {"mp4", "video/mp4", C::video, true, Test::Ftyp},
    {"m4v", "video/mp4", C::video, true, Test::Ftyp},
    {"mov", "video/quicktime", C::video, true, Test::Ftyp},
    {"mkv", "video/x-matroska", C::video, true, Test::BeginsWith, kEbml},
    {"webm", "video/webm", C::video, true, Test::BeginsWith, kEbml},
    {"avi", "video/x-msvideo", C::video, true, Test::Riff, "AVI "sv},
}};

// Bundles that hold programs or install something.
constexpr std::array<std::string_view, 17> kUnsafeFolderExtensions = {
    "app",    "pkg",    "xpc",    "mpkg",     "kext",     "wdgt",      "saver",      "appex",      "scptd",
    "bundle", "plugin", "action", "prefpane", "workflow", "framework", "mdimporter", "qlgenerator"};

// Executables of Windows, ELF and Mach-O (both byte orders, fat) and scripts.
constexpr std::array<std::string_view, 8> kProgramSignatures = {"MZ"sv,
                                                                "#!"sv,
                                                                "\x7F"
                                                                "ELF"sv,
                                                                "\xFE\xED\xFA\xCE"sv,
                                                                "\xFE\xED\xFA\xCF"sv,
                                                                "\xCE\xFA\xED\xFE"sv,
                                                                "\xCF\xFA\xED\xFE"sv,
                                                                "\xCA\xFE\xBA\xBE"sv};

const Row* find_row(std::string_view extension) {
  for (const Row& row : kTable) {
    if (row.extension == extension) return &row;
  }
  return nullptr;
}

bool begins_with(std::string_view sample, std::string_view prefix) {
  // Every string starts with the empty one, so without the first test a row with no second
  // signature would accept any sample.
  return !prefix.empty() && sample.starts_with(prefix);
}

bool passes_text(std::string_view sample) {
  // A UTF-16 byte order mark is accepted first, since such text usually holds zero bytes that the
  // next test refuses.
  if (sample.starts_with("\xFF\xFE"sv) || sample.starts_with("\xFE\xFF"sv)) return true;
  // A zero byte is valid UTF-8, so it needs a test of its own to keep binary data out.
  if (sample.find('\0') != std::string_view::npos) return false;
  // Tests for a valid prefix because the sample may end in the middle of a multi-byte character.
  return utf8::is_valid_prefix(sample);
}

bool passes(const Row& row, std::string_view sample) {
  switch (row.test) {
    case Test::None: return true;
    case Test::BeginsWith: return begins_with(sample, row.first) || begins_with(sample, row.second);
    // Bytes 0 to 3 are "RIFF", 4 to 7 a length and 8 to 11 the form, such as "WAVE", hence at
    // least 12 bytes.
    case Test::Riff: return sample.size() >= 12 && sample.starts_with("RIFF") && sample.substr(8, 4) == row.first;
    // The first four bytes are the box size, so the type starts at 4. The brand behind it is not
    // compared, which lets one test serve heic, m4a, mp4 and mov.
    case Test::Ftyp: return sample.size() >= 8 && sample.substr(4, 4) == "ftyp";
    case Test::Text: return passes_text(sample);
    case Test::MpegAudio:
      // Either an ID3 tag or an MPEG frame sync, eleven set bits: FF FB passes, while FF D8 fails
      // because D8 is below E0. The casts matter where char is signed and 0xFF would read as -1.
      return sample.starts_with("ID3") || (sample.size() >= 2 && static_cast<unsigned char>(sample[0]) == 0xFF &&
                                           static_cast<unsigned char>(sample[1]) >= 0xE0);
  }
  return false;
}

bool looks_like_program(std::string_view sample) {
  return std::any_of(kProgramSignatures.begin(), kProgramSignatures.end(),
                     [&](std::string_view sig) { return sample.starts_with(sig); });
}

}  // namespace

// The enum value is the index, so kCategoryNames must keep the order of Category; parse_category
// relies on the same order.
std::string_view name_of(Category category) { return kCategoryNames[static_cast<std::size_t>(category)]; }

std::optional<Category> parse_category(std::string_view name) {
  for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
    if (kCategoryNames[i] == name) return static_cast<Category>(i);
  }
  return std::nullopt;
}

namespace mediatype {

// "a.tar.GZ" gives "gz"; "name", "name." and ".profile" give nothing. Only ASCII letters are
// lowered, so the result does not depend on the locale.
std::optional<std::string> extension_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// Needs no file contents, yet agrees with of_file for a file of the same name, since a failed
// sample there changes the type but not the category.
Category category_of_name(std::string_view name, bool is_folder) {
  if (is_folder) return Category::folders;
  auto ext = extension_of(name);
  const Row* row = ext ? find_row(*ext) : nullptr;
  return row ? row->category : Category::other_files;
}

MediaKind of_file(std::string_view name, std::span<const std::uint8_t> sample_bytes) {
  auto ext = extension_of(name);
  const Row* row = ext ? find_row(*ext) : nullptr;
  if (!row) return {kOctetStream, Category::other_files, false};
  std::string_view sample(reinterpret_cast<const char*>(sample_bytes.data()), sample_bytes.size());
  // The program check comes before the row's own test, so it also covers rows that accept any
  // bytes. A "notes.txt" starting with "#!" stays in documents but becomes an octet stream with
  // opens_safely false.
  if (looks_like_program(sample) || !passes(*row, sample)) return {kOctetStream, row->category, false};
  // An empty sample confirms nothing, so the flag stays false for an empty file even where the
  // row's test accepts it.
  return {row->media_type, row->category, row->opens_safely && !sample.empty()};
}

// "Tool.app" gives "app", which is listed, so its flag is false. A name without an extension is
// never listed.
MediaKind of_folder(std::string_view name) {
  auto ext = extension_of(name);
  bool unsafe = ext && std::find(kUnsafeFolderExtensions.begin(), kUnsafeFolderExtensions.end(), *ext) !=
                           kUnsafeFolderExtensions.end();
  return {kDirectory, Category::folders, !unsafe};
}

std::optional<MediaInfo> of_path(const std::filesystem::path& path) {
  struct stat st {};
  // Describes a symbolic link itself, not its target, so a link is neither a folder nor a regular
  // file below.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  auto last = pathc::file_name(path);
  if (!last) return std::nullopt;
  // A name that is not valid UTF-8 is replaced by an empty one; a file then has no extension and
  // falls under other_files.
  std::string_view name = utf8::is_valid(*last) ? *last : std::string_view{};

  if (S_ISDIR(st.st_mode)) {
    MediaKind kind = of_folder(name);
    return MediaInfo{kind.media_type, kind.category, kind.opens_safely, true, 0};
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  // Links, sockets, FIFOs and devices end here, before anything is opened.
  if (!S_ISREG(st.st_mode)) return MediaInfo{kOctetStream, Category::other_files, false, false, size};

  std::array<std::uint8_t, kSampleBytes> buffer;
  std::size_t got = 0;
  // No blocking on a FIFO or device swapped in since the lstat, and no link followed.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // A failed open or read is no error here: `got` stays 0, and of_file sees an empty sample while
  // the size from lstat is still reported.
  if (fd >= 0) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) got = static_cast<std::size_t>(n);
    ::close(fd);
  }
  // The buffer is not initialised, so only the bytes actually read may be passed on.
  MediaKind kind = of_file(name, std::span(buffer.data(), got));
  return MediaInfo{kind.media_type, kind.category, kind.opens_safely, false, size};
}

}  // namespace mediatype
}  // namespace marn::intake

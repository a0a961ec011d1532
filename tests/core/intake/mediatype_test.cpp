/*
 * Turns a name and the first bytes of content into a media type, a category and a verdict on
 * whether the entry opens safely, and compares them with values written out by hand. A table
 * drives of_file with passing, failing and program-like samples, and shorter tests pin the
 * extension rule, program signatures, empty samples and folder names. The of_path tests repeat the
 * judgement on real entries in a sandbox folder. In of_file the name settles the category, while
 * the sample can only withdraw the media type and the safe verdict. The last tests cover category
 * names as plain text and as JSON.
 */
#include "daemon/core/intake/mediatype.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "daemon/core/intake/mediatype_json.h"
#include "tests/support/sandbox.h"

namespace marn::intake {

// GoogleTest finds both overloads by argument-dependent lookup, which does not search an unnamed
// namespace, so they have to stay out here beside the types. Without them a failed comparison
// falls back on generic printing.
void PrintTo(Category c, std::ostream* os) { *os << name_of(c); }
void PrintTo(const MediaKind& k, std::ostream* os) {
  *os << k.media_type << ", " << name_of(k.category) << (k.opens_safely ? ", safe" : ", not safe");
}

namespace {

using namespace std::string_literals;
using mediatype::of_file;
using mediatype::of_folder;

// The span is a view, so the text must live as long as it is used; a temporary such as "MZ" +
// row.good lasts until the end of the full expression, which is enough here. A plain literal is
// measured up to its first zero byte, so samples with zeros inside need the s suffix.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr auto Img = Category::images;
constexpr auto Doc = Category::documents;
constexpr auto Aud = Category::audio;
constexpr auto Vid = Category::video;

// An expected table entry with its samples. Rows that are not safe leave bad empty, since their
// content cannot change the verdict, and so does aac, the one safe row that takes any sample with
// bytes in it.
struct Row {
  std::string extension;
  std::string media_type;
  Category category;
  bool safe;
  std::string good;  // a sample that passes the content test
  std::string bad;   // one that fails it; empty when every sample passes
};

// The s suffix keeps the zero bytes. In a RIFF file four length bytes follow the tag, and the form
// name at offset 8 tells WEBP, WAVE and AVI apart; that is why the webp row uses a WAVE header as
// its failing sample.
const std::string kRiffWebp = "RIFF\x10\0\0\0WEBPVP8 "s;
// The literal is split because "f" is a hexadecimal digit and would otherwise be read as part of
// the \x18 escape. The four bytes in front put "ftyp" at offset 4; the heif row's failing sample
// has it at offset 0.
const std::string kFtyp =
    "\0\0\0\x18"
    "ftypheic"s;
const std::string kNotMagic = "plain words, nothing else";

// Rows written out from the table, not from the code under test.
const std::vector<Row> kRows = {
    {"png", "image/png", Img, true, "\x89PNG\r\n\x1A\n\0\0"s, "\x89PNG\r\n"},
    {"jpg", "image/jpeg", Img, true, "\xFF\xD8\xFF\xE0", "\xFF\xD8"},
    {"jpeg", "image/jpeg", Img, true, "\xFF\xD8\xFF\xDB", kNotMagic},
    {"gif", "image/gif", Img, true, "GIF89a..", "GIF88a.."},
    {"webp", "image/webp", Img, true, kRiffWebp, "RIFF\x10\0\0\0WAVE"s},
    {"bmp", "image/bmp", Img, true, "BM", "B"},
    {"tif", "image/tiff", Img, true, "II*\0"s, "II*"},
    {"tiff", "image/tiff", Img, true, "MM\0*"s, "MM*\0"s},
    {"heic", "image/heic", Img, true, kFtyp,
     "\0\0\0\x18"
     "ftyp"s.substr(0, 7)},
    {"heif", "image/heif", Img, true, kFtyp, "ftypheic"},
    {"avif", "image/avif", Img, true, kFtyp, kNotMagic},
    {"svg", "image/svg+xml", Img, false, "<svg/>", ""},
    {"ico", "image/vnd.microsoft.icon", Img, false, "\0\0\1\0"s, ""},
    {"pdf", "application/pdf", Doc, true, "%PDF-1.7", "%PDF1.7"},
    {"txt", "text/plain", Doc, true, "caf\xC3\xA9", "a\0b"s},
    {"md", "text/markdown", Doc, true, "# title", "\xC3\x28"},
    {"csv", "text/csv", Doc, true,
     "\xFF\xFE"
     "a\0"s,
     "x,\0"s},
    {"log", "text/plain", Doc, true, "\xFE\xFF\0a"s, "\x80"},
    {"json", "application/json", Doc, true, "{}", "{\0}"s},
    {"rtf", "application/rtf", Doc, false, "{\\rtf1", ""},
    {"doc", "application/msword", Doc, false, "\xD0\xCF\x11\xE0", ""},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", Doc, false, "PK\3\4"s, ""},
    {"docm", "application/vnd.ms-word.document.macroenabled.12", Doc, false, "PK", ""},
    {"xls", "application/vnd.ms-excel", Doc, false, "x", ""},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", Doc, false, "x", ""},
    {"xlsm", "application/vnd.ms-excel.sheet.macroenabled.12", Doc, false, "x", ""},
    {"ppt", "application/vnd.ms-powerpoint", Doc, false, "x", ""},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation", Doc, false, "x", ""},
    {"odt", "application/vnd.oasis.opendocument.text", Doc, false, "x", ""},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet", Doc, false, "x", ""},
    {"odp", "application/vnd.oasis.opendocument.presentation", Doc, false, "x", ""},
    {"pages", "application/vnd.apple.pages", Doc, false, "x", ""},
    {"numbers", "application/vnd.apple.numbers", Doc, false, "x", ""},
    {"key", "application/vnd.apple.keynote", Doc, false, "x", ""},
    {"epub", "application/epub+zip", Doc, false, "x", ""},
    {"html", "text/html", Doc, false, "<html>", ""},
    {"htm", "text/html", Doc, false, "<html>", ""},
    {"xml", "application/xml", Doc, false, "<?xml?>", ""},
    {"mp3", "audio/mpeg", Aud, true, "ID3\4", "ID"},
    {"wav", "audio/wav", Aud, true, "RIFF\0\0\0\0WAVEfmt "s, "RIFF\0\0\0\0WAV"s},
    {"flac", "audio/flac", Aud, true, "fLaC", "flac"},
    {"ogg", "audio/ogg", Aud, true, "OggS\0"s, "Ogg"},
    {"opus", "audio/ogg", Aud, true, "OggS", "oggs"},
    {"m4a", "audio/mp4", Aud, true,
     "\0\0\0\x20"
     "ftypM4A "s,
     "\0\0\0\x20"
     "fty"s},
    {"aac", "audio/aac", Aud, true, "\xFF\xF1", ""},
    {"aiff", "audio/aiff", Aud, true, "FORM\0\0\0\0AIFF"s, "FOR"},
    {"mp4", "video/mp4", Vid, true, kFtyp, kNotMagic},
    {"m4v", "video/mp4", Vid, true, kFtyp, kNotMagic},
    {"mov", "video/quicktime", Vid, true,
     "\0\0\0\x14"
     "ftypqt  "s,
     "\0\0\0\x14"
     "moov"s},
    {"mkv", "video/x-matroska", Vid, true, "\x1A\x45\xDF\xA3", "\x1A\x45\xDF"},
    {"webm", "video/webm", Vid, true, "\x1A\x45\xDF\xA3\x01", kNotMagic},
    {"avi", "video/x-msvideo", Vid, true, "RIFF\0\0\0\0AVI LIST"s, "RIFF\0\0\0\0AVIX"s},
};

TEST(MediaTable, EveryExtensionWithAPassingAndAFailingSample) {
  // This counts the rows above, so covering a new extension means adding a row and raising the
  // number.
  ASSERT_EQ(kRows.size(), 52u);
  std::set<std::string> seen;
  for (const Row& row : kRows) {
    // insert reports false for a repeated extension, and the assertion then ends the test at once.
    ASSERT_TRUE(seen.insert(row.extension).second) << row.extension;
    std::string name = "file." + row.extension;
    EXPECT_EQ(of_file(name, bytes(row.good)), (MediaKind{row.media_type, row.category, row.safe})) << name;
    // The second argument says whether the name belongs to a folder; here it must agree with the
    // category that of_file gives.
    EXPECT_EQ(mediatype::category_of_name(name, false), row.category) << name;
    if (!row.bad.empty()) {
      // A contradicting sample costs the entry its media type and its safe verdict but not its
      // category. For example "flac" in lower case fails the "fLaC" signature, and the result is
      // kOctetStream, still audio, not safe.
      EXPECT_EQ(of_file(name, bytes(row.bad)), (MediaKind{mediatype::kOctetStream, row.category, false}))
          << name << " with a contradicting sample";
    }
    // A program never passes, whatever the row.
    EXPECT_EQ(of_file(name, bytes("MZ" + row.good)), (MediaKind{mediatype::kOctetStream, row.category, false})) << name;
  }
}

// A dot in first place starts no extension, so ".png" has none, while "..png" has "png" because
// its last dot is the second character.
TEST(MediaTable, ExtensionIsTheLowerCasedTextAfterTheLastDot) {
  EXPECT_EQ(of_file("Photo.JPG", bytes("\xFF\xD8\xFF")), (MediaKind{"image/jpeg", Img, true}));
  // A valid GIF header under a JPEG name does not turn the entry into a GIF: the sample is tested
  // against the type the name claims, not used to find another.
  EXPECT_EQ(of_file("Photo.JPG", bytes("GIF89a")), (MediaKind{mediatype::kOctetStream, Img, false}));
  EXPECT_EQ(of_file("..png", bytes("\x89PNG\r\n\x1A\n")).media_type, "image/png");
  // Only "gz" counts here, not "tar.gz", and it has no table entry.
  EXPECT_EQ(mediatype::category_of_name("x.tar.gz", false), Category::other_files);
  EXPECT_EQ(mediatype::category_of_name("song.MP3", false), Aud);
  // The folder flag outranks a known extension.
  EXPECT_EQ(mediatype::category_of_name("song.MP3", true), Category::folders);
  // The sample is a correct PNG signature throughout, so these refusals come from the name alone.
  // The last one has the extension "png" followed by two more bytes, which is not the entry "png".
  for (std::string_view name : {"archive.zip", "README", ".bashrc", ".png", "file.", "x.p ng", "a.PnG\xC3\xA9"}) {
    EXPECT_EQ(of_file(name, bytes("\x89PNG\r\n\x1A\n")),
              (MediaKind{mediatype::kOctetStream, Category::other_files, false}))
        << name;
  }
  // Only ASCII letters are folded: a non-ASCII extension is never a table entry.
  EXPECT_EQ(mediatype::extension_of("A.\xC3\x89XE"), "\xC3\x89xe");
}

TEST(MediaTable, ProgramSignatures) {
  // The script line and the ELF sample are also valid plain text, so for a .txt name only the
  // signature test can refuse them. The four-byte Mach-O magics appear in both byte orders.
  for (std::string_view program :
       {"MZ\x90", "#!/bin/sh",
        "\x7F"
        "ELF\2",
        "\xFE\xED\xFA\xCE", "\xFE\xED\xFA\xCF", "\xCE\xFA\xED\xFE", "\xCF\xFA\xED\xFE", "\xCA\xFE\xBA\xBE\0"}) {
    EXPECT_EQ(of_file("notes.txt", bytes(program)), (MediaKind{mediatype::kOctetStream, Doc, false}))
        << testing::PrintToString(program);
  }
  // Signatures shorter than four bytes do not count as Mach-O or ELF.
  EXPECT_EQ(of_file("a.txt", bytes("\x7F"
                                   "EL")),
            (MediaKind{"text/plain", Doc, true}));
  // An .aac name is used because it has no content test of its own; under .txt these three bytes
  // would be refused as invalid UTF-8 and would show nothing about the signature length.
  EXPECT_EQ(of_file("a.aac", bytes("\xCA\xFE\xBA")), (MediaKind{"audio/aac", Aud, true}));
}

TEST(MediaTable, TextTestToleratesOnlyACharacterCutAtTheEnd) {
  std::string text(4095, 'a');
  text += "\xE2\x82";  // the first two of three bytes of a character
  EXPECT_EQ(of_file("cut.txt", bytes(text)), (MediaKind{"text/plain", Doc, true}));
  // The same two bytes with a letter after them are a broken character rather than one cut off by
  // the end of the sample, so the text is refused.
  EXPECT_FALSE(of_file("cut.txt", bytes("\xE2\x82"
                                        "a"))
                   .opens_safely);
  // The zero byte comes after 4,000 good letters, so the scan may not stop early.
  EXPECT_FALSE(of_file("zero.txt", bytes(std::string(4000, 'a') + '\0')).opens_safely);
}

// With no bytes the png signature cannot match and the media type is lost, while txt and aac keep
// theirs. The verdict is not safe in all three cases, because nothing was examined.
TEST(MediaTable, EmptySampleNeverOpensSafely) {
  EXPECT_EQ(of_file("e.png", {}), (MediaKind{mediatype::kOctetStream, Img, false}));
  EXPECT_EQ(of_file("e.txt", {}), (MediaKind{"text/plain", Doc, false}));
  EXPECT_EQ(of_file("e.aac", {}), (MediaKind{"audio/aac", Aud, false}));
}

TEST(MediaFolder, ProgramBundlesAreNotSafe) {
  // The extension is compared without regard to ASCII case, as "X.FRAMEWORK" shows.
  for (std::string_view name :
       {"Tool.app", "X.FRAMEWORK", "a.pkg", "b.xpc", "c.mpkg", "d.kext", "e.wdgt", "f.saver", "g.appex", "h.scptd",
        "i.bundle", "j.plugin", "k.action", "l.prefpane", "m.workflow", "n.mdimporter", "o.qlgenerator"}) {
    EXPECT_EQ(of_folder(name), (MediaKind{"inode/directory", Category::folders, false})) << name;
  }
  // An unknown extension does no harm to a folder. ".app" and "app" have no extension at all, and
  // "x.apps" shows that the whole extension must match, not its beginning.
  for (std::string_view name : {"Photos.2024", "Notes", ".app", "app", "x.apps"}) {
    EXPECT_EQ(of_folder(name), (MediaKind{"inode/directory", Category::folders, true})) << name;
  }
}

TEST(MediaPath, ExaminesWhatIsOnDiskWithoutFollowingLinks) {
  test::Sandbox box;
  // The sizes expected below follow from these texts: four bytes and " rest" make 9, and the fake
  // picture has 16.
  auto photo = box.write("photo.jpg", "\xFF\xD8\xFF\xE0 rest");
  auto fake = box.write("fake.jpg", "MZ not a picture");
  auto big = box.write("big.txt", std::string(5000, 'x'));
  std::filesystem::create_directory(box / "Tool.app");
  // The target is a good JPEG, so following the link would yield image/jpeg and a safe verdict,
  // which the checks below would notice.
  std::filesystem::create_symlink(photo, box / "link.jpg");

  EXPECT_EQ(mediatype::of_path(photo), (MediaInfo{"image/jpeg", Img, true, false, 9}));
  EXPECT_EQ(mediatype::of_path(fake), (MediaInfo{mediatype::kOctetStream, Img, false, false, 16}));
  EXPECT_EQ(mediatype::of_path(big), (MediaInfo{"text/plain", Doc, true, false, 5000}));
  // A folder reports size 0, and its verdict depends on its name even though it is empty.
  EXPECT_EQ(mediatype::of_path(box / "Tool.app"), (MediaInfo{"inode/directory", Category::folders, false, true, 0}));
  // A trailing "/" or "." still names the folder.
  EXPECT_EQ(mediatype::of_path((box / "Tool.app").string() + "/.").value().opens_safely, false);
  auto link = mediatype::of_path(box / "link.jpg");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->media_type, mediatype::kOctetStream);
  EXPECT_EQ(link->category, Category::other_files);
  EXPECT_FALSE(link->is_folder);
  // On POSIX systems the size of a link is the length of the target path stored in it; the 9 bytes
  // of the picture would mean the link had been followed.
  EXPECT_EQ(link->size, photo.string().size());

  // There is no result for an entry that does not exist, nor for a path that ends without a name
  // of its own, such as the root or a final "..".
  EXPECT_FALSE(mediatype::of_path(box / "missing.jpg"));
  EXPECT_FALSE(mediatype::of_path("/"));
  EXPECT_FALSE(mediatype::of_path(box / "Tool.app" / ".."));
}

TEST(MediaPath, NameThatIsNotUtf8HasNoExtension) {
  test::Sandbox box;
  // The byte 0xFF cannot occur in UTF-8. The content is a correct JPEG start, so the missing type
  // below is due to the name alone. The file system must accept arbitrary bytes in names.
  auto odd = box.write("odd\xFF.jpg", "\xFF\xD8\xFF");
  auto info = mediatype::of_path(odd);
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (MediaInfo{mediatype::kOctetStream, Category::other_files, false, false, 3}));
}

TEST(CategoryName, RoundTripsAndRefusesOtherSpellings) {
  // The cast covers the values 0 to 7; an enumerator numbered beyond that is tested only once this
  // bound is raised.
  for (int i = 0; i < 8; ++i) {
    auto c = static_cast<Category>(i);
    EXPECT_EQ(parse_category(name_of(c)), c);
  }
  EXPECT_EQ(name_of(Category::other_files), "other_files");
  // Parsing is exact: neither a capital letter nor a hyphen in place of the underscore is
  // accepted.
  EXPECT_EQ(parse_category("Images"), std::nullopt);
  EXPECT_EQ(parse_category("other-files"), std::nullopt);
}

TEST(CategoryJson, ReadsTheNameOrItsOneMemberObject) {
  EXPECT_EQ(*json::read_text<Category>(R"("links")"), Category::links);
  // In the object form the member's name carries the category and its value must be null. A value
  // of 1 or a second member is refused below.
  EXPECT_EQ(*json::read_text<Category>(R"({"video": null})"), Category::video);
  for (const char* text : {R"("Links")", R"("link")", "3", R"({"video": 1})", R"({"video": null, "audio": null})"}) {
    EXPECT_FALSE(json::read_text<Category>(text).ok()) << text;
  }
  json::Value out;
  // Writing gives the plain string, although reading takes both forms.
  ASSERT_TRUE(json::Codec<Category>::write(Category::other_files, {}, out));
  EXPECT_EQ(out, "other_files");
}

}  // namespace
}  // namespace marn::intake

// The category of a transfer by what it placed, what its user chose or its item names, and
// the excerpt of a text.
#include "daemon/core/history/content.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

using intake::Category;

// The folder on disk decides between folder and file, then the names decide the kind. Album and
// a.jpg together are mixed, hence other_files. link.jpg points to a folder but is judged as a file
// by its name, and missing.mp3, which does not exist, still gives audio.
TEST(HistoryCategory, PlacedItemsAreLookedAtInTheirFolder) {
  Sandbox box;
  std::filesystem::create_directories(box / "dl/Album");
  box.write("dl/a.jpg", "x");
  box.write("dl/b.png", "x");
  std::filesystem::create_symlink("Album", box / "dl/link.jpg");  // a link to a folder is no folder
  struct Case {
    std::vector<std::string> names;
    Category expected;
  };
  const std::vector<Case> cases = {
      {{"Album", "a.jpg"}, Category::other_files},
      {{"a.jpg", "b.png"}, Category::images},
      {{"Album"}, Category::folders},
      {{"link.jpg", "a.jpg"}, Category::images},
      {{"missing.mp3"}, Category::audio},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(history::placed_category(c.names, box / "dl"), c.expected) << c.names.front();
  }
}

// Without a destination the bare names were once looked up relative to the daemon's working
// folder, so a folder there named like a placed file changed the category.
TEST(HistoryCategory, WithoutDestinationNamesAloneDecide) {
  Sandbox box;
  std::filesystem::create_directories(box / "photo.jpg");
  const std::filesystem::path before = std::filesystem::current_path();
  // The working folder now holds a folder called photo.jpg, so any lookup of the bare name would
  // find it and answer folders instead of images.
  std::filesystem::current_path(box.path());
  const Category found = history::placed_category({"photo.jpg"}, std::nullopt);
  // Put back before the check, since the working folder belongs to the whole process and other
  // tests run in it.
  std::filesystem::current_path(before);
  EXPECT_EQ(found, Category::images);
}

TEST(HistoryCategory, ChosenPaths) {
  Sandbox box;
  std::filesystem::create_directories(box / "Music");
  box.write("song.mp3", "x");
  box.write("b.ogg", "x");
  struct Case {
    const char* what;
    std::vector<std::filesystem::path> paths;
    Category expected;
  };
  const std::vector<Case> cases = {
      {"two audio files", {box / "song.mp3", box / "b.ogg"}, Category::audio},
      {"a folder and a file", {box / "Music", box / "song.mp3"}, Category::other_files},
      {"a folder", {box / "Music"}, Category::folders},
      {"a path that is gone counts as a file", {box / "gone.mp3", box / "song.mp3"}, Category::audio},
      {"a name that is not UTF-8", {box / "\xff.mp3"}, Category::other_files},
      {"the root: a folder without a name", {"/"}, Category::folders},
  };
  for (const Case& c : cases) EXPECT_EQ(history::common_category(c.paths), c.expected) << c.what;
}

// Names alone do not tell a folder from a file, so the counts help: five entries for two items
// means that something was nested, and Report and Music are taken as folders. With one entry for
// one item nothing can be inside, and Report is a file of no known kind.
TEST(HistoryCategory, ItemNames) {
  struct Case {
    std::vector<std::string> items;
    std::uint32_t entries, items_count;
    Category expected;
  };
  const std::vector<Case> cases = {
      {{"Report", "b.txt"}, 5, 2, Category::other_files},
      {{"Report", "Music"}, 5, 2, Category::folders},
      {{"a.mp4", "b.mkv"}, 5, 2, Category::video},
      {{"Report"}, 1, 1, Category::other_files},  // as many entries as items: a file
      {{"a.pdf", "b.docx"}, 2, 2, Category::documents},
      {{}, 3, 0, Category::other_files},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(history::item_category(c.items, c.entries, c.items_count), c.expected)
        << (c.items.empty() ? "no items" : c.items.front());
  }
}

// The limit is 80 characters, not bytes: a hundred two-byte letters are cut to 80 letters, which
// are 160 bytes. White space is replaced one for one, so a newline and a tab leave two spaces, and
// both ends are trimmed.
TEST(HistoryExcerpt, FirstCharactersWithWhiteSpaceFolded) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string e_acute = "\xc3\xa9";
  std::string hundred_e;
  for (int i = 0; i < 100; ++i) hundred_e += e_acute;
  std::string eighty_e;
  for (int i = 0; i < 80; ++i) eighty_e += e_acute;
  // The text with the line separator is split into pieces because a hex escape takes in every hex
  // digit that follows, and b and c are hex digits. In the last case the cut at 80 leaves 79
  // letters and a space, and the trim then removes that space.
  const std::vector<Case> cases = {
      {"  hello\n\tworld  ", "hello  world"},
      {std::string(100, 'a'), std::string(80, 'a')},
      {hundred_e, eighty_e},
      {"a\xe2\x80\xa8"
       "b\xc2\xa0"
       "c",
       "a b c"},  // line separator, no-break space
      {" \t\n ", ""},
      {"x\xff", "x\xef\xbf\xbd"},
      {std::string(79, 'a') + "  tail", std::string(79, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(history::text_excerpt(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace marn::test

// The filter of one entry and the page bounds.
#include "daemon/core/history/query.h"

#include <limits>

#include <gtest/gtest.h>

#include "tests/core/history/samples.h"

namespace marn::test {
namespace {

using history::HistoryQuery;
using history::Matcher;

// Only the words are set, so the other filters keep their defaults and the result depends on the
// text search alone.
bool finds(const std::string& words, const history::StoredEntry& entry) {
  HistoryQuery query;
  query.query = words;
  return Matcher(query).matches(entry);
}

TEST(HistoryMatch, WordsAreSearchedInNamesOnly) {
  history::StoredEntry item = sample_entry(1);
  item.items = {"holiday.jpg"};
  history::StoredEntry source = sample_entry(2);
  source.source_paths = {"/x/photo.JPG"};
  history::StoredEntry folder_only = sample_entry(3);
  // With the sample item name cleared, "jpg" is left only in a folder of the source path and in
  // the error message. A match here would mean that one of those is searched, while the last part
  // of the path, "a.txt", is the name that counts.
  folder_only.items = {};
  folder_only.source_paths = {"/jpg/a.txt"};
  folder_only.error = MarnError::make(ErrorCode::io, "jpg");
  history::StoredEntry placed = sample_entry(4);
  placed.saved_as = {"Ünïcode.JPG"};

  EXPECT_TRUE(finds(" JPG ", item));
  EXPECT_TRUE(finds(" JPG ", source));
  EXPECT_FALSE(finds(" JPG ", folder_only));
  EXPECT_TRUE(finds("\xe3\x80\x80jpg\t", placed));  // ideographic space trimmed too
  // Words that are empty, or empty once trimmed, filter nothing: the entry matches although none
  // of its names was asked for.
  EXPECT_TRUE(finds("", folder_only));
  EXPECT_TRUE(finds("   ", folder_only));
  EXPECT_FALSE(finds(sample_entry(3).transfer_id, folder_only));
}

TEST(HistoryMatch, UnicodeLowerCase) {
  history::StoredEntry entry = sample_entry(1);
  entry.device_name = "Büro-ΣΤΟΎΝΤΙΟ";
  entry.items = {"ÄPFEL.txt", "Kitchen.txt"};
  entry.text_excerpt = "Grüße aus İzmir";
  struct Case {
    const char* words;
    bool found;
  };
  // Both sides are lowered, not folded: "GRÜSSE" becomes "grüsse", which is not in "grüße aus",
  // while "grüße" is. Accents count, so "apfel" misses "äpfel". The hits on "büro" and "grüße"
  // show that the device name and the text excerpt are searched as well as the items.
  const std::vector<Case> cases = {
      {"äpfel", true},    {"ÄPFEL", true}, {"büro", true},   {"στούντιο", true},     {"BÜRO-σ", true},
      {"GRÜSSE", false},  {"grüße", true}, {"apfel", false}, {"\u212aITCHEN", true},  // the Kelvin sign lowers to an
                                                                                      // ASCII k
      {"kitchén", false},
  };
  for (const Case& c : cases) EXPECT_EQ(finds(c.words, entry), c.found) << c.words;
}

TEST(HistoryMatch, MembersAndTimeBounds) {
  history::StoredEntry entry = sample_entry(1);  // sent to id_of(1), completed, documents, finished at 1001
  struct Case {
    const char* what;
    HistoryQuery query;
    bool found;
  };
  // Each case sets one filter, so a wrong result points at that filter. Both time bounds include
  // the second they name: 1001 matches as since and as until. A guest filter of false is a real
  // condition and differs from one left unset.
  const std::vector<Case> cases = {
      {"since at finished_at", {.since = 1001}, true},
      {"since after", {.since = 1002}, false},
      {"until at finished_at", {.until = 1001}, true},
      {"until before", {.until = 1000}, false},
      {"direction", {.direction = records::Direction::receive}, false},
      {"device", {.device_id = id_of(2)}, false},
      {"same device", {.device_id = id_of(1)}, true},
      {"status", {.status = history::HistoryStatus::failed}, false},
      {"category", {.category = intake::Category::documents}, true},
      {"guest true", {.guest = true}, false},
      {"guest false", {.guest = false}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(Matcher(c.query).matches(entry), c.found) << c.what;
}

// An absent size gives 100 and a given one is held between 1 and 500, so 0 becomes 1 and 1000
// becomes 500. The largest 64-bit value must also end at 500 rather than be cut to a narrower type
// first.
TEST(HistoryMatch, PageSize) {
  EXPECT_EQ(history::page_size(std::nullopt), 100u);
  EXPECT_EQ(history::page_size(0), 1u);
  EXPECT_EQ(history::page_size(7), 7u);
  EXPECT_EQ(history::page_size(1000), 500u);
  EXPECT_EQ(history::page_size(std::numeric_limits<std::uint64_t>::max()), 500u);
}

}  // namespace
}  // namespace marn::test

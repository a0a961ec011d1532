// "history.json": what loading makes of a file as found, the written form (also after each kind
// of change, with the entries written before kept), the put rule and its cap, and the
// retention boundary.
#include "daemon/core/history/store.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon/core/history/entry_json.h"
#include "tests/core/history/samples.h"
#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

using history::HistoryStore;
using history::StoredEntry;
using Json = nlohmann::ordered_json;

// Has to pass as a device id, since one entry with a malformed id makes the whole file damage.
constexpr std::string_view kDevice = "aeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaq";

// Builds one entry as raw JSON with only the basic members. The extra members come without braces
// or a leading comma, and must not repeat a key already written here, because a key given twice is
// damage in itself.
std::string entry_text(std::string_view extra_members, bool with_finished = true) {
  std::string text = std::string(R"({"entry_id":"e1","transfer_id":"t1","direction":"send","device_id":")") +
                     std::string(kDevice) + R"(","device_name":"Study","category":"images","status":"failed",)" +
                     R"("started_at":5)";
  if (with_finished) text += R"(,"finished_at":6)";
  if (!extra_members.empty()) text += "," + std::string(extra_members);
  return text + "}";
}

// Takes the entries as comma-separated objects without the brackets. The format is pasted in as
// raw text, so it needs its own quotes if it is to be a string.
std::string file_text(const std::string& entries, std::string_view format = "1") {
  return std::string(R"({"format":)") + std::string(format) + R"(,"entries":[)" + entries + "]}";
}

TEST(HistoryStoreLoad, FilesAsFound) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t entries;
    bool set_aside;
  };
  // One bad entry condemns the whole file. A format must be present but 7 is accepted, while the
  // entries may be missing altogether. Unknown keys pass, yet even an unknown key given twice does
  // not.
  const std::vector<Case> cases = {
      {"not JSON", "{\"format\":1,", 0, true},
      {"an entry without finished_at", file_text(entry_text("", false)), 0, true},
      {"an entry whose device is no device id",
       file_text(R"({"entry_id":"e","transfer_id":"t","direction":"send","device_id":"x","device_name":"",)"
                 R"("category":"images","status":"failed","started_at":1,"finished_at":1})"),
       0, true},
      {"a key given twice", file_text(entry_text(R"("extra":1,"extra":2)")), 0, true},
      {"no format", R"({"entries":[]})", 0, true},
      {"format 7 reads normally", file_text(entry_text(""), "7"), 1, false},
      {"unknown keys are ignored", file_text(entry_text(R"("later":{"x":1})")), 1, false},
      {"no entries member", R"({"format":1})", 0, false},
  };
  for (const Case& c : cases) {
    Sandbox box;
    const auto file = box.write("history.json", c.text);
    const HistoryStore store = HistoryStore::load(box.path());
    EXPECT_EQ(store.entries().size(), c.entries) << c.what;
    // The entry count alone cannot tell damage from an empty history: the file without an entries
    // member also gives 0 but stays in place.
    EXPECT_EQ(std::filesystem::exists(box / "history.json.damaged"), c.set_aside) << c.what;
    // Setting aside is a move that keeps the content: the old name is gone and the new one holds
    // the same bytes, so nothing written by hand is lost.
    if (c.set_aside) {
      EXPECT_FALSE(std::filesystem::exists(file)) << c.what;
      EXPECT_EQ(Sandbox::read(box / "history.json.damaged"), c.text) << c.what;
    }
  }
}

// Each text member holds at most what the daemon stores there: one longer (a device name of
// 250 MiB written by hand) makes the file damage rather than an entry that every listing
// carries. Names count characters, the others bytes.
TEST(HistoryStoreLoad, TextsPastTheirBoundsAreDamage) {
  struct Case {
    const char* member;
    std::string (*of)(std::size_t);  // the member's JSON value for a text of n units
    // The largest accepted n; one more must turn the file into damage.
    std::size_t bound;
  };
  auto text = [](std::size_t n) { return "\"" + std::string(n, 'a') + "\""; };
  // Tells characters from bytes: 64 of these take 128 bytes, so a limit counted in bytes would
  // refuse a device name that is allowed.
  auto two_byte_chars = [](std::size_t n) {
    std::string out = "\"";
    for (std::size_t i = 0; i < n; ++i) out += "\u00e9";
    return out + "\"";
  };
  // The long text comes second, after a harmless "x", so a check of the first element alone would
  // not be enough.
  auto list_of = [](std::size_t n) { return "[\"x\",\"" + std::string(n, 'a') + "\"]"; };
  auto error_path = [](std::size_t n) { return R"({"code":"io","message":"m","path":")" + std::string(n, 'a') + "\"}"; };
  const std::vector<Case> cases = {
      {"device_name", two_byte_chars, 64}, {"destination", text, 4096}, {"items", list_of, 255},
      {"source_paths", list_of, 4096},     {"error", error_path, 4096},
  };
  for (const Case& c : cases) {
    for (const std::size_t n : {c.bound, c.bound + 1}) {
      SCOPED_TRACE(testing::Message() << c.member << " of " << n);
      Sandbox box;
      std::string entry = entry_text(std::string("\"") + c.member + "\":" + c.of(n));
      // The basic entry already names the device. Without cutting out those 22 characters the key
      // would stand there twice, and the file would be damage at 64 characters too, for the wrong
      // reason.
      if (std::string_view(c.member) == "device_name") entry.replace(entry.find(R"("device_name":"Study",)"), 22, "");
      box.write("history.json", file_text(entry));
      const HistoryStore store = HistoryStore::load(box.path());
      EXPECT_EQ(store.entries().size(), n == c.bound ? 1u : 0u);
      EXPECT_EQ(std::filesystem::exists(box / "history.json.damaged"), n > c.bound);
    }
  }
}

TEST(HistoryStoreLoad, MissingFileGivesNothingAndCreatesNothing) {
  Sandbox box;
  EXPECT_TRUE(HistoryStore::load(box.path()).entries().empty());
  EXPECT_TRUE(std::filesystem::is_empty(box.path()));
}

TEST(HistoryStoreLoad, AbsentMembersTakeTheirDefaults) {
  Sandbox box;
  box.write("history.json", file_text(entry_text("")));
  const HistoryStore store = HistoryStore::load(box.path());
  ASSERT_EQ(store.entries().size(), 1u);
  const StoredEntry& e = store.entries()[0];
  EXPECT_EQ(e.kind, records::TransferKind::files);
  // Optional members that are absent stay unset instead of turning into empty values, so "no
  // destination" can be told from a destination that is an empty text.
  EXPECT_FALSE(e.job_id || e.origin || e.error || e.by || e.destination || e.text_excerpt);
  EXPECT_TRUE(e.items.empty() && e.saved_as.empty() && e.source_paths.empty());
  EXPECT_EQ(e.status, history::HistoryStatus::failed);
  EXPECT_EQ(e.category, intake::Category::images);
}

TEST(HistoryStoreLoad, GuestEntriesAreDroppedAndTheFileWrittenWithoutThem) {
  Sandbox box;
  const std::string guest = R"({"entry_id":"e2","transfer_id":"t2","direction":"receive","device_id":")" +
                            std::string(kDevice) +
                            R"(","device_name":"G","guest":true,"category":"images","status":"completed",)"
                            R"("started_at":5,"finished_at":6})";
  // The guest entry comes first, so the entry that is kept has to move up to index 0 both in
  // memory and in the file.
  box.write("history.json", file_text(guest + "," + entry_text("")));
  const HistoryStore store = HistoryStore::load(box.path());
  ASSERT_EQ(store.entries().size(), 1u);
  EXPECT_EQ(store.entries()[0].transfer_id, "t1");
  // No save was called here: the load itself has written the file again without the guest entry.
  const Json written = Json::parse(Sandbox::read(box / "history.json"));
  ASSERT_EQ(written["entries"].size(), 1u);
  EXPECT_EQ(written["entries"][0]["transfer_id"], "t1");
}

// A file that cannot be read at all is no proof of damage: it is neither moved nor changed,
// and only the next change of the history writes over it.
TEST(HistoryStoreLoad, UnreadableFileStaysUntilTheNextSave) {
  Sandbox box;
  // The link points at itself, so opening it fails even for root, which a file with its
  // permissions removed would not ensure.
  std::filesystem::create_symlink("history.json", box / "history.json");  // a loop: reading fails
  HistoryStore store = HistoryStore::load(box.path());
  EXPECT_TRUE(store.entries().empty());
  // Looks at the link itself without following it; a plain existence check would run into the
  // loop.
  EXPECT_TRUE(std::filesystem::is_symlink(box / "history.json"));
  EXPECT_FALSE(std::filesystem::exists(box / "history.json.damaged"));

  store.put(sample_entry(1));
  store.save();
  // The save must put a regular file in the place of the link. Writing through the link would fail
  // on the same loop.
  ASSERT_FALSE(std::filesystem::is_symlink(box / "history.json"));
  EXPECT_EQ(HistoryStore::load(box.path()).entries(), store.entries());
}

TEST(HistoryStoreSave, WrittenFormIsCompactPrivateAndComplete) {
  Sandbox box;
  HistoryStore store = HistoryStore::load(box.path());
  StoredEntry e = sample_entry(1);
  e.error = MarnError::make(ErrorCode::unreachable, "gone");
  e.destination = "/dl";
  e.saved_as = {"a.txt"};
  store.put(e);
  store.save();

  const std::string text = Sandbox::read(box / "history.json");
  // Holds only while no stored value contains a blank, so the texts chosen for this entry must
  // stay free of spaces.
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat((box / "history.json").c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The ordered JSON type keeps the keys as they stand in the file. The default type of the
  // library sorts them, and the checks of key order below would then say nothing about the file.
  const Json file = Json::parse(text);
  EXPECT_EQ(file.begin().key(), "format");
  EXPECT_EQ(file["format"], 1);
  std::vector<std::string> keys;
  for (const auto& [key, value] : file["entries"][0].items()) keys.push_back(key);
  const std::vector<std::string> expected = {
      "entry_id",   "transfer_id",  "job_id",     "direction",   "device_id",  "device_name", "guest",
      "kind",       "category",     "origin",     "status",      "error",      "by",          "items",
      "item_count", "entry_count",  "file_count", "total_bytes", "started_at", "finished_at", "destination",
      "saved_as",   "source_paths", "verified",   "text_excerpt"};
  EXPECT_EQ(keys, expected);
  // Unset members are written as null and empty lists as [], not left out, so each key in the list
  // above appears even for a sparse entry.
  EXPECT_TRUE(file["entries"][0]["job_id"].is_null());
  EXPECT_EQ(file["entries"][0]["source_paths"], Json::array());
  EXPECT_EQ(file["entries"][0]["error"]["code"], "unreachable");
  EXPECT_EQ(HistoryStore::load(box.path()).entries(), store.entries());
}

// A save puts the entries written before in as they were written: after every kind of change
// the file is exactly the whole list written afresh, and reads back as the entries held.
TEST(HistoryStoreSave, EveryChangeLeavesTheFileAsTheWholeListWrittenAfresh) {
  Sandbox box;
  place_history(box.path(), {sample_entry(1), sample_entry(2), sample_entry(3), sample_entry(4)});
  HistoryStore store = HistoryStore::load(box.path());
  struct Step {
    std::string name;
    std::function<void(HistoryStore&)> change;
  };
  // The steps build on each other in one store, so their order matters. Starting from 1, 2, 3, 4,
  // the list becomes 1, 2, 3, 4, 5, then 1, 3, 4, 5, 2 once transfer 2 is put again, and 3, 4, 5,
  // 2 after the removal.
  const std::vector<Step> steps = {
      {"nothing: every entry as loaded", [](HistoryStore&) {}},
      {"a new entry", [](HistoryStore& s) { s.put(sample_entry(5)); }},
      {"the same transfer again, moved to the newest place",
       [](HistoryStore& s) {
         StoredEntry again = sample_entry(2);
         again.status = history::HistoryStatus::completed;
         again.saved_as = {"again.txt"};
         s.put(again);
       }},
      {"an entry changed where it was found",
       [](HistoryStore& s) {
         // The entry is changed through the pointer, without a put, so the store is not told. The
         // save still has to write the new members instead of the text it wrote for this entry
         // before.
         StoredEntry* found = s.find_transfer(sample_entry(3).transfer_id);
         ASSERT_NE(found, nullptr);
         found->destination = "/dl/texts";
         found->saved_as.push_back("note.txt");
       }},
      {"an entry removed", [](HistoryStore& s) { EXPECT_EQ(s.remove(sample_entry(1).entry_id), 1u); }},
      {"the older ones expired, first and last", [](HistoryStore& s) { EXPECT_EQ(s.drop_expired(10, 1013), 2u); }},
      {"a new entry after the expiry", [](HistoryStore& s) { s.put(sample_entry(6)); }},
      {"cleared, then one entry", [](HistoryStore& s) {
         EXPECT_GT(s.clear(), 0u);
         s.put(sample_entry(7));
       }}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(store);
    store.save();
    Sandbox fresh;
    // Writes the held entries from nothing into a second folder, which gives the reference text:
    // any stale, missing or misplaced entry in the saved file shows up as a difference in bytes.
    place_history(fresh.path(), store.entries());
    EXPECT_EQ(Sandbox::read(box / "history.json"), Sandbox::read(fresh / "history.json"));
    EXPECT_EQ(HistoryStore::load(box.path()).entries(), store.entries());
  }
}

// Linux names need not be UTF-8 and the JSON writer refuses text that is not: such names are
// stored as their bytes, so that this entry and every later save go through, losslessly.
TEST(HistoryStoreSave, NamesThatAreNotUtf8SurviveSaving) {
  Sandbox box;
  HistoryStore store = HistoryStore::load(box.path());
  StoredEntry odd = sample_entry(1);
  // The byte E9 opens a longer UTF-8 sequence, but a dot follows, so the text is invalid. The
  // plain path beside it shows that the choice of form is made for each name, not for the whole
  // list.
  odd.source_paths = {"/home/u/caf\xE9.txt", "/home/u/plain.txt"};
  odd.items = {"caf\xE9.txt"};
  odd.destination = std::filesystem::path("/dl/\xFF\xFE");
  odd.saved_as = {"x\xC3"};
  odd.error = MarnError{.code = ErrorCode::not_found, .message = "/home/u/caf\xE9.txt: gone", .path = "caf\xE9.txt"};
  store.put(odd);
  // An ordinary entry after the odd one shows that a single bad name does not keep the rest of the
  // history from being saved.
  store.put(sample_entry(2));
  store.save();

  const Json file = Json::parse(Sandbox::read(box / "history.json"));
  ASSERT_EQ(file["entries"].size(), 2u);
  const Json& first = file["entries"][0];
  // The whole path is written as hex, not just its bad byte: 2f is the first slash and e9 the byte
  // that is not UTF-8.
  EXPECT_EQ(first["source_paths"][0], Json({{"hex", "2f686f6d652f752f636166e92e747874"}}));
  EXPECT_EQ(first["source_paths"][1], "/home/u/plain.txt");
  EXPECT_EQ(first["error"]["code"], "not_found");

  const HistoryStore loaded = HistoryStore::load(box.path());
  EXPECT_EQ(loaded.entries(), store.entries());
  EXPECT_FALSE(std::filesystem::exists(box / "history.json.damaged"));

  // The application is shown text, the bad bytes replaced.
  history::HistoryEntry shown;
  shown.stored = odd;
  const json::Value view = history::to_json(shown);
  // The replacement character does not tell which byte stood there, so this view cannot be turned
  // back into the name; only the hex form in the file can.
  EXPECT_EQ(view["source_paths"][0], "/home/u/caf\uFFFD.txt");
  EXPECT_EQ(view["error"]["path"], "caf\uFFFD.txt");
}

TEST(HistoryStoreLoad, StoredBytesMustBeWellFormedHex) {
  // In turn: an odd number of digits, characters that are not hex digits, upper case, an unknown
  // key, and a value that is neither text nor object. Accepting lower case only leaves one written
  // form for any given bytes.
  for (const std::string bad : {R"({"hex":"2"})", R"({"hex":"zz"})", R"({"hex":"2F"})", R"({"bytes":"2f"})", "7"}) {
    SCOPED_TRACE(bad);
    Sandbox box;
    box.write("history.json", file_text(entry_text(R"("destination":)" + bad)));
    EXPECT_TRUE(HistoryStore::load(box.path()).entries().empty());
    EXPECT_TRUE(std::filesystem::exists(box / "history.json.damaged"));
  }
}

TEST(HistoryStorePut, SameTransferKeepsItsIdAndMovesToTheNewestPlace) {
  Sandbox box;
  HistoryStore store = HistoryStore::load(box.path());
  store.put(sample_entry(1));
  store.put(sample_entry(2));
  StoredEntry again = sample_entry(1);
  // A different entry id on the same transfer makes it visible which id survives: the one stored
  // first is kept, while the status comes from the new entry.
  again.entry_id = hex_id('f', 9);
  again.status = history::HistoryStatus::completed;
  store.put(again);

  ASSERT_EQ(store.entries().size(), 2u);
  EXPECT_EQ(store.entries()[0].transfer_id, sample_entry(2).transfer_id);
  EXPECT_EQ(store.entries()[1].entry_id, sample_entry(1).entry_id);
  EXPECT_EQ(store.entries()[1].status, history::HistoryStatus::completed);
}

TEST(HistoryStorePut, TheCapDropsTheOldest) {
  Sandbox box;
  std::vector<StoredEntry> full;
  for (std::uint32_t n = 1; n <= history::kMaxEntries; ++n) full.push_back(sample_entry(n));
  // The full list is placed as a file and loaded, which also shows that a history exactly at the
  // cap loads without losing an entry.
  place_history(box.path(), full);
  HistoryStore store = HistoryStore::load(box.path());
  ASSERT_EQ(store.entries().size(), history::kMaxEntries);
  store.put(sample_entry(history::kMaxEntries + 1));
  ASSERT_EQ(store.entries().size(), history::kMaxEntries);
  // Entry 1 made room for the new one, so the list now runs from 2 to one past the cap, with the
  // length unchanged.
  EXPECT_EQ(store.entries().front().transfer_id, sample_entry(2).transfer_id);
  EXPECT_EQ(store.entries().back().transfer_id, sample_entry(history::kMaxEntries + 1).transfer_id);
  store.save();
  const HistoryStore loaded = HistoryStore::load(box.path());
  EXPECT_EQ(loaded.entries().size(), history::kMaxEntries);
  EXPECT_EQ(loaded.entries().front().transfer_id, sample_entry(2).transfer_id);
}

TEST(HistoryStoreRetention, DropsAtThePeriodAndNeverOverflows) {
  constexpr std::uint64_t kOneWeek = 604800;
  constexpr std::uint64_t kNow = 10'000'000;
  Sandbox box;
  HistoryStore store = HistoryStore::load(box.path());
  StoredEntry exactly = sample_entry(1), younger = sample_entry(2), far = sample_entry(3);
  // An entry expires when its age reaches the period. This one finished at 9,395,200 and is
  // exactly 604,800 seconds old, so it goes; the next is one second younger and stays.
  exactly.finished_at = kNow - kOneWeek;
  younger.finished_at = kNow - kOneWeek + 1;
  // Lies far after the present, where plain unsigned arithmetic wraps. Now minus this time would
  // come out as 10,000,002, and this time plus a week as 604,798; either would make the entry look
  // expired.
  far.finished_at = std::numeric_limits<std::uint64_t>::max() - 1;
  for (const StoredEntry& e : {exactly, younger, far}) store.put(e);

  EXPECT_EQ(store.drop_expired(kOneWeek, kNow), 1u);
  ASSERT_EQ(store.entries().size(), 2u);
  EXPECT_EQ(store.entries()[0].transfer_id, younger.transfer_id);
  EXPECT_EQ(store.entries()[1].transfer_id, far.transfer_id);
  // Now the clock stands at the finish time of the far entry, whose age is 0, so it stays and only
  // the younger one goes.
  EXPECT_EQ(store.drop_expired(kOneWeek, std::numeric_limits<std::uint64_t>::max() - 1), 1u);
  EXPECT_EQ(store.entries().size(), 1u);
  // The remaining entry finished at 2^64 - 2, and a file holding so large a number must still
  // load.
  store.save();
  EXPECT_EQ(HistoryStore::load(box.path()).entries().size(), 1u);
}

TEST(HistoryStoreClear, DeletesTheFile) {
  Sandbox box;
  HistoryStore store = HistoryStore::load(box.path());
  store.put(sample_entry(1));
  store.save();
  ASSERT_TRUE(std::filesystem::exists(box / "history.json"));
  EXPECT_EQ(store.clear(), 1u);
  // Saving an empty history removes the file instead of writing an empty list, so the folder looks
  // as it did before the first entry.
  store.save();
  EXPECT_FALSE(std::filesystem::exists(box / "history.json"));
  // Clearing an empty store and removing an unknown id are no errors; both report 0 entries
  // removed.
  EXPECT_EQ(store.clear(), 0u);
  EXPECT_EQ(store.remove(hex_id('e', 1)), 0u);
}

}  // namespace
}  // namespace marn::test

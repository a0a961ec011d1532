/*
 * Exercises the journal that records one incoming transfer as a JSON header line followed by one
 * JSON record per line. Tests either build that text by hand, through the header helpers, or let
 * Journal::write and its appending calls produce it. They then read it back with parse or load and
 * compare headers, starts, dones and completion. Later tests run the passes that work on the
 * incoming folder, such as finish, collect_garbage, retarget and discard_all, and check which
 * files stay, change or go. Sandbox folders are made per test, or per table row, so one case can't
 * disturb the next.
 */
#include "daemon/core/placement/journal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "tests/core/placement/placement_fixture.h"

namespace marn::placement {
namespace {

namespace fs = std::filesystem;
using test_support::PlacementFixture;
using test_support::kId;

// Builds a whole header line, newline included, with the same values that PlacementFixture::header
// fills in. The member order and the lack of spaces matter, because a later test compares this
// text byte for byte with what Journal::write produces. The extra text is spliced in just before
// the closing brace, so it must bring its own leading comma.
std::string header_line(std::string_view id = kId, int format = 1, std::string_view extra = "") {
  return R"({"format":)" + std::to_string(format) + R"(,"transfer_id":")" + std::string(id) + R"(","device_id":")" +
         test_support::device(7).fmt() + R"(","destination":"/r","offer_hash":")" + std::string(64, 'a') +
         R"(","created_at":1700000000)" + std::string(extra) + "}\n";
}

// Sixty-four lower-case hex digits, the only spelling of a root that the cases below expect a done
// record to load with.
const std::string kRoot(64, 'b');

TEST(JournalLoad, ToleratesDamageAsTheFormatAllows) {
  struct Case {
    const char* what;
    std::string text;
    bool loads;
    // The counts matter only in rows that load. Rows that are refused leave them out, because the
    // loop moves on before looking at them.
    std::size_t starts = 0;
    std::size_t dones = 0;
    bool complete = false;
  };
  // Index 3 ties this start to the done record below. An index other than 0 also shows that
  // records are kept by their own number and not by position.
  const std::string start3 = R"({"k":"start","i":3,"name":"a.txt"})";
  const std::string done3 = R"({"k":"done","i":3,"cs":65536,"root":")" + kRoot + "\"}";
  // The rows split by where the damage sits. A bad header refuses the journal, while a bad record
  // line costs only itself, apart from bytes that are not UTF-8, which refuse the whole text.
  // header_line() ends in "}\n", so inserting at size() - 1 lands between the brace and the
  // newline: "x" gives "}x\n", which is refused, and "\r" gives "}\r\n", which is accepted.
  const Case cases[] = {
      {"header only", header_line(), true},
      {"format 2", header_line(kId, 2), false},
      {"another transfer id", header_line("fedcba9876543210fedcba9876543210"), false},
      {"trailing characters after the header", header_line().insert(header_line().size() - 1, "x"), false},
      {"empty file", "", false},
      {"not UTF-8", header_line() + "\xff\n", false},
      {"header missing offer_hash",
       R"({"format":1,"transfer_id":")" + std::string(kId) + R"(","device_id":")" + test_support::device(7).fmt() +
           R"(","destination":"/r","created_at":1})" + "\n",
       false},
      {"guest null and an unknown key", header_line(kId, 1, R"(,"guest":null,"later":[1])"), true},
      {"records", header_line() + start3 + "\n" + done3 + "\n", true, 1, 1},
      {"CRLF line ends", header_line().insert(header_line().size() - 1, "\r") + start3 + "\r\n" + done3 + "\r\n", true,
       1, 1},
      {"upper-case root passed over",
       header_line() + start3 + "\n" + R"({"k":"done","i":3,"cs":65536,"root":")" + std::string(64, 'B') + "\"}\n",
       true, 1, 0},
      {"62-character root passed over",
       header_line() + start3 + "\n" + R"({"k":"done","i":3,"cs":65536,"root":")" + std::string(62, 'b') + "\"}\n",
       true, 1, 0},
      {"damaged lines passed over",
       header_line() + "\n{oops\n" + R"({"k":"later","i":1})" + "\n" + R"({"k":"start","name":"x"})" + "\n" + start3 +
           "\n",
       true, 1},
      {"tag anywhere in the object", header_line() + R"({"i":3,"name":"a.txt","k":"start"})" + "\n", true, 1},
      {"complete", header_line() + R"({"k":"complete","saved_as":["a"]})" + "\n", true, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto record = placement::journal::parse(c.text, kId);
    // This has to be an ASSERT: if a row loads when it should not, or the reverse, the comparisons
    // below would have no sound record to work on.
    ASSERT_EQ(record.has_value(), c.loads);
    if (!record) continue;
    EXPECT_EQ(record->starts.size(), c.starts);
    EXPECT_EQ(record->dones.size(), c.dones);
    EXPECT_EQ(record->complete.has_value(), c.complete);
  }
}

TEST(JournalLoad, LaterRecordsReplaceEarlierOnesAndARewriteKeepsOne) {
  PlacementFixture f;
  // Index 3 is started twice and the transfer is completed twice, so both the keyed and the
  // single-valued records show that the last line wins.
  f.write_journal(header_line() + R"({"k":"start","i":3,"name":"old"})" + "\n" + R"({"k":"start","i":3,"name":"new"})" +
                  "\n" + R"({"k":"complete","saved_as":["a"]})" + "\n" + R"({"k":"complete","saved_as":["b"]})" + "\n");
  auto record = placement::journal::load(f.data, kId);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->starts.at(3), "new");
  EXPECT_EQ(record->complete, std::vector<std::string>{"b"});
  placement::journal::Dones dones{{5, {65536, {}}}};  // no start for 5: not written
  // The rewrite is given the header, starts and dones but no completion, so a complete line that
  // was loaded does not carry over into the new file.
  ASSERT_TRUE(placement::journal::Journal::write(f.data, record->header, record->starts, dones));
  // Of five lines, two remain: the header and the later start for index 3. The comparison covers
  // the exact bytes, so it also pins the writer's member order and spacing.
  EXPECT_EQ(test::Sandbox::read(f.journal_file()), header_line() + R"({"k":"start","i":3,"name":"new"})" + "\n");
}

TEST(Journal, WritesCompactPrivateLinesThatLoadBack) {
  PlacementFixture f;
  wire::manifest::Root root{};
  // One non-zero byte at the front makes the hex form start with "ab00", which shows both the byte
  // order and the lower-case digits in the text check below.
  root[0] = 0xab;
  {
    // Entry 0 goes in through the initial write and entry 1 through the appending calls, so the
    // load further down covers both ways in. The inner scope ends the journal's life before the
    // file is read back.
    auto journal = placement::journal::Journal::write(f.data, f.header(), {{0, "a.txt"}}, {{0, {65536, root}}});
    ASSERT_TRUE(journal);
    ASSERT_TRUE(journal->start(1, "b (2).txt"));
    ASSERT_TRUE(journal->done(1, 131072, root));
    // The second item is saved under another name than it was staged with, so the two fields of a
    // placing can't be equal by chance.
    const placement::journal::Placing items[] = {{"a.txt", "a.txt"}, {"b (2).txt", "b (3).txt"}};
    ASSERT_TRUE(journal->placing(items));
    const std::string saved[] = {"a.txt"};
    ASSERT_TRUE(journal->complete(saved));
  }
  struct stat st {};
  ASSERT_EQ(::stat(f.journal_file().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner and
  // nothing for others. The folder is held to 0700 in the same way.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((f.data / "incoming").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string text = test::Sandbox::read(f.journal_file());
  EXPECT_TRUE(text.starts_with(R"({"format":1,"transfer_id":")" + std::string(kId) + R"(","device_id":")"));
  // The search text stops after the first two bytes of the root, since the rest is zeros. It also
  // fixes the short member names and the absence of spaces.
  EXPECT_NE(text.find(R"({"k":"done","i":1,"cs":131072,"root":"ab00)"), std::string::npos);

  auto record = placement::journal::load(f.data, kId);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->header, f.header());
  EXPECT_EQ(record->starts, (placement::journal::Starts{{0, "a.txt"}, {1, "b (2).txt"}}));
  EXPECT_EQ(record->dones.at(1), (placement::journal::Done{131072, root}));
  EXPECT_EQ(record->placing.size(), 2u);
  EXPECT_EQ(record->complete, std::vector<std::string>{"a.txt"});
  // The staging path is not a member of the header text. It has to come out equal to the fixture's
  // path from what was loaded.
  EXPECT_EQ(record->staging(), f.staging);
}

TEST(Journal, RefusesAMalformedIdAndReadsNone) {
  PlacementFixture f;
  auto h = f.header();
  // The id becomes part of a file name under "incoming", so one with "../" in it would name a file
  // elsewhere. The write must fail before any path is made from it.
  h.transfer_id = "../../etc/passwd";
  auto journal = placement::journal::Journal::write(f.data, h, {}, {});
  ASSERT_FALSE(journal);
  EXPECT_EQ(journal.error().message, "malformed transfer id");
  // This id has the right length and is valid hex, but its letters are upper-case, which is enough
  // to refuse it.
  EXPECT_FALSE(placement::journal::load(f.data, "0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_FALSE(placement::journal::exists(f.data, "../x"));
}

// A journal is read a line at a time, each line within what its kind can hold: a longer line
// is passed over without being held (a header that long leaves no journal), and a member
// longer than its record allows passes its line over too. The "complete" line holds a name
// for every top-level item and may be long.
TEST(JournalLoad, LinesAndMembersStayWithinTheirBounds) {
  struct Case {
    const char* what;
    std::string lines;  // after the header
    std::size_t starts = 0;
    std::size_t saved = 0;
  };
  // The argument counts the bytes of the name alone, not of the line, so 4096 and 4097 sit on
  // either side of the bound for the member.
  auto start = [](std::size_t name_bytes) {
    return R"({"k":"start","i":1,"name":")" + std::string(name_bytes, 'n') + "\"}\n";
  };
  std::string complete = R"({"k":"complete","saved_as":[)";
  // A thousand names of 250 bytes, each with two quotes, and 999 commas come to 252,999 bytes.
  // That is more than three times the record line that is passed over below, so the complete line
  // must have a larger bound of its own.
  for (int i = 0; i < 1000; ++i) complete += (i ? ",\"" : "\"") + std::string(250, 's') + "\"";
  complete += "]}\n";
  // 70 << 10 is 71,680 bytes of filler. Its kind is unknown and would be ignored at any length, so
  // what the row proves is that the reader finds the next line again and loads the start after it.
  const std::string long_line = R"({"k":"later","x":")" + std::string(70 << 10, 'x') + "\"}\n";
  const Case cases[] = {
      {"a path at its bound", start(4096), 1},
      {"a path past its bound", start(4097), 0},
      {"a line past the bound of record lines, then a record", long_line + start(8), 1},
      {"a complete line naming a thousand items", complete, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlacementFixture f;
    f.write_journal(header_line() + c.lines);
    auto record = placement::journal::load(f.data, kId);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->starts.size(), c.starts);
    // An absent completion counts as 0 here, the same as an empty list would. The rows with starts
    // rely on it being absent.
    EXPECT_EQ(record->complete ? record->complete->size() : 0u, c.saved);
  }
  PlacementFixture f;
  // An unknown member is tolerated in a header when it is short, as an earlier test shows. It is
  // therefore the 65,536 bytes of filler that refuse this one, and the good start after it does
  // not help.
  f.write_journal(header_line(kId, 1, R"(,"later":")" + std::string(64 << 10, 'x') + "\"") + start(8));
  EXPECT_FALSE(placement::journal::load(f.data, kId));
}

// A journal far larger than that of the largest offer taken in is not one of ours: it is not
// read (here a valid header, then 700 MiB without data on disk).
TEST(JournalLoad, AFileLargerThanAnyJournalIsNotRead) {
  PlacementFixture f;
  ASSERT_TRUE(placement::journal::Journal::write(f.data, f.header(), {}, {}));
  const fs::path file = f.data / "incoming" / (std::string(kId) + ".journal");
  // Loading once at the normal size shows that the header is good, so the refusal after the file
  // has grown can only come from its size.
  ASSERT_TRUE(placement::journal::load(f.data, kId));
  ASSERT_EQ(::truncate(file.c_str(), off_t{700} << 20), 0);
  EXPECT_FALSE(placement::journal::load(f.data, kId));
}

// A FIFO where the journal should be is refused at once: opening it for writing would wait
// for a reader that never comes.
TEST(Journal, OpeningRefusesWhatIsNotARegularFile) {
  PlacementFixture f;
  // The fixture makes only the staging folder, and mkfifo does not create parents, so "incoming"
  // has to be there first.
  fs::create_directories(f.data / "incoming");
  ASSERT_EQ(::mkfifo((f.data / "incoming" / (std::string(kId) + ".journal")).c_str(), 0600), 0);
  auto journal = placement::journal::Journal::open(f.data, kId);
  ASSERT_FALSE(journal);
  EXPECT_EQ(journal.error().code, ErrorCode::io);
}

// Finishing reads the journal's header line alone: the lines after it, however many or
// damaged, do not decide the marker, and a header that is not this transfer's is left alone.
TEST(Journal, FinishLeavesAMarkerWithoutDestinationAndNothingOfAGuestSession) {
  // The three outcomes of finish: the journal shrinks to a short marker, the file goes altogether,
  // or its bytes stay as they were.
  enum class Then { marker, removed, untouched };
  struct Case {
    const char* name;
    bool guest = false;
    std::string other_id;  // the header names this transfer instead
    std::string after;     // appended after the journal's own lines
    Then then = Then::marker;
  };
  const std::string other_id(32, 'f');
  // The damaged row appends a byte that is not UTF-8, which would make a load of the full journal
  // fail. That the marker loads afterwards shows that finish neither needed nor kept that line.
  for (const Case& c : {Case{"a received transfer", false, "", "", Then::marker},
                        Case{"a damaged line after the header", false, "", "{\"k\":\"start\",\"i\":9,\"name\":\"\xff\"}\n",
                             Then::marker},
                        Case{"a guest session's", true, "", "", Then::removed},
                        Case{"another transfer's header", false, other_id, "", Then::untouched}}) {
    SCOPED_TRACE(c.name);
    PlacementFixture f;
    auto h = f.header();
    if (c.guest) h.guest = placement::journal::GuestJournal{"s1", std::string(64, 'c'), "host", "linux", {"[::1]:4000"}, true, 99};
    if (!c.other_id.empty()) h.transfer_id = c.other_id;
    {
      auto journal = placement::journal::Journal::write(f.data, h, {{0, "a"}}, {});
      ASSERT_TRUE(journal);
      // Building the lines and appending them are separate steps that can each fail, so each
      // result is checked. The batch here holds entry 1, next to entry 0 from the initial write.
      auto lines = placement::journal::Journal::received_lines(
          std::vector<placement::journal::Journal::Received>{{1, "b", 65536, {}}});
      ASSERT_TRUE(lines);
      ASSERT_TRUE(journal->received(*lines));
      ASSERT_TRUE(journal->complete(std::vector<std::string>{"a", "b"}));
    }
    // write names the file after the id in the header. To get a header that disagrees with its
    // file name, the journal is written under the other id and then renamed to this transfer's.
    if (!c.other_id.empty()) {
      fs::rename(f.data / "incoming" / (c.other_id + ".journal"), f.journal_file());
    }
    if (!c.after.empty()) {
      std::ofstream(f.journal_file(), std::ios::app) << c.after;
    }
    // Taken after the rename and the append, so the untouched case compares against exactly what
    // finish was given.
    const std::string before = test::Sandbox::read(f.journal_file());
    placement::journal::finish(f.data, kId);
    switch (c.then) {
      case Then::marker: {
        auto record = placement::journal::load(f.data, kId);
        ASSERT_TRUE(record);
        // The marker gives up the destination but keeps the device, the creation time and the
        // offer hash, so the transfer can still be recognised.
        EXPECT_EQ(record->header.destination, "");
        EXPECT_EQ(record->header.device_id, h.device_id);
        EXPECT_EQ(record->header.created_at, h.created_at);
        EXPECT_EQ(record->header.offer_hash, h.offer_hash);
        EXPECT_TRUE(record->starts.empty());
        EXPECT_TRUE(record->dones.empty());
        // The list is present but empty, which differs from no completion at all: the transfer
        // counts as complete, while the saved names are dropped.
        EXPECT_EQ(record->complete, std::vector<std::string>{});
        break;
      }
      case Then::removed: EXPECT_FALSE(placement::journal::exists(f.data, kId)); break;
      case Then::untouched: EXPECT_EQ(test::Sandbox::read(f.journal_file()), before); break;
    }
  }
}

// utimensat takes the access time first and the modification time second, and both get the same
// value. A failing ASSERT in here leaves only this helper, and the calling test runs on.
void set_mtime(const fs::path& file, std::int64_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(JournalCollect, RemovesWhatIsOlderThanThirtyDaysAndExpiredGuestJournals) {
  PlacementFixture f;
  // Thirty days are 2,592,000 seconds, so with this clock the limit falls at 10,000,000 -
  // 2,592,000 = 7,408,000. One second earlier is too old, and the limit itself is still kept.
  constexpr std::uint64_t kNow = 10'000'000;
  const std::string old_id = "00000000000000000000000000000001";
  const std::string edge_id = "00000000000000000000000000000002";
  const std::string guest_id = "00000000000000000000000000000003";
  const std::string done_id = "00000000000000000000000000000004";
  const std::string broken_id = "00000000000000000000000000000005";
  auto write = [&](const std::string& id, std::optional<placement::journal::GuestJournal> guest, std::int64_t mtime) {
    auto h = f.header();
    h.transfer_id = id;
    h.guest = std::move(guest);
    EXPECT_TRUE(placement::journal::Journal::write(f.data, h, {{0, "a"}}, {}));
    set_mtime(f.data / "incoming" / (id + ".journal"), mtime);
  };
  write(old_id, std::nullopt, 7'407'999);  // age 2,592,001
  // Gives the old transfer a staging folder in the place its header points to, so the test can see
  // that it goes together with the journal.
  f.box.write("Downloads/.ondrix-marn-partial/" + old_id + "/a", "x");
  write(edge_id, std::nullopt, 7'408'000);  // age 2,592,000
  // The file is only one day old, so age can't remove it. It goes because its resume time equals
  // the current time, which already counts as expired.
  write(guest_id, placement::journal::GuestJournal{"s", std::string(64, 'c'), "h", "o", {}, false, kNow}, kNow - 86'400);
  {
    auto h = f.header();
    h.transfer_id = done_id;
    auto journal = placement::journal::Journal::write(f.data, h, {}, {});
    const std::string saved[] = {"a"};
    ASSERT_TRUE(journal->complete(saved));
    // The time is set after the complete line, since appending moves it. At 100 seconds old this
    // journal is far from the limit, so it is kept and shrunk to a marker.
    set_mtime(f.data / "incoming" / (done_id + ".journal"), kNow - 100);
  }
  const auto broken = f.box.write("data/incoming/" + broken_id + ".journal", "{}");
  // A journal whose header can't be read still has a file time. One second after the epoch makes
  // it old enough to be collected by that alone.
  set_mtime(broken, 1);
  f.box.write("data/incoming/notes.txt", "left alone");

  // The three are the old, the expired guest and the broken journal. Shrinking the completed one
  // to a marker does not add to the count, and neither does the unrelated text file.
  EXPECT_EQ(placement::journal::collect_garbage(f.data, kNow), 3u);
  EXPECT_FALSE(placement::journal::exists(f.data, old_id));
  EXPECT_FALSE(fs::exists(f.folder / ".ondrix-marn-partial" / old_id));
  EXPECT_TRUE(placement::journal::exists(f.data, edge_id));
  EXPECT_FALSE(placement::journal::exists(f.data, guest_id));
  EXPECT_FALSE(placement::journal::exists(f.data, broken_id));
  EXPECT_TRUE(fs::exists(f.data / "incoming" / "notes.txt"));
  auto compacted = placement::journal::load(f.data, done_id);
  ASSERT_TRUE(compacted);
  EXPECT_EQ(compacted->header.destination, "");
  EXPECT_EQ(compacted->complete, std::vector<std::string>{});
}

// The start-up reads whole only the journals of guest sessions; the others it tells apart by
// their first line, and a first line longer than any header is not one of ours.
TEST(JournalGuests, ReadsWholeOnlyTheJournalsOfGuestSessions) {
  PlacementFixture f;
  // Goes into header_line as its extra text, so it starts with a comma. The same part is used for
  // the overlong header, which leaves length as the one reason to refuse that one.
  const std::string guest_part = R"(,"guest":{"session_id":"s","key":")" + std::string(64, 'c') +
                                 R"(","host_name":"h","host_os":"o","addresses":[],"dialer":false,"resume_until":99})";
  const std::string starts = R"({"k":"start","i":0,"name":"a"})" "\n" R"({"k":"start","i":1,"name":"b"})" "\n";
  const std::string guest_id = "00000000000000000000000000000001";
  const std::string paired_id = "00000000000000000000000000000002";
  const std::string long_id = "00000000000000000000000000000003";
  f.box.write("data/incoming/" + guest_id + ".journal", header_line(guest_id, 1, guest_part) + starts);
  f.box.write("data/incoming/" + paired_id + ".journal", header_line(paired_id) + starts);
  // JSON allows the spaces; no header is this long.
  f.box.write("data/incoming/" + long_id + ".journal",
              header_line(long_id, 1, guest_part + std::string(64 << 10, ' ')) + starts);
  // A first line that is valid JSON but has none of the header's members is passed over and does
  // not stop the scan.
  f.box.write("data/incoming/00000000000000000000000000000004.journal", "{}\n" + starts);

  const std::vector<placement::journal::Record> records = placement::journal::guest_records(f.data);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].header.transfer_id, guest_id);
  // Both starts are present, so the guest journal was read to its end and not just up to the
  // header.
  EXPECT_EQ(records[0].starts.size(), 2u);
}

TEST(OfferHash, ChangesWithTheRevisionAndTheKindOfAnEntry) {
  const wire::Entry file{"a/b", wire::EntryKind::file, 0, 5};
  // A copy that differs in kind alone, so unequal hashes can't come from the path or the size.
  wire::Entry dir = file;
  dir.kind = wire::EntryKind::dir;
  const auto base = placement::journal::offer_hash(kId, 1, std::span(&file, 1));
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base, placement::journal::offer_hash(kId, 1, std::span(&file, 1)));
  EXPECT_NE(base, placement::journal::offer_hash(kId, 2, std::span(&file, 1)));
  EXPECT_NE(base, placement::journal::offer_hash(kId, 1, std::span(&dir, 1)));
}

constexpr std::string_view kIdA = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kIdB = "fedcba9876543210fedcba9876543210";
constexpr std::string_view kIdC = "00000000000000000000000000000000";

// Unlike header_line, this takes the destination, because discard_all finds the staging folder
// through it and the path has to lie in the test's own sandbox.
std::string reset_header(std::string_view id, const fs::path& destination, int format = 1) {
  DeviceId::Bytes b{};
  b[0] = 7;
  return R"({"format":)" + std::to_string(format) + R"(,"transfer_id":")" + std::string(id) + R"(","device_id":")" +
         DeviceId(b).fmt() + R"(","destination":")" + destination.string() + R"(","offer_hash":")" +
         std::string(64, 'a') + R"(","created_at":1700000000})" + "\n";
}

TEST(JournalDiscardAll, DiscardsJournalsWithTheirStagingAndDeletesTheRest) {
  test::Sandbox box;
  auto dest = box / "Downloads";
  auto partial = dest / ".ondrix-marn-partial";
  // An unfinished transfer: journal and staging folder go.
  box.write("data/incoming/" + std::string(kIdA) + ".journal",
            reset_header(kIdA, dest) + R"({"k":"start","i":0,"name":"a.txt"})" + "\n");
  box.write("Downloads/.ondrix-marn-partial/" + std::string(kIdA) + "/a.txt", "part");
  // A completed transfer: only the journal goes; its staging name is left alone.
  box.write("data/incoming/" + std::string(kIdB) + ".journal",
            reset_header(kIdB, dest) + R"({"k":"complete","saved_as":["b.txt"]})" + "\n");
  box.write("Downloads/.ondrix-marn-partial/" + std::string(kIdB) + "/keep", "x");
  // A journal of another format does not load: deleted as a file, staging untouched.
  box.write("data/incoming/" + std::string(kIdC) + ".journal", reset_header(kIdC, dest, 2));
  box.write("Downloads/.ondrix-marn-partial/" + std::string(kIdC) + "/keep", "x");
  box.write("data/incoming/stray.tmp", "x");
  // One character more than an id makes this name malformed although it ends in ".journal". It is
  // deleted as a plain file, with no staging folder looked up for it.
  box.write("data/incoming/" + std::string(kIdA) + "x.journal", "not a journal");
  box.write("data/incoming/\xff\xfe.journal", "bad name");

  // Five are the three journals, the stray temporary file and the overlong name. The file whose
  // name is not UTF-8 is neither removed nor counted, and it is the one entry left below.
  EXPECT_EQ(placement::journal::discard_all(box / "data"), 5u);
  EXPECT_FALSE(fs::exists(partial / kIdA));
  EXPECT_TRUE(fs::exists(partial / kIdB / "keep"));
  EXPECT_TRUE(fs::exists(partial / kIdC / "keep"));
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(box / "data" / "incoming")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"\xff\xfe.journal"});
}

// A re-paired device's journals are taken up under its new id: only the device id of the first
// line changes, the records stay byte for byte, and other devices' journals are left alone.
TEST(JournalRetarget, RenamesTheDeviceInTheHeaderOnly) {
  PlacementFixture f;
  // One line ends in CRLF and the other in LF, so a rewrite that took the records apart and wrote
  // them anew would show up in the byte comparison.
  const std::string records = R"({"k":"start","i":0,"name":"a.txt"})"
                              "\r\n"
                              R"({"k":"done","i":0,"cs":65536,"root":")" +
                              kRoot + "\"}\n";
  const std::string old_id = test_support::device(7).fmt(), new_id = test_support::device(9).fmt();
  f.write_journal(header_line() + records);
  std::string others = header_line(kIdB) + records;
  // header_line names device 7, the one being renamed, so the id is swapped for device 8 to make
  // this journal belong to a device that takes no part.
  others.replace(others.find(old_id), old_id.size(), test_support::device(8).fmt());
  const fs::path other = f.box.write("data/incoming/" + std::string(kIdB) + ".journal", others);

  EXPECT_EQ(placement::journal::retarget(f.data, test_support::device(7), test_support::device(9)), 1u);
  std::string expected = header_line() + records;
  // The id occurs once, in the header, so replacing the first match in the original text gives the
  // full expected file.
  expected.replace(expected.find(old_id), old_id.size(), new_id);
  EXPECT_EQ(test::Sandbox::read(f.journal_file()), expected);
  EXPECT_EQ(test::Sandbox::read(other), others);
  auto record = placement::journal::load(f.data, kId);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->header.device_id, test_support::device(9));
  EXPECT_EQ(record->dones.size(), 1u);
}

TEST(JournalDiscardAll, MissingFolderGivesZero) {
  test::Sandbox box;
  // A data folder that was never made is an ordinary case: there is nothing to discard, and the
  // call gives zero.
  EXPECT_EQ(placement::journal::discard_all(box / "nothing"), 0u);
}

}  // namespace
}  // namespace marn::placement

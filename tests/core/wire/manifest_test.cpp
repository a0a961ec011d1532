/*
 * Tests the rules of a transfer's manifest: the root hashes, the chunk geometry, the checks on the
 * entry list, and the JSON form of one entry. For the hashes the tests lay out the input bytes by
 * hand and let the b3sum program hash them, so layout and hash are checked against a separate
 * implementation; those tests are skipped where b3sum is missing. The validators run on tables of
 * accepted and refused input, and a refusal must match in code and exact message.
 */
#include "daemon/core/wire/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/common/ids.h"
#include "daemon/core/wire/manifest_json.h"
#include "tests/support/run_command.h"

namespace marn::wire {
namespace {

using manifest::Root;

// The reference: b3sum in key-derivation mode over bytes that the test lays out itself.
std::string b3sum_derive(std::string_view context, const std::string& input) {
  // No file is named, so b3sum hashes what it gets on standard input.
  auto r = test::run_command({"b3sum", "--derive-key", std::string(context), "--no-names"}, input);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // A 32-byte hash is 64 hex digits; the cut drops the line end that b3sum prints.
  return r.out.substr(0, 64);
}

// Writes the lowest byte first, unlike the big-endian file header: 65,536 in width 4 becomes 00 00
// 01 00.
void put_le(std::string& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void put(std::string& out, const Root& bytes) { out.append(bytes.begin(), bytes.end()); }

// Different seeds give roots that differ in every byte, so hashes taken in the wrong order change
// the result.
Root pattern_root(std::uint8_t seed) {
  Root r;
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(seed + 3 * i);
  return r;
}

class Roots : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so b3sum_derive() is not reached
    // without the program.
    if (!test::have_program("b3sum")) GTEST_SKIP() << "b3sum is missing";
  }
};

TEST_F(Roots, FileRootMatchesB3sum) {
  // 150,000 bytes in chunks of 65,536 make three chunks, two full and one of 18,928 bytes, hence
  // three hashes.
  std::vector<Root> hashes = {pattern_root(1), pattern_root(2), pattern_root(3)};
  std::string input;
  put_le(input, 150'000, 8);
  put_le(input, 65'536, 4);
  for (const auto& h : hashes) put(input, h);
  EXPECT_EQ(ids::hex(manifest::file_root(150'000, 65'536, hashes)), b3sum_derive("Ondrix Marn v1 file root", input));
}

TEST_F(Roots, EmptyFileRootCoversSizeAndChunkSizeOnly) {
  for (std::uint32_t chunk_size : {65'536u, 131'072u}) {
    std::string input;
    put_le(input, 0, 8);
    put_le(input, chunk_size, 4);
    EXPECT_EQ(ids::hex(manifest::file_root(0, chunk_size, {})), b3sum_derive("Ondrix Marn v1 file root", input));
  }
  // With no chunk hashes the input is just 12 bytes, so the chunk size alone must set these two
  // roots apart.
  EXPECT_NE(manifest::file_root(0, 65'536, {}), manifest::file_root(0, 131'072, {}));
}

TEST_F(Roots, TransferRootMatchesB3sum) {
  const Entry folder{"Photos", EntryKind::dir, 0, 1'718'000'000'000};
  const Entry file{
      "Photos/b\xc3\xa4"
      "ch.jpg",
      EntryKind::file, 1'048'576, std::nullopt};
  const Entry old{"old", EntryKind::file, 7, -5};
  const Root file_root = pattern_root(9);
  const Root old_root = pattern_root(40);

  TransferRoot root;
  // A folder has no content to hash; 32 zero bytes take the place of its root, so its record has
  // the same shape as that of a file.
  root.add(folder, Root{});
  root.add(file, file_root);
  root.add(old, old_root);

  std::string input;
  // Each record is a kind byte (2 for a folder, 1 for a file), the path length in 4 bytes, the
  // path, size and time in 8 bytes each, and the root. The length before the path keeps the border
  // between path and size clear.
  input += '\x02';
  put_le(input, 6, 4);
  input += "Photos";
  put_le(input, 0, 8);
  put_le(input, 1'718'000'000'000, 8);
  put(input, Root{});
  input += '\x01';
  // The length counts UTF-8 bytes, not characters: this path has 15 characters but 16 bytes, as
  // one letter takes two.
  put_le(input, file.path.size(), 4);
  input += file.path;
  put_le(input, 1'048'576, 8);
  // The bytes are INT64_MIN, lowest byte first. The explicit length is needed because the text
  // starts with a zero byte, where the string would otherwise end.
  input += std::string("\x00\x00\x00\x00\x00\x00\x00\x80", 8);  // no time
  put(input, file_root);
  input += '\x01';
  put_le(input, 3, 4);
  input += "old";
  put_le(input, 7, 8);
  // A time before 1970 is hashed in two's complement: -5 becomes fb followed by seven ff.
  put_le(input, static_cast<std::uint64_t>(std::int64_t{-5}), 8);
  put(input, old_root);

  EXPECT_EQ(ids::hex(root.finish()), b3sum_derive("Vsmput Vruf b9 reqaxvmn zzkm", input));
  // finish() leaves the state as it was.
  EXPECT_EQ(root.finish(), root.finish());
}

TEST(TransferRoot, EmptyIsTheDerivationOverNothing) {
  if (!test::have_program("b3sum")) GTEST_SKIP() << "b3sum is missing";
  EXPECT_EQ(ids::hex(TransferRoot().finish()), b3sum_derive("Vsmput Vruf b9 reqaxvmn zzkm", ""));
}

TEST(TransferRoot, DependsOnOrderAndTreatsNoTimeAsTheSmallestTime) {
  const Entry a{"a", EntryKind::file, 1, 10};
  const Entry b{"b", EntryKind::file, 2, 20};
  TransferRoot ab, ba;
  ab.add(a, pattern_root(1));
  ab.add(b, pattern_root(2));
  ba.add(b, pattern_root(2));
  ba.add(a, pattern_root(1));
  // The same two records in another order give another root, so sender and receiver must add
  // entries in the same order.
  EXPECT_NE(ab.finish(), ba.finish());

  TransferRoot none, smallest;
  none.add(Entry{"x", EntryKind::file, 3, std::nullopt}, pattern_root(5));
  // INT64_MIN is the value hashed for a missing time, so the root cannot tell the two apart.
  smallest.add(Entry{"x", EntryKind::file, 3, INT64_MIN}, pattern_root(5));
  EXPECT_EQ(none.finish(), smallest.finish());
}

TEST(Geometry, AcceptsMatchingCounts) {
  struct Case {
    std::uint64_t size;
    std::uint32_t chunk_size, chunk_count;
  };
  // The count is the size divided by the chunk size, rounded up: 65,536 bytes need one chunk,
  // 65,537 need two, and an empty file none. The largest case is exactly 1,048,576 chunks of
  // 16,777,216 bytes.
  for (auto c : {Case{0, 65'536, 0}, Case{1, 65'536, 1}, Case{65'536, 65'536, 1}, Case{65'537, 65'536, 2},
                 Case{17'592'186'044'416, 16'777'216, 1'048'576}, Case{3'000'000, 1'048'576, 3}}) {
    auto r = manifest::validate_geometry(c.size, c.chunk_size, c.chunk_count);
    EXPECT_TRUE(r.ok()) << c.size << " " << c.chunk_size << " " << c.chunk_count << ": " << r.error().message;
  }
}

TEST(Geometry, RefusesBadChunkSizesAndCounts) {
  struct Case {
    std::uint64_t size;
    std::uint32_t chunk_size, chunk_count;
    const char* message;
  };
  const char* mismatch = "chunk count does not match the file size";
  // A right count can still be refused: 17,592,186,044,417 bytes do need 1,048,577 chunks, but
  // that is one over the limit. UINT64_MAX bytes would need 2^48 chunks, which no 32-bit count can
  // state, so the comparison must not be made on a shortened value. Chunk sizes fail when too
  // small, too large or not a power of two, and zero gets that same message instead of a mismatch.
  for (auto c : {
           Case{1, 65'536, 0, mismatch},
           Case{0, 65'536, 1, mismatch},
           Case{17'592'186'044'417, 16'777'216, 1'048'577, mismatch},  // over the count limit
           Case{UINT64_MAX, 65'536, UINT32_MAX, mismatch},
           Case{1, 32'768, 1, "chunk size 32768 is not allowed"},
           Case{1, 100'000, 1, "chunk size 100000 is not allowed"},
           Case{1, 0, 1, "chunk size 0 is not allowed"},
           Case{1, 33'554'432, 1, "chunk size 33554432 is not allowed"},
       }) {
    auto r = manifest::validate_geometry(c.size, c.chunk_size, c.chunk_count);
    ASSERT_FALSE(r.ok()) << c.size << " " << c.chunk_size;
    EXPECT_EQ(r.error().code, ErrorCode::protocol);
    EXPECT_EQ(r.error().message, c.message);
  }
}

Entry file(std::string path, std::uint64_t size = 0) {
  return Entry{std::move(path), EntryKind::file, size, std::nullopt};
}
// Takes a size, though a folder may not have one, so that the refusal can be tested.
Entry dir(std::string path, std::uint64_t size = 0) {
  return Entry{std::move(path), EntryKind::dir, size, std::nullopt};
}

TEST(ValidateEntries, AcceptsAndTotalsSizes) {
  struct Case {
    std::vector<Entry> entries;
    std::uint64_t total;
  };
  // The result is the sum of the file sizes; a folder adds nothing. The largest file size is
  // itself still allowed.
  const std::vector<Case> cases = {
      {{dir("a"), file("a/b", 5), file("a/c", 7)}, 12},
      {{file("a/b", 3)}, 3},                        // a folder need not be listed
      {{file("Photos", 1), file("photos", 2)}, 3},  // paths compare exactly
      {{file("x", manifest::kMaxFileSize)}, manifest::kMaxFileSize},
      {{dir("x/.ondrix-marn-partial")}, 0},
      {{file("ab", 1), file("a/b", 1)}, 2},  // "a" is a prefix of "ab", not a folder of it
  };
  for (const auto& c : cases) {
    auto r = manifest::validate_entries(c.entries, false);
    ASSERT_TRUE(r.ok()) << c.entries.front().path << ": " << r.error().message;
    EXPECT_EQ(*r, c.total);
  }
}

TEST(ValidateEntries, RefusesBrokenManifests) {
  struct Case {
    std::vector<Entry> entries;
    ErrorCode code;
    std::string message;
  };
  const std::string both = "a path in the offer is both a file and a folder";
  // The clash of file and folder is found in either order of the entries, and also when the folder
  // is only implied: "a/b/c/d" makes "a/b" a folder without listing it. Refused paths have their
  // own error code, and their message adds the reason from the path rules.
  const std::vector<Case> cases = {
      {{}, ErrorCode::protocol, "the offer is empty"},
      {{file("x", manifest::kMaxFileSize + 1)}, ErrorCode::protocol, "a file in the offer is too large"},
      {{dir("x", 1)}, ErrorCode::protocol, "a folder with a size"},
      {{file("a"), dir("a")}, ErrorCode::protocol, "the offer names a path twice"},
      {{file("a"), file("a/b")}, ErrorCode::protocol, both},
      {{file("a/b"), file("a")}, ErrorCode::protocol, both},
      {{file("a/b"), dir("a/b/c/d")}, ErrorCode::protocol, both},
      {{file("../x")}, ErrorCode::unsafe_path, "refused path in the offer: the name \"..\""},
      {{file("ok"), file("/abs")}, ErrorCode::unsafe_path, "refused path in the offer: absolute path"},
      {{file(".ondrix-marn-partial/x")},
       ErrorCode::unsafe_path,
       "refused path in the offer: name reserved for Ondrix Marn"},
      // The path check runs before the duplicate check of the same entry.
      {{file("a"), file("a/")}, ErrorCode::unsafe_path, "refused path in the offer: empty name in path"},
  };
  for (const auto& c : cases) {
    auto r = manifest::validate_entries(c.entries, false);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().code, c.code) << c.message;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_FALSE(r.error().path.has_value());
  }
}

TEST(ValidateEntries, FoldersAreFoundAtEveryDepth) {
  // A file named like one of the folders of a deep path, at each depth in turn.
  std::string path;
  // Makes 63 folders with names of 60 letters and 1 letter in turn, so the prefixes to be found
  // have uneven lengths; the whole path is 2,018 bytes.
  for (int i = 0; i < 63; ++i) path += std::string(i % 2 == 0 ? 60 : 1, static_cast<char>('a' + i % 26)) + "/";
  path += "leaf";
  // Stops at each slash from the left, so the folder grows from the first name alone to all 63.
  for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    auto refused = manifest::validate_entries(std::vector<Entry>{file(path, 1), file(folder, 1)}, false);
    ASSERT_FALSE(refused.ok()) << folder.size();
    EXPECT_EQ(refused.error().message, "a path in the offer is both a file and a folder");
    // A name that only starts like the folder is another path.
    auto accepted = manifest::validate_entries(std::vector<Entry>{file(path, 1), file(folder + "x", 1)}, false);
    EXPECT_TRUE(accepted.ok()) << folder.size();
  }
}

TEST(ValidateEntries, PortableModeReachesThePathRules) {
  std::vector<Entry> entries = {file("ab:c")};
  EXPECT_TRUE(manifest::validate_entries(entries, false).ok());
  // The same list passes or fails by the last argument alone: a colon in a name is refused only in
  // portable mode.
  auto r = manifest::validate_entries(entries, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "refused path in the offer: character that Windows cannot store");
}

TEST(ValidateEntries, CountLimitIsOneHundredThousand) {
  std::vector<Entry> entries;
  entries.reserve(manifest::kMaxEntries + 1);
  // Each file has one byte, so the total equals the number of entries. The limit itself is
  // accepted and the next entry is refused.
  for (std::size_t i = 0; i < manifest::kMaxEntries; ++i) entries.push_back(file(std::to_string(i), 1));
  auto r = manifest::validate_entries(entries, false);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, manifest::kMaxEntries);
  entries.push_back(file("extra", 1));
  r = manifest::validate_entries(entries, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "the offer has too many entries");
}

TEST(EntryJson, ReadsNullTimeAsNoneAndWritesWithoutIt) {
  auto doc = json::parse(R"({"path":"x","kind":"file","size":3,"mtime_ms":null,"note":1})");
  ASSERT_TRUE(doc.ok());
  Entry e;
  // The unknown member "note" does not make the read fail.
  ASSERT_TRUE(json::read(doc->root(), e, json::kMessageMembers));
  EXPECT_EQ(e, (Entry{"x", EntryKind::file, 3, std::nullopt}));
  // Left out, never null, in peer messages and stored records alike.
  for (const auto& ctx : {json::kPeerMessage, json::WriteContext{}}) {
    auto value = json::to_value(e, ctx);
    ASSERT_TRUE(value.ok());
    auto text = json::write_compact(*value);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, R"({"path":"x","kind":"file","size":3})");
  }
  auto value = json::to_value(Entry{"Photos/beach.jpg", EntryKind::file, 1'048'576, 1'718'000'000'000});
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*json::write_compact(*value),
            R"({"path":"Photos/beach.jpg","kind":"file","size":1048576,"mtime_ms":1718000000000})");
}

TEST(EntryJson, StoredTextsCarryPositions) {
  auto r = json::read_text<Entry>(R"({"path":"x","kind":"folder","size":0})");
  ASSERT_FALSE(r.ok());
  // Column 27 is the closing quote of "folder", the last character of the value that was refused.
  EXPECT_EQ(r.error().text(), "unknown variant `folder`, expected `file` or `dir` at line 1 column 27");
  // One list may mix entries in object form and in array form.
  auto list = json::read_text<std::vector<Entry>>(R"([{"path":"a","kind":"dir","size":0},["b","file",2]])");
  ASSERT_TRUE(list.ok()) << list.error().text();
  EXPECT_EQ(list->size(), 2u);
}

}  // namespace
}  // namespace marn::wire

/*
 * Checks that discarding the incoming transfers empties the journal folder and removes the staged
 * files of unfinished transfers only. Each test builds a data folder and a download folder in a
 * sandbox, runs the discard once, and looks at the count returned and at what is left on disk. A
 * journal's header names the destination, and the staging folder lies below that under the
 * transfer's id.
 */
#include "daemon/core/store/incoming_discard.h"

#include <gtest/gtest.h>

#include "daemon/core/common/ids.h"
#include "tests/support/sandbox.h"

namespace marn::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIdA = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kIdB = "fedcba9876543210fedcba9876543210";
constexpr std::string_view kIdC = "00000000000000000000000000000000";

// Gives the first line of a journal, ended by a newline so that records can follow it. The
// destination goes in unescaped, so it must hold no quote or backslash.
std::string header(std::string_view id, const fs::path& destination, int format = 1) {
  DeviceId::Bytes b{};
  b[0] = 7;
  return R"({"format":)" + std::to_string(format) + R"(,"transfer_id":")" + std::string(id) +
         R"(","device_id":")" + DeviceId(b).fmt() + R"(","destination":")" + destination.string() +
         R"(","offer_hash":")" + std::string(64, 'a') + R"(","created_at":1700000000})" + "\n";
}

TEST(IncomingDiscardAll, DiscardsJournalsWithTheirStagingAndDeletesTheRest) {
  test::Sandbox box;
  auto dest = box / "Downloads";
  auto partial = dest / ".ondrix-marn-partial";
  // An unfinished transfer: journal and staging folder go.
  box.write("data/incoming/" + std::string(kIdA) + ".journal",
            header(kIdA, dest) + R"({"k":"start","i":0,"name":"a.txt"})" + "\n");
  box.write("Downloads/.ondrix-marn-partial/" + std::string(kIdA) + "/a.txt", "part");
  // A completed transfer: only the journal goes; its staging name is left alone.
  box.write("data/incoming/" + std::string(kIdB) + ".journal",
            header(kIdB, dest) + R"({"k":"complete","saved_as":["b.txt"]})" + "\n");
  box.write("Downloads/.ondrix-marn-partial/" + std::string(kIdB) + "/keep", "x");
  // A journal of another format does not load: deleted as a file, staging untouched.
  box.write("data/incoming/" + std::string(kIdC) + ".journal", header(kIdC, dest, 2));
  box.write("Downloads/.ondrix-marn-partial/" + std::string(kIdC) + "/keep", "x");
  box.write("data/incoming/stray.tmp", "x");
  // One character too long for an id, yet still deleted as a stray file.
  box.write("data/incoming/" + std::string(kIdA) + "x.journal", "not a journal");
  box.write("data/incoming/\xff\xfe.journal", "bad name");

  // Three journals, the stray file and the overlong name make five; the name that is not UTF-8 is
  // neither deleted nor counted.
  EXPECT_EQ(incoming::discard_all(box / "data"), 5u);
  EXPECT_FALSE(fs::exists(partial / kIdA));
  EXPECT_TRUE(fs::exists(partial / kIdB / "keep"));
  EXPECT_TRUE(fs::exists(partial / kIdC / "keep"));
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(box / "data" / "incoming")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"\xff\xfe.journal"});
}

TEST(IncomingDiscardAll, MissingFolderGivesZero) {
  test::Sandbox box;
  EXPECT_EQ(incoming::discard_all(box / "nothing"), 0u);
}

}  // namespace
}  // namespace marn::store

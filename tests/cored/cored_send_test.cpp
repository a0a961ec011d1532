// "send" on real marn-cored processes: the request's errors in reading order, and a direct
// send between two daemons that trust each other, which keeps the files' times.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"

namespace marn::test {
namespace {

// Drives "send" from daemon a to daemon b of a trusted pair, each test with a new sandbox and
// pair. The first test checks that refused requests name the right fault and register no transfer.
// The second follows one transfer through the events of a; the third lets b accept it and compares
// contents and times on disk. The transfer_id in the answer links the request to the events and to
// the waits on both sides.
TEST(Send, RequestErrorsComeInReadingOrder) {
  Sandbox box;
  TrustedPair pair(box.path());
  DaemonProcess& a = *pair.a().daemon;
  const std::string b = pair.b().device_id;
  const std::string file = box.write("note.txt", "hello").string();
  // An id that a does not trust, used to show when the trusted list is consulted.
  const std::string stranger = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

  struct Case {
    Json params;
    std::string code;
    std::string message;
  };
  // Several cases hold two faults, and the expected message shows which check runs first. Empty
  // paths with the unknown device give "not_found", so the device is looked up before the paths.
  // Two devices with "queue": false are refused for their number, before the unknown one is
  // noticed. A plain text as "paths" counts as a missing list, while a list with a number in it is
  // a list of the wrong kind.
  const std::vector<Case> cases = {
      {{{"paths", file}, {"device_id", b}}, "invalid_request", R"(missing list "paths")"},
      {{{"paths", {file, 7}}, {"device_id", b}}, "invalid_request", R"("paths" must be a list of texts)"},
      {{{"paths", {file}}, {"address", 7}, {"device_id", b}}, "invalid_request", R"("address" must be text)"},
      // The queue mark is read before the origin.
      {{{"paths", {file}}, {"device_id", b}, {"queue", "no"}, {"origin", 3}},
       "invalid_request",
       R"("queue" must be true or false)"},
      {{{"paths", {file}}, {"device_ids", {b, stranger}}, {"queue", false}},
       "invalid_request",
       R"("queue": false takes exactly one device)"},
      {{{"paths", Json::array()}, {"device_id", stranger}, {"queue", false}},
       "not_found",
       "this device is not in the trusted list"},
      {{{"paths", Json::array()}, {"device_id", b}, {"queue", false}}, "invalid_request", "nothing to send"},
      {{{"paths", {file, "notes/x"}}, {"device_id", b}, {"queue", false}},
       "invalid_request",
       "not an absolute path: notes/x"},
  };
  for (const Case& c : cases) {
    const Json response = a.request("send", c.params);
    EXPECT_EQ(response["ok"], false) << c.params.dump();
    EXPECT_EQ(response["error"]["code"], c.code) << c.params.dump();
    EXPECT_EQ(response["error"]["message"], c.message) << c.params.dump();
  }
  // Not one of the refused requests may leave a transfer behind, not even those that failed only
  // at the paths.
  EXPECT_EQ(a.request("list_transfers")["result"], Json::parse(R"({"transfers":[]})"));
}

TEST(Send, ADirectSendReachesTheOtherDaemon) {
  Sandbox box;
  TrustedPair pair(box.path());
  DaemonProcess& a = *pair.a().daemon;
  const std::string file = box.write("note.txt", "hello").string();

  const Json response = a.request("send", Json{{"paths", {file}}, {"device_id", pair.b().device_id}, {"queue", false}});
  ASSERT_EQ(response["ok"], true) << response.dump();
  const Json& result = response["result"];
  const std::string id = result["transfer_id"].get<std::string>();
  // The whole object is compared, so an unexpected member fails too. job_id is null because
  // nothing was queued, and the list holds the same single id.
  EXPECT_EQ(result, (Json{{"job_id", nullptr}, {"transfer_id", id}, {"transfer_ids", {id}}}));

  // The first updates may come before the answer to "send".
  auto update = [&](const std::function<bool(const Json&)>& match) {
    // The event name is tested first, so "data" is looked up only on transfer events; the id then
    // keeps out updates of other transfers.
    return a.wait_seen_or_new(
        [&](const Json& line) {
          return line.value("event", "") == "transfer_updated" && line["data"]["transfer"]["transfer_id"] == id &&
                 match(line["data"]["transfer"]);
        },
        10s);
  };
  // Registered, then connected over loopback to the address the pair was given.
  EXPECT_TRUE(update([](const Json& t) { return t["state"] == "connecting" && t["path"].is_null(); }));
  EXPECT_TRUE(update([](const Json& t) { return t["path"] == "lan"; }));
  const Json devices = a.request("list_devices")["result"]["devices"];
  // Fatal, because devices[0] is read next.
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["last_status"], "connected");
}

TEST(Send, ADirectSendArrivesWholeOnTheOtherDaemon) {
  Sandbox box;
  TrustedPair pair(box.path());
  // Set before the send, so that b can complete the transfer without an answer from the test.
  pair.accept_automatically();
  DaemonProcess& a = *pair.a().daemon;
  DaemonProcess& b = *pair.b().daemon;
  // A folder with an empty file and a file of more than one chunk.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The values run 0, 131, 11 and so on, repeating every 251 bytes. As 251 is an odd prime, blocks
  // of a power-of-two size start at different points of the pattern, so swapped or shifted blocks
  // would show.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) % 251);
  box.write("tree/empty", "");
  box.write("tree/inner/big.bin", big);
  box.write("tree/inner/note.txt", "hello");
  // Times from before the transfer, one of them before 1970, with their milliseconds.
  const std::vector<std::pair<std::string, timespec>> times = {{"tree/inner/note.txt", {1'577'934'245, 250'000'000}},
                                                               {"tree/inner/big.bin", {-86'401, 0}}};
  // The times are set after the last write, since writing a file would renew them.
  for (const auto& [name, when] : times) {
    // utimensat takes the access time first and the modification time second; only the second is
    // compared later.
    const timespec both[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, (box.path() / name).c_str(), both, 0), 0) << name;
  }

  const Json response = a.request(
      "send", Json{{"paths", {(box.path() / "tree").string()}}, {"device_id", pair.b().device_id}, {"queue", false}});
  ASSERT_EQ(response["ok"], true) << response.dump();
  const std::string id = response["result"]["transfer_id"].get<std::string>();
  // Both ends must report completion before the disk is looked at.
  EXPECT_TRUE(b.wait_transfer(id, "completed"));
  EXPECT_TRUE(a.wait_transfer(id, "completed"));

  // A file that cannot be opened also reads as "". That is why the empty file is checked by its
  // type below and not by its content.
  auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The default receiving folder inside the downloads folder.
  const std::filesystem::path folder = pair.b().downloads / "Ondrix Marn";
  const std::filesystem::path arrived = folder / "tree";
  EXPECT_TRUE(std::filesystem::is_regular_file(arrived / "empty"));
  EXPECT_EQ(read(arrived / "inner" / "note.txt"), "hello");
  EXPECT_EQ(read(arrived / "inner" / "big.bin"), big);
  // The names already begin with "tree/", so they are joined to folder, not to arrived.
  for (const auto& [name, when] : times) {
    struct stat st {};
    ASSERT_EQ(::stat((folder / name).c_str(), &st), 0) << name;
    // The value -86,401, a day and a second before the epoch, must come back negative.
    EXPECT_EQ(st.st_mtim.tv_sec, when.tv_sec) << name;
    // Compared exactly: 250,000,000 ns is a whole 250 ms, so keeping milliseconds is enough to
    // pass.
    EXPECT_EQ(st.st_mtim.tv_nsec, when.tv_nsec) << name;
  }
  // Nothing staged is left beside what arrived.
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename(), "tree");
    ++entries;
  }
  // The count is needed as well, because an empty folder would pass the loop without a single
  // check.
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace marn::test

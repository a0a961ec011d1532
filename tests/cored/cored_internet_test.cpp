// Two real marn-cored processes in two home networks, each behind its own address
// translator, with the test pairing service and a STUN reflector on the "internet" between
// them (tests/support/paired_homes.h). A folder queued while the receiver is stopped arrives
// once the receiver starts: the queue's internet look meets it through the service, the hole
// punch opens a direct QUIC connection, and the data never passes through the service. With
// one translator symmetric the attempt fails as it must and the job waits. Needs root.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/paired_homes.h"
#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"

namespace marn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kLargeFile = 3 * 1024 * 1024;

class InternetPath : public testing::Test {
protected:
  void SetUp() override {
    if (auto reason = PairedHomes::missing()) GTEST_SKIP() << *reason;
  }

  void build(bool symmetric_b) { net_ = std::make_unique<PairedHomes>(box_.path(), symmetric_b); }

  // A folder with a large file, a small one and one in a subfolder.
  fs::path folder() {
    (void)box_.write("outgoing/album/large.bin", patterned_bytes(kLargeFile, 7));
    (void)box_.write("outgoing/album/notes.txt", "across two translators");
    (void)box_.write("outgoing/album/inner/deep.bin", patterned_bytes(70'000, 3));
    return box_.path() / "outgoing" / "album";
  }

  Sandbox box_;
  std::unique_ptr<PairedHomes> net_;
};

TEST_F(InternetPath, AQueuedFolderCrossesTwoTranslatorsThroughAHolePunch) {
  build(false);
  PairedHomes& net = *net_;
  net.start(net.a);
  const fs::path album = folder();
  const std::string id = net.queue_send(album);
  ASSERT_FALSE(id.empty());

  net.start(net.b);
  ASSERT_TRUE(net.b.daemon->wait_transfer(id, "completed", 120s)) << net.a.daemon->stderr_text();
  EXPECT_TRUE(net.a.daemon->wait_transfer(id, "completed", 20s));

  // One of the two dialed the other's public address, which only the punch had opened.
  bool punched = false;
  for (PairedHomes::Computer* side : {&net.a, &net.b}) {
    for (const Json& line : side->daemon->take_events()) {
      punched = punched || (line.value("event", "") == "connect_updated" && line["data"]["state"] == "connected" &&
                            line["data"]["path"] == "hole_punched");
    }
  }
  EXPECT_TRUE(punched) << "no side held a hole-punched link";

  const fs::path received = net.receiving() / "album";
  EXPECT_EQ(Sandbox::read(received / "large.bin"), Sandbox::read(album / "large.bin"));
  EXPECT_EQ(Sandbox::read(received / "notes.txt"), "across two translators");
  EXPECT_EQ(Sandbox::read(received / "inner" / "deep.bin"), Sandbox::read(album / "inner" / "deep.bin"));

  // The files went between the homes over UDP; the service carried only the meeting.
  EXPECT_GT(net.homes->routed_udp_bytes(), kLargeFile);
  EXPECT_LT(net.homes->service_bytes(), kLargeFile / 10);
  EXPECT_LT(net.service->relayed_bytes(), 64u * 1024);
}

TEST_F(InternetPath, ASymmetricTranslatorEndsTheAttemptUnreachableAndTheJobWaits) {
  build(true);
  PairedHomes& net = *net_;
  net.start(net.a);
  const std::string id = net.queue_send(folder());
  net.start(net.b);

  // Both sides meet, which shows the service works; no address of the other side answers.
  ASSERT_TRUE(net.connect_update(net.a, "connecting"));
  const auto failed = net.connect_update(net.a, "failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["data"]["error"]["code"], "unreachable") << failed->dump();
  EXPECT_EQ((*failed)["data"]["path"], nullptr);

  const Json jobs = net.a.daemon->request("list_queue")["result"]["jobs"];
  ASSERT_EQ(jobs.size(), 1u) << jobs.dump();
  EXPECT_EQ(jobs[0]["destinations"][0]["transfer_id"], id);
  // Waiting, or in one of the queue's own attempts at the addresses the pairing left.
  const std::string state = jobs[0]["destinations"][0]["state"];
  EXPECT_TRUE(state == "waiting_for_device" || state == "checking_availability" || state == "connecting") << state;
  EXPECT_FALSE(fs::exists(net.receiving() / "album"));
}

}  // namespace
}  // namespace marn::test

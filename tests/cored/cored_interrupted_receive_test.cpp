// Incoming transfers between two real daemons that are interrupted: a side killed in the
// middle of a file and started again, a cancel from either side, a receiving folder swapped for
// a link or without room, an identity reset. What stays on disk and what each side reports.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"

namespace marn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;
// The sender's chunk size for files of this size.
constexpr std::uint64_t kChunk = kMiB;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Compares without printing megabytes when they differ.
testing::AssertionResult holds(const fs::path& file, const std::string& bytes) {
  const std::string found = Sandbox::read(file);
  if (found == bytes) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < found.size() && at < bytes.size() && found[at] == bytes[at]) ++at;
  return testing::AssertionFailure() << file << " holds " << found.size() << " bytes, " << bytes.size()
                                     << " expected; first difference at " << at;
}

void set(DaemonProcess& daemon, const Json& settings) {
  const Json answer = daemon.request("update_settings", settings);
  ASSERT_EQ(answer["ok"], true) << answer.dump();
}

// A pair in which "a" sends to "b", which takes everything without asking and receives
// slowly enough for a test to step in while a file is on its way.
class Interrupted : public testing::Test {
protected:
  void SetUp() override {
    pair_.emplace(box_.path());
    pair_->accept_automatically();
    set(b(), Json{{"receive_limit_bps", 2 * kMiB}});
  }

  DaemonProcess& a() { return *pair_->a().daemon; }
  DaemonProcess& b() { return *pair_->b().daemon; }
  fs::path folder() { return pair_->b().downloads / "Ondrix Marn"; }
  fs::path journal(const std::string& id) { return pair_->b().data_dir / "incoming" / (id + ".journal"); }
  fs::path staging(const std::string& id) { return folder() / ".ondrix-marn-partial" / id; }

  // A queued send of `paths`, which the sender keeps and offers again after a failure.
  std::string send(const std::vector<fs::path>& paths) {
    Json list = Json::array();
    for (const fs::path& p : paths) list.push_back(p.string());
    const Json response = a().request("send", Json{{"paths", list}, {"device_id", pair_->b().device_id}});
    EXPECT_EQ(response["ok"], true) << response.dump();
    return response["result"].value("transfer_id", "");
  }

  // The receiver's record once `bytes` have arrived.
  Json arrived(const std::string& id, std::uint64_t bytes) {
    auto update = b().wait_transfer_bytes(id, bytes, 20s);
    if (!update) {
      ADD_FAILURE() << "not " << bytes << " bytes of " << id;
      return Json();
    }
    return (*update)["data"]["transfer"];
  }

  Json finished(DaemonProcess& daemon, const std::string& id, std::string_view state) {
    auto update = daemon.wait_transfer(id, state, 30s);
    if (!update) {
      ADD_FAILURE() << id << " did not end " << state << "; " << daemon.stderr_text();
      return Json();
    }
    return (*update)["data"]["transfer"];
  }

  Sandbox box_;
  std::optional<TrustedPair> pair_;
};

enum class Side { receiver, sender };

// Killed in the middle of a file, either side starts again and the transfer continues from
// the chunks the receiver had written: the rest arrives, nothing is received twice beyond the
// chunk in flight, and the file is whole.
class KilledMidFile : public Interrupted, public testing::WithParamInterface<Side> {};

TEST_P(KilledMidFile, TheTransferResumesWhereTheReceiverStopped) {
  // Larger than what the sender may have on the wire unread, so that it is still writing the
  // file when the receiver goes.
  const std::string big = patterned_bytes(32 * kMiB + 123);
  const fs::path file = box_.write("out/big.bin", big);
  const std::string id = send({file});
  const std::uint64_t seen = arrived(id, 2 * kMiB).value("bytes_done", std::uint64_t{0});
  ASSERT_GE(seen, 2 * kMiB);

  if (GetParam() == Side::receiver) {
    pair_->kill(pair_->b());
    // Written but not yet verified as a whole: the journal and the staged part stay behind.
    EXPECT_TRUE(fs::exists(journal(id)));
    EXPECT_GE(fs::file_size(staging(id) / "big.bin"), seen);
    pair_->start(pair_->b());
    set(b(), Json{{"receive_limit_bps", nullptr}});
    // The sender's connection to the killed process would only time out: pausing and
    // resuming offers the same transfer again at once.
    EXPECT_EQ(a().request("pause_transfer", Json{{"transfer_id", id}})["ok"], true);
    ASSERT_TRUE(a().wait_transfer(id, "paused", 10s));
    EXPECT_EQ(a().request("resume_transfer", Json{{"transfer_id", id}})["ok"], true);
  } else {
    pair_->kill(pair_->a());
    set(b(), Json{{"receive_limit_bps", nullptr}});
    // The restarted sender takes the job up from its queue and offers it again; the receiver
    // gives up its stalled attempt for the new one.
    pair_->start(pair_->a());
  }

  const Json done = finished(b(), id, "completed");
  EXPECT_EQ(done["verified"], true);
  const std::uint64_t resumed = done.value("resumed_bytes", std::uint64_t{0});
  EXPECT_GE(resumed, seen / kChunk * kChunk) << done.dump();
  EXPECT_LT(resumed, big.size());
  EXPECT_EQ(resumed % kChunk, 0u);
  EXPECT_TRUE(finished(a(), id, "completed").is_object());

  EXPECT_TRUE(holds(folder() / "big.bin", big));
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"big.bin"});
  // The journal is now the marker that answers the same offer as complete.
  EXPECT_TRUE(fs::exists(journal(id)));
}

INSTANTIATE_TEST_SUITE_P(Sides, KilledMidFile, testing::Values(Side::receiver, Side::sender),
                         [](const testing::TestParamInfo<Side>& p) {
                           return p.param == Side::receiver ? "Receiver" : "Sender";
                         });

// Killed after it created a file in its staging folder but before its journal named it, the
// receiver takes the transfer up again: the unnamed file goes, and only the sent files arrive,
// each once under its own name.
TEST_F(Interrupted, AFileTheJournalNeverNamedIsNotPlaced) {
  const std::string first = patterned_bytes(kMiB + 5, 1);
  // Larger than what the sender may have on the wire unread, it is still being written.
  const std::string second = patterned_bytes(32 * kMiB, 2);
  const std::string id = send({box_.write("out/a.bin", first), box_.write("out/b.bin", second)});
  ASSERT_TRUE(arrived(id, first.size() + kMiB).is_object());
  pair_->kill(pair_->b());

  // The state of a kill a moment earlier: b.bin just made, its "start" line not yet written.
  std::string kept;
  {
    std::ifstream in(journal(id));
    for (std::string line; std::getline(in, line);)
      if (line.find("\"b.bin\"") == std::string::npos) kept += line + "\n";
  }
  ASSERT_NE(kept.find("\"a.bin\""), std::string::npos) << kept;
  box_.write(journal(id).string(), kept);
  fs::resize_file(staging(id) / "b.bin", 0);

  pair_->start(pair_->b());
  set(b(), Json{{"receive_limit_bps", nullptr}});
  EXPECT_EQ(a().request("pause_transfer", Json{{"transfer_id", id}})["ok"], true);
  ASSERT_TRUE(a().wait_transfer(id, "paused", 10s));
  EXPECT_EQ(a().request("resume_transfer", Json{{"transfer_id", id}})["ok"], true);

  const Json done = finished(b(), id, "completed");
  EXPECT_EQ(done["saved_as"], Json::array({"a.bin", "b.bin"})) << done.dump();
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"a.bin", "b.bin"}));
  EXPECT_TRUE(holds(folder() / "a.bin", first));
  EXPECT_TRUE(holds(folder() / "b.bin", second));
}

// What becomes of the sender's second file after the scan, while the first is on its way.
enum class Swap { shorter, link, pipe, other_file };

// The sender finds its next file is not the one it scanned while the receiver still reads the
// one before. It sends nothing of what now stands there (a link's private target, a pipe that
// would block the sender for good, another file) and says why; the receiver, which holds that
// message while it reads, ends with the sender's reason instead of waiting for another file.
class SwappedAfterTheScan : public Interrupted, public testing::WithParamInterface<Swap> {};

TEST_P(SwappedAfterTheScan, TheSenderTakesTheTransferBack) {
  // Larger than what the sender may have on the wire unread, so that it reaches the second
  // file after the test swapped it, and the receiver has much of the first still to read.
  const std::uint64_t size = 32 * kMiB;
  const fs::path big = box_.write("out/big.bin", patterned_bytes(size));
  const fs::path second = box_.write("out/second.txt", "chosen");
  const fs::path secret = box_.write("private/secret.txt", "secret");
  const Json response = a().request(
      "send",
      Json{{"paths", {big.string(), second.string()}}, {"device_id", pair_->b().device_id}, {"queue", false}});
  ASSERT_EQ(response["ok"], true) << response.dump();
  const std::string id = response["result"].value("transfer_id", "");
  ASSERT_TRUE(arrived(id, kMiB).is_object());
  // Moved aside, not deleted: a new file could get the freed inode number.
  fs::rename(second, box_ / "out/aside.txt");
  switch (GetParam()) {
    case Swap::shorter: box_.write("out/second.txt", "cut"); break;
    case Swap::link: fs::create_symlink(secret, second); break;
    case Swap::pipe: ASSERT_EQ(::mkfifo(second.c_str(), 0600), 0); break;
    case Swap::other_file: box_.write("out/second.txt", "switch"); break;
  }

  // What is still on its way arrives before the sender gives up waiting for the receiver.
  set(b(), Json{{"receive_limit_bps", nullptr}});

  const Json sent = finished(a(), id, "failed");
  EXPECT_EQ(sent["error"]["code"], "source_changed") << sent.dump();
  const Json received = finished(b(), id, "failed");
  EXPECT_EQ(received["error"], (Json{{"code", "withdrawn_by_peer"},
                                     {"message", "the sender took the transfer back: its own file changed or is gone"}}))
      << received.dump();
  EXPECT_FALSE(fs::exists(journal(id)));
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Swaps, SwappedAfterTheScan,
                         testing::Values(Swap::shorter, Swap::link, Swap::pipe, Swap::other_file),
                         [](const testing::TestParamInfo<Swap>& p) {
                           switch (p.param) {
                             case Swap::shorter: return "ByAShorterFile";
                             case Swap::link: return "ByALink";
                             case Swap::pipe: return "ByAPipe";
                             case Swap::other_file: return "ByAnotherFile";
                           }
                           return "";
                         });

struct CancelCase {
  Side by;  // the side that cancels
  bool keep_partial;
  // The sender has put the whole second file on the wire and waits for the verdict, while the
  // receiver still reads it: the sender's cancel reaches the receiver as a closed connection
  // and, soon after, as a notice to forget the transfer.
  bool all_sent = false;
};

// A cancel in the middle of the second file of a folder, from either side, with and without
// keeping what arrived whole. The journal and the staging folder go in every case; the file
// that arrived whole is placed only when the receiver keeps partial transfers.
class CancelledMidFile : public Interrupted, public testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledMidFile, LeavesOnlyWhatTheUserAskedToKeep) {
  const CancelCase c = GetParam();
  set(b(), Json{{"keep_partial_on_cancel", c.keep_partial}});
  const std::string first = patterned_bytes(kMiB + 5, 1);
  box_.write("out/tree/1.bin", first);
  // Larger than what the sender may have on the wire unread, it is still being written.
  box_.write("out/tree/2.bin", patterned_bytes((c.all_sent ? 8 : 32) * kMiB, 2));
  const std::string id = send({box_ / "out/tree"});
  const std::uint64_t seen = arrived(id, first.size() + kMiB).value("bytes_done", std::uint64_t{0});

  DaemonProcess& canceller = c.by == Side::receiver ? b() : a();
  const Json answer = canceller.request("cancel_transfer", Json{{"transfer_id", id}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();

  const std::string here = c.by == Side::receiver ? "local" : "peer";
  const Json received = finished(b(), id, "cancelled");
  EXPECT_EQ(received["by"], here) << received.dump();
  EXPECT_EQ(received["error"]["code"], c.by == Side::receiver ? "cancelled" : "cancelled_by_peer");
  EXPECT_EQ(received["resumable"], false);
  // The writing stops at once, not once the data already in flight is read.
  if (!c.all_sent) {
    EXPECT_LE(received.value("bytes_done", std::uint64_t{0}), seen + 2 * kMiB);
  }
  const Json sent = finished(a(), id, "cancelled");
  EXPECT_EQ(sent["by"], c.by == Side::receiver ? "peer" : "local") << sent.dump();

  EXPECT_FALSE(fs::exists(journal(id)));
  if (c.keep_partial) {
    EXPECT_EQ(received["saved_as"], Json::array({"tree"}));
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"tree"});
    EXPECT_EQ(names_in(folder() / "tree"), std::vector<std::string>{"1.bin"});
    EXPECT_TRUE(holds(folder() / "tree/1.bin", first));
  } else {
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Sides, CancelledMidFile,
                         testing::Values(CancelCase{Side::receiver, false}, CancelCase{Side::receiver, true},
                                         CancelCase{Side::sender, false}, CancelCase{Side::sender, true},
                                         CancelCase{Side::sender, true, true}),
                         [](const testing::TestParamInfo<CancelCase>& p) {
                           return std::string(p.param.by == Side::receiver ? "ByReceiver" : "BySender") +
                                  (p.param.keep_partial ? "Keeping" : "Discarding") +
                                  (p.param.all_sent ? "AfterItsLastByte" : "");
                         });

// The receiving folder is moved away while a file arrives and a link put in its place. The
// transfer is refused, and the staging folder it made goes with the failure, although it moved
// with its folder; nothing reaches the link's target. With the folder back, the sender's retry
// starts afresh and the file arrives once.
TEST_F(Interrupted, AFolderSwappedForALinkIsRefusedAndTheRetryArrivesOnce) {
  const std::string bytes = patterned_bytes(4 * kMiB + 7);
  const std::string id = send({box_.write("out/f.bin", bytes)});
  ASSERT_TRUE(arrived(id, kMiB).is_object());
  const fs::path aside = pair_->b().downloads / "aside";
  const fs::path elsewhere = box_ / "elsewhere";
  fs::rename(folder(), aside);
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, folder());
  set(b(), Json{{"receive_limit_bps", nullptr}});

  const Json refused = finished(b(), id, "failed");
  EXPECT_EQ(refused["error"],
            (Json{{"code", "unsafe_path"},
                  {"message", "the receiving folder " + folder().string() +
                                  " changed during the transfer; nothing was saved"}}))
      << refused.dump();
  EXPECT_EQ(finished(a(), id, "failed")["error"]["code"], "unsafe_path");
  EXPECT_FALSE(fs::exists(journal(id)));
  EXPECT_EQ(names_in(aside), std::vector<std::string>{});
  EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{});

  fs::remove(folder());
  fs::rename(aside, folder());
  const Json retried = a().request("retry_transfer", Json{{"transfer_id", id}});
  ASSERT_EQ(retried["ok"], true) << retried.dump();
  const Json done = finished(b(), id, "completed");
  EXPECT_EQ(done["saved_as"], Json::array({"f.bin"})) << done.dump();
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"f.bin"});
  EXPECT_TRUE(holds(folder() / "f.bin", bytes));
}

struct ResetCase {
  Side resetting;
  bool keep_devices;
};

// One side replaces its identity while a queued file goes from "a" to "b", right after it saved
// a change to the other device. Once the daemon has ended, nothing of the old identity is left
// in its data folder, and nothing the node did as it stopped brought any of it back: no journal
// or staged data of the transfer, no queued job or paired device unless kept, and a kept
// device without the notes of its last connection.
class IdentityResetMidTransfer : public Interrupted, public testing::WithParamInterface<ResetCase> {};

TEST_P(IdentityResetMidTransfer, LeavesNothingOfTheOldIdentity) {
  const ResetCase c = GetParam();
  const std::string id = send({box_.write("out/big.bin", patterned_bytes(32 * kMiB))});
  ASSERT_TRUE(arrived(id, 2 * kMiB).is_object());
  TrustedPair::Side& side = c.resetting == Side::receiver ? pair_->b() : pair_->a();
  const TrustedPair::Side& other = c.resetting == Side::receiver ? pair_->a() : pair_->b();
  std::vector<DaemonProcess::Call> calls{
      {"rename_device", Json{{"device_id", other.device_id}, {"name", "renamed"}}}};
  if (c.resetting == Side::receiver) {
    // A second transfer, asked about, is accepted right before the reset: its journal and
    // staging folder are made while the reset runs.
    const Json asking =
        b().request("set_device_receive_policy", Json{{"device_id", pair_->a().device_id}, {"policy", "ask"}});
    ASSERT_EQ(asking["ok"], true) << asking.dump();
    const Json second = a().request("send", Json{{"paths", {box_.write("out/second.bin", "second").string()}},
                                                 {"device_id", pair_->b().device_id},
                                                 {"queue", false}});
    ASSERT_EQ(second["ok"], true) << second.dump();
    const std::string second_id = second["result"].value("transfer_id", "");
    ASSERT_TRUE(b().wait_seen_or_new(
        [&](const Json& line) {
          return line.value("event", "") == "offer_received" && line["data"]["transfer"]["transfer_id"] == second_id;
        },
        20s));
    calls.push_back({"respond_offer", Json{{"transfer_id", second_id}, {"accept", true}}});
  }
  calls.push_back({"reset_identity", Json{{"confirm", "reset_identity"}, {"keep_devices", c.keep_devices}}});
  const std::vector<Json> answers = side.daemon->requests(calls, 20s);
  for (const Json& answer : answers) ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Json reset = answers.back()["result"];
  EXPECT_EQ(reset["cleanup_error"], nullptr);
  EXPECT_NE(reset["device_id"], side.device_id);
  EXPECT_EQ(side.daemon->wait_exit(10s), 0);

  const fs::path& data = side.data_dir;
  EXPECT_EQ(names_in(data / "incoming"), std::vector<std::string>{});
  if (c.resetting == Side::receiver) EXPECT_FALSE(fs::exists(folder() / ".ondrix-marn-partial"));
  EXPECT_FALSE(fs::exists(data / "pair-secrets.json"));
  if (c.keep_devices) {
    const Json devices = Json::parse(Sandbox::read(data / "devices.json"))["devices"];
    ASSERT_EQ(devices.size(), 1u) << devices.dump();
    EXPECT_EQ(devices[0]["local_name"], "renamed");
    for (const char* note : {"last_connected_at", "last_status", "mismatch"})
      EXPECT_TRUE(devices[0].value(note, Json()).is_null()) << note << ": " << devices.dump();
  } else {
    EXPECT_FALSE(fs::exists(data / "devices.json"));
    EXPECT_FALSE(fs::exists(data / "queue"));
    EXPECT_FALSE(fs::exists(data / "cancelled-transfers.json"));
  }
}

INSTANTIATE_TEST_SUITE_P(Sides, IdentityResetMidTransfer,
                         testing::Values(ResetCase{Side::sender, false}, ResetCase{Side::sender, true},
                                         ResetCase{Side::receiver, false}, ResetCase{Side::receiver, true}),
                         [](const testing::TestParamInfo<ResetCase>& p) {
                           return std::string(p.param.resetting == Side::receiver ? "Receiver" : "Sender") +
                                  (p.param.keep_devices ? "KeepingDevices" : "");
                         });

// A small file system mounted over `folder` in a mount namespace of this test's own, which
// the daemons it starts share and nothing outside sees.
class SmallVolume {
public:
  SmallVolume(const fs::path& folder, std::uint64_t bytes) : folder_(folder) {
    if (::geteuid() != 0) {
      why_not_ = "mounting needs root";
      return;
    }
    fs::create_directories(folder);
    const std::string options = "size=" + std::to_string(bytes);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_not_ = std::string("cannot mount a small volume: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallVolume() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  const std::string& why_not() const { return why_not_; }

private:
  fs::path folder_;
  bool mounted_ = false;
  std::string why_not_;
};

// Fills the room on the volume of `folder` with the file `filler`, but for `left` bytes.
void fill_volume(const fs::path& folder, const fs::path& filler, std::uintmax_t left = 0) {
  const std::uintmax_t room = fs::space(folder).available;
  std::ofstream out(filler, std::ios::binary);
  const std::string block(64 * 1024, 'f');
  for (std::uintmax_t n = 0; n + left < room;) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uintmax_t>(block.size(), room - left - n));
    out.write(block.data(), static_cast<std::streamsize>(step));
    n += step;
  }
}

// The receiving folder cannot hold the transfer: it is refused before anything is made, or,
// when the volume fills while a file arrives, the transfer fails and takes back what it staged.
// Either way what the folder held before stays, and both sides say why.
TEST(NoSpace, TheReceivingFolderKeepsWhatItHad) {
  Sandbox box;
  SmallVolume volume(box / "b/downloads", 6 * kMiB);
  if (!volume.why_not().empty()) GTEST_SKIP() << volume.why_not();
  const fs::path folder = box / "b/downloads/Ondrix Marn";
  box.write("b/downloads/Ondrix Marn/kept.txt", "kept");
  TrustedPair pair(box.path());
  pair.accept_automatically();
  DaemonProcess& a = *pair.a().daemon;
  DaemonProcess& b = *pair.b().daemon;
  auto send = [&](const fs::path& file) {
    const Json response =
        a.request("send", Json{{"paths", {file.string()}}, {"device_id", pair.b().device_id}, {"queue", false}});
    EXPECT_EQ(response["ok"], true) << response.dump();
    return response["result"].value("transfer_id", "");
  };
  auto failed = [](DaemonProcess& daemon, const std::string& id) {
    auto update = daemon.wait_transfer(id, "failed", 30s);
    return update ? (*update)["data"]["transfer"]["error"] : Json();
  };
  auto what_stays = [&](const std::string& id) {
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(Sandbox::read(folder / "kept.txt"), "kept");
    EXPECT_FALSE(fs::exists(pair.b().data_dir / "incoming" / (id + ".journal")));
  };

  {
    SCOPED_TRACE("larger than the free space");
    const std::string id = send(box.write("out/large.bin", patterned_bytes(8 * kMiB)));
    const std::string message = "not enough free space in the destination: " + std::to_string(8 * kMiB) +
                                " bytes needed, " + std::to_string(fs::space(folder).available) + " free";
    const Json refused{{"code", "no_space"}, {"message", message}};
    EXPECT_EQ(failed(b, id), refused);
    EXPECT_EQ(failed(a, id), refused);
    what_stays(id);
  }
  {
    SCOPED_TRACE("the volume fills while the file arrives");
    set(b, Json{{"receive_limit_bps", 2 * kMiB}});
    const std::string id = send(box.write("out/fits.bin", patterned_bytes(4 * kMiB)));
    ASSERT_TRUE(b.wait_transfer_bytes(id, kMiB, 20s));
    // Another program takes the room that was free when the offer was accepted.
    fill_volume(folder, box / "b/downloads/filler");
    const Json error = failed(b, id);
    EXPECT_EQ(error["code"], "io") << error.dump();
    EXPECT_EQ(error["message"], "writing fits.bin: No space left on device (os error 28)");
    EXPECT_EQ(failed(a, id)["code"], "io");
    fs::remove(box / "b/downloads/filler");
    what_stays(id);
  }
}

// A queued folder of small files, which the receiver reads whole and writes many at a time,
// meets a volume that fills on the way: the transfer fails with the write's own words on both
// sides, the receiver takes back what it staged and keeps serving, and the sender's retry
// delivers every file once the room is back.
TEST(NoSpace, AFolderOfSmallFilesFailsCleanlyAndArrivesOnRetry) {
  Sandbox box;
  SmallVolume volume(box / "b/downloads", 24 * kMiB);
  if (!volume.why_not().empty()) GTEST_SKIP() << volume.why_not();
  const fs::path folder = box / "b/downloads/Ondrix Marn";
  constexpr int kFiles = 2000;
  // A page and a byte: each file takes two pages of the volume, so that a volume with room for
  // the offer's bytes fills about half-way through its files.
  constexpr std::size_t kFileBytes = 4097;
  std::vector<std::string> sent;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "out/many/f%04d.bin", i);
    sent.push_back(patterned_bytes(kFileBytes, static_cast<unsigned>(i)));
    box.write(name, sent.back());
  }
  TrustedPair pair(box.path());
  pair.accept_automatically();
  DaemonProcess& a = *pair.a().daemon;
  DaemonProcess& b = *pair.b().daemon;
  fill_volume(box / "b/downloads", box / "b/downloads/filler", kFiles * kFileBytes + 64 * 1024);
  const Json response =
      a.request("send", Json{{"paths", {(box / "out/many").string()}}, {"device_id", pair.b().device_id}});
  ASSERT_EQ(response["ok"], true) << response.dump();
  const std::string id = response["result"].value("transfer_id", "");

  auto update = b.wait_transfer(id, "failed", 60s);
  ASSERT_TRUE(update) << b.stderr_text();
  const Json error = (*update)["data"]["transfer"]["error"];
  EXPECT_EQ(error["code"], "io") << error.dump();
  EXPECT_THAT(error.value("message", ""),
              testing::MatchesRegex("(writing|creating) many/f[0-9]{4}\\.bin: No space left on device \\(os error 28\\)"));
  // The sender reads the same words: nothing of the receiver's memory besides them.
  auto sent_update = a.wait_transfer(id, "failed", 30s);
  ASSERT_TRUE(sent_update) << a.stderr_text();
  EXPECT_EQ((*sent_update)["data"]["transfer"]["error"], error);
  EXPECT_FALSE(fs::exists(folder / ".ondrix-marn-partial" / id));
  EXPECT_FALSE(fs::exists(pair.b().data_dir / "incoming" / (id + ".journal")));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{});
  EXPECT_EQ(b.request("get_status")["ok"], true) << b.stderr_text();

  fs::remove(box / "b/downloads/filler");
  const Json retried = a.request("retry_transfer", Json{{"transfer_id", id}});
  ASSERT_EQ(retried["ok"], true) << retried.dump();
  auto done = b.wait_transfer(id, "completed", 30s);
  ASSERT_TRUE(done) << b.stderr_text();
  EXPECT_EQ((*done)["data"]["transfer"]["saved_as"], Json::array({"many"}));
  ASSERT_EQ(names_in(folder / "many").size(), static_cast<std::size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.bin", i);
    EXPECT_TRUE(holds(folder / "many" / name, sent[static_cast<std::size_t>(i)])) << name;
  }
}

}  // namespace
}  // namespace marn::test

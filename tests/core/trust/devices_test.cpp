// The node's device operations: announcements after the change, the status notes and the
// addresses to try.
#include "daemon/core/ops/devices.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/trust/trust.h"

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/core/node/core.h"
#include "tests/async/io_threads.h"
#include "tests/core/node/node_fixture.h"
#include "tests/core/trust/samples.h"

namespace marn::test {
namespace {

using async::test::run_here;

class DeviceOps : public testing::Test {
protected:
  // The device is added directly to the trust store, and the events raised so far are thrown away,
  // so each test sees only what its own calls announce.
  void SetUp() override {
    node().core().trust().add(id_of(1), "One", "linux", {addr(1)}, 10);
    fixture_.take_events();
  }

  const node::Node& node() { return fixture_.node(); }

  // Taking the events also empties the queue. Every call therefore reports what happened since the
  // last one, and a call whose result is ignored serves to discard events.
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : fixture_.take_events()) names.emplace_back(e.name());
    return names;
  }

  NodeFixture fixture_;
};

// A name is cut to 64 characters, so 70 become 64, and nullopt removes the local name. Edits
// refused for an unknown device or an empty name announce nothing.
TEST_F(DeviceOps, EditsAnnounceTheListOnceAndOnlyOnSuccess) {
  ASSERT_TRUE(run_here(trust::trust(node()).rename_device(id_of(1), std::string(70, 'x'))));
  EXPECT_EQ(node().device(id_of(1))->local_name, std::string(64, 'x'));
  EXPECT_EQ(event_names(), std::vector<std::string>{"devices_changed"});
  ASSERT_TRUE(run_here(trust::trust(node()).rename_device(id_of(1), std::nullopt)));
  EXPECT_FALSE(node().device(id_of(1))->local_name);
  event_names();

  EXPECT_EQ(run_here(trust::trust(node()).rename_device(id_of(2), "x")).error().message,
            "this device is not in the trusted list");
  // Spaces and control characters do not count as a name: nothing is left of this one, so it is
  // refused as empty.
  EXPECT_EQ(run_here(trust::trust(node()).rename_device(id_of(1), " \x07 ")).error().message, "the name is empty");
  EXPECT_TRUE(event_names().empty());

  // A failed save keeps the change in memory and announces nothing.
  std::filesystem::remove(fixture_.data_dir() / "devices.json");
  // A directory that is not empty now has the file's name. It can neither be opened for writing
  // nor be replaced by a rename, so the save has to fail.
  std::filesystem::create_directories(fixture_.data_dir() / "devices.json" / "x");
  auto failed = run_here(trust::trust(node()).set_device_receive_policy(id_of(1), identity::ReceivePolicy::automatic));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::io);
  EXPECT_FALSE(node().device(id_of(1))->require_approval);
  EXPECT_TRUE(event_names().empty());
}

// approval_explicit separates a user's choice from the default. The standard policy and
// set_device_require_approval(true) both ask for approval, but only the second marks it as chosen.
TEST_F(DeviceOps, PoliciesSetBothFlags) {
  ASSERT_TRUE(run_here(trust::trust(node()).set_device_receive_policy(id_of(1), identity::ReceivePolicy::automatic)));
  EXPECT_FALSE(node().device(id_of(1))->require_approval);
  EXPECT_TRUE(node().device(id_of(1))->approval_explicit);
  ASSERT_TRUE(run_here(trust::trust(node()).set_device_receive_policy(id_of(1), identity::ReceivePolicy::standard)));
  EXPECT_TRUE(node().device(id_of(1))->require_approval);
  EXPECT_FALSE(node().device(id_of(1))->approval_explicit);
  ASSERT_TRUE(run_here(trust::trust(node()).set_device_require_approval(id_of(1), true)));
  EXPECT_TRUE(node().device(id_of(1))->approval_explicit);
}

// Repeating a known status or the same mismatch is silent, which keeps listeners from reloading
// the list for nothing. A later successful connection clears the mismatch.
TEST_F(DeviceOps, AStatusNoteAnnouncesOnlyAChange) {
  trust::trust(node()).note_status(id_of(1), identity::LastStatus::connected);
  EXPECT_TRUE(event_names().empty());
  trust::trust(node()).note_status(id_of(1), identity::LastStatus::unreachable);
  EXPECT_EQ(event_names(), std::vector<std::string>{"devices_changed"});
  trust::trust(node()).note_mismatch(id_of(1), id_of(5), addr(7));
  EXPECT_EQ(event_names(), std::vector<std::string>{"devices_changed"});
  trust::trust(node()).note_mismatch(id_of(1), id_of(5), addr(7));
  EXPECT_TRUE(event_names().empty());
  trust::trust(node()).note_status(id_of(1), identity::LastStatus::connected);
  EXPECT_FALSE(node().device(id_of(1))->mismatch);
}

TEST_F(DeviceOps, AddressesToTryAndNearbyMarks) {
  const std::string short_id = id_of(1).short_id();
  reach::reach(node()).replace_nearby({records::NearbyDevice{short_id, "a", {addr(2), addr(1)}, 1, std::nullopt},
                                       records::NearbyDevice{"other", "b", {addr(3)}, 1, std::nullopt},
                                       records::NearbyDevice{short_id, "c", {addr(4)}, 1, std::nullopt}});
  const identity::TrustedDevice device = *node().device(id_of(1));
  // The address passed in comes first, then those of the nearby entries with the device's short
  // id. The saved addr(1) and the third entry's addr(4) are already in the list and are not
  // repeated; addr(3) belongs to another device and stays out.
  EXPECT_EQ(reach::reach(node()).addresses_for(device, addr(4)), (std::vector<AddrPort>{addr(4), addr(2), addr(1)}));
  // Announcing the devices also marks the nearby entries that belong to a trusted device.
  // nearby_changed follows only if a mark changed, so the second call below sends devices_changed
  // alone.
  trust::trust(node()).emit_devices();
  EXPECT_EQ(event_names(), (std::vector<std::string>{"devices_changed", "nearby_changed"}));
  const std::vector<records::NearbyDevice> marked = reach::reach(node()).nearby();
  ASSERT_EQ(marked.size(), 3u);
  EXPECT_EQ(marked[0].trusted_device_id, id_of(1));
  EXPECT_EQ(marked[1].trusted_device_id, std::nullopt);
  EXPECT_EQ(marked[2].trusted_device_id, id_of(1));
  trust::trust(node()).emit_devices();
  EXPECT_EQ(event_names(), std::vector<std::string>{"devices_changed"});
}

// A secret can exist for a device that is not in the trusted list. Revoking such a device reports
// not_found but must still delete the secret, or it would outlive the user's wish to cut the
// device off.
TEST_F(DeviceOps, RevokingAnUnknownDeviceStillForgetsItsSecret) {
  const std::array<std::uint8_t, 32> secret{};
  ASSERT_TRUE(
      trust::trust(node()).service().keep_secret(id_of(2), secret, std::nullopt, identity::EntryPath::lan, unix_now()));
  // With the file gone, any needless save would show, because it would create the file again.
  std::filesystem::remove(fixture_.data_dir() / "devices.json");
  EXPECT_EQ(run_here(ops::revoke_device(node(), id_of(2))).error().code, ErrorCode::not_found);
  EXPECT_FALSE(std::filesystem::exists(fixture_.data_dir() / "devices.json")) << "nothing changed, nothing written";
  EXPECT_FALSE(trust::trust(node()).has_pair_secret(id_of(2)));
  EXPECT_TRUE(event_names().empty());
  ASSERT_TRUE(run_here(ops::revoke_device(node(), id_of(1))));
  EXPECT_TRUE(node().devices().empty());
  EXPECT_EQ(event_names(), std::vector<std::string>{"devices_changed"});
}

// Edits on the event loop whose saves overlap on the node's pool of several threads: each edit
// waits for its own save, and the file ends with the last list, whichever write ran last.
TEST_F(DeviceOps, SavesThatOverlapOnThePoolLeaveTheFileWithTheLastList) {
  // One thread runs all the edits, so the name in memory follows the order in which they were
  // started and ends as "39". Only the saves, which go to the node's pool, can overtake each
  // other.
  async::test::IoThreads loop(1);
  std::vector<std::future<Result<void>>> edits;
  for (int i = 0; i < 40; ++i) {
    edits.push_back(boost::asio::co_spawn(
        loop.executor(), trust::trust(node()).rename_device(id_of(1), std::to_string(i)), boost::asio::use_future));
  }
  for (auto& edit : edits) ASSERT_TRUE(edit.get());
  EXPECT_EQ(node().device(id_of(1))->local_name, "39");
  // Reading the file again shows what reached the disk. An older list written after the newest one
  // would differ from memory here.
  auto reloaded = identity::TrustStore::load(fixture_.data_dir());
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->devices(), node().devices());
  // Each edit announces its own success, even when its save overlapped with others: 40 edits give
  // 40 events.
  EXPECT_EQ(event_names().size(), 40u);
}

}  // namespace
}  // namespace marn::test

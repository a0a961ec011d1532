// Changes to the paired devices: what each operation keeps, the address rules, and what
// reaches the file.
#include <filesystem>

#include <gtest/gtest.h>

#include "daemon/core/identity/trust_store.h"
#include "tests/core/trust/samples.h"
#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

// Builds an address list from the last bytes of 10.0.0.n, in the order given. The tests compare
// whole lists, so order counts: {3, 1} is not equal to {1, 3}.
std::vector<AddrPort> addrs(std::initializer_list<int> ns) {
  std::vector<AddrPort> out;
  for (int n : ns) out.push_back(addr(static_cast<std::uint8_t>(n)));
  return out;
}

// GoogleTest makes a new fixture for each test, so every test starts from its own sandbox and a
// store holding just device 1, paired at 100 and without addresses.
class TrustChanges : public testing::Test {
protected:
  void SetUp() override {
    auto loaded = identity::TrustStore::load(box_.path());
    // A failed load must stop here, before the dereference below; a fatal failure in SetUp also
    // keeps the test body from running.
    ASSERT_TRUE(loaded);
    store_ = std::move(*loaded);
    store_.add(id_of(1), "One", "linux", {}, 100);
  }

  // Gives the live record, so a test can set fields on it directly. The result of find() is used
  // unchecked: call it only while device 1 is in the store, not after it was revoked or replaced.
  identity::TrustedDevice& one() { return *store_.find(id_of(1)); }
  // Reads the file into a second store, so comparing it with store_ shows what was written and not
  // just what is in memory.
  identity::TrustStore reload() { return *identity::TrustStore::load(box_.path()); }

  Sandbox box_;
  identity::TrustStore store_;
};

TEST_F(TrustChanges, AddingAgainRefreshesAndKeepsWhatTheUserSet) {
  ASSERT_TRUE(store_.rename(id_of(1), "Mine"));
  one().require_approval = false;
  one().approval_explicit = true;
  one().addresses = addrs({1, 2});
  // The addresses of the new pairing go first and older ones follow unless already listed: {3, 1}
  // over {1, 2} gives {3, 1, 2}. The time 200 counts as the last connection, while the pairing
  // time stays 100.
  store_.add(id_of(1), "One again", "windows", addrs({3, 1}), 200);
  const identity::TrustedDevice& d = one();
  EXPECT_EQ(d.peer_name, "One again");
  EXPECT_EQ(d.os, "windows");
  EXPECT_EQ(d.paired_at, 100u);
  EXPECT_EQ(d.last_connected_at, 200u);
  EXPECT_EQ(d.local_name, "Mine");
  EXPECT_FALSE(d.require_approval);
  EXPECT_EQ(d.addresses, addrs({3, 1, 2}));
  ASSERT_TRUE(store_.save());
  EXPECT_EQ(reload().devices(), store_.devices());
  store_.add(id_of(2), "Two", "linux", {}, 300);
  EXPECT_EQ(store_.devices().back().device_id, id_of(2));
}

TEST_F(TrustChanges, RememberingKeepsEightAndPrefersUserGivenOnes) {
  // Each connection puts its address at the front, so connecting from 1 up to 8 leaves 8 first.
  for (int n = 1; n <= 8; ++n) ASSERT_TRUE(store_.mark_connected(id_of(1), addr(static_cast<std::uint8_t>(n)), 5));
  EXPECT_EQ(one().addresses, addrs({8, 7, 6, 5, 4, 3, 2, 1}));
  // A known address moves instead of being listed twice: 3 goes from sixth place to the front and
  // the list stays at eight.
  ASSERT_TRUE(store_.mark_connected(id_of(1), addr(3), 6));
  EXPECT_EQ(one().addresses, addrs({3, 8, 7, 6, 5, 4, 2, 1}));
  one().user_addresses = addrs({1});
  // Address 9 makes nine. 1 stands last but is user-given, so 2 goes instead.
  ASSERT_TRUE(store_.mark_connected(id_of(1), addr(9), 7));
  // The last entry that the user did not give goes.
  EXPECT_EQ(one().addresses, addrs({9, 3, 8, 7, 6, 5, 4, 1}));
  one().user_addresses = one().addresses;
  // With eight user-given addresses no old one may give way, so 10 is not kept. The call still
  // returns true, because the device is known.
  ASSERT_TRUE(store_.mark_connected(id_of(1), addr(10), 8));
  EXPECT_EQ(one().addresses, addrs({9, 3, 8, 7, 6, 5, 4, 1}));
  EXPECT_EQ(one().last_status, identity::LastStatus::connected);
  EXPECT_FALSE(store_.mark_connected(id_of(9), addr(1), 8));
  ASSERT_TRUE(store_.save());
  EXPECT_EQ(reload().devices(), store_.devices());
}

// Saves are written on the blocking pool, whose threads may run them in either order: a
// snapshot taken before a change that was saved already must not bring the earlier list back.
TEST_F(TrustChanges, AnEarlierSnapshotNeverOverwritesALaterSave) {
  ASSERT_TRUE(store_.mark_connected(id_of(1), addr(1), 5));
  // This snapshot still holds device 1; the revoke and save that follow make it out of date.
  auto earlier = store_.snapshot();
  ASSERT_TRUE(earlier);
  auto writer = store_.writer();
  ASSERT_TRUE(store_.revoke(id_of(1)));
  ASSERT_TRUE(store_.save());
  // Skipping an outdated snapshot counts as success: write() returns true and the file keeps the
  // empty list.
  ASSERT_TRUE(writer.write(*earlier));
  EXPECT_TRUE(reload().devices().empty());
  // In the order taken, each is written.
  store_.add(id_of(2), "Two", "linux", {}, 300);
  ASSERT_TRUE(store_.mark_connected(id_of(2), addr(7), 301));
  auto later = store_.snapshot();
  ASSERT_TRUE(later);
  ASSERT_TRUE(writer.write(*later));
  EXPECT_EQ(reload().devices(), store_.devices());
}

TEST_F(TrustChanges, UserAddressesComeFirstAndAreCapped) {
  one().addresses = addrs({20, 21});
  std::vector<AddrPort> ten = addrs({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // The first eight of the ten are kept as user-given. They also fill the full list of eight,
  // which pushes out 20 and 21.
  ASSERT_TRUE(store_.add_addresses(id_of(1), ten));
  EXPECT_EQ(one().user_addresses, addrs({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(one().addresses, one().user_addresses);
  // Setting replaces both lists instead of adding to them, and the repeated 5 is kept once.
  ASSERT_TRUE(store_.set_addresses(id_of(1), addrs({5, 5, 6})));
  EXPECT_EQ(one().user_addresses, addrs({5, 6}));
  EXPECT_EQ(one().addresses, addrs({5, 6}));
  EXPECT_FALSE(store_.add_addresses(id_of(7), ten));
}

TEST_F(TrustChanges, RemovingAnAddressTellsWhetherItWasThere) {
  one().user_addresses = addrs({4});
  // The answer has three values: true when the address was removed, false when the device is known
  // but has no such address, and no value when the device itself is unknown.
  EXPECT_EQ(store_.remove_address(id_of(1), addr(4)), std::optional<bool>(true));
  EXPECT_EQ(store_.remove_address(id_of(1), addr(4)), std::optional<bool>(false));
  EXPECT_EQ(store_.remove_address(id_of(2), addr(4)), std::nullopt);
}

TEST_F(TrustChanges, RevokingTellsWhetherTheIdWasThere) {
  EXPECT_FALSE(store_.revoke(id_of(2)));
  EXPECT_TRUE(store_.revoke(id_of(1)));
  ASSERT_TRUE(store_.save());
  EXPECT_EQ(Sandbox::read(box_ / "devices.json"), "{\n  \"format\": 1,\n  \"devices\": []\n}");
}

TEST_F(TrustChanges, ReplacingFoldsTheOldRecordIntoTheNew) {
  store_.add(id_of(2), "Two", "macos", addrs({7}), 300);
  one().local_name = "Old name";
  one().receive_dir = "/r";
  one().require_approval = false;
  one().approval_explicit = true;
  one().user_addresses = addrs({1});
  one().addresses = addrs({1, 7, 2});
  // The old id comes first, the new one second. Replacing a device by itself or by an id that is
  // not stored is refused, and both records stay.
  EXPECT_FALSE(store_.replace(id_of(1), id_of(1)));
  EXPECT_FALSE(store_.replace(id_of(1), id_of(3)));
  ASSERT_EQ(store_.devices().size(), 2u);
  EXPECT_TRUE(store_.replace(id_of(1), id_of(2)));
  ASSERT_EQ(store_.devices().size(), 1u);
  const identity::TrustedDevice& two = store_.devices()[0];
  EXPECT_EQ(two.device_id, id_of(2));
  EXPECT_EQ(two.peer_name, "Two");
  EXPECT_EQ(two.local_name, "Old name");
  EXPECT_EQ(two.receive_dir, std::filesystem::path("/r"));
  EXPECT_FALSE(two.require_approval);
  EXPECT_EQ(two.user_addresses, addrs({1}));
  // The new record's addresses lead and the old ones follow without repeats: {7} and {1, 7, 2}
  // give {7, 1, 2}.
  EXPECT_EQ(two.addresses, addrs({7, 1, 2}));
  EXPECT_EQ(two.paired_at, 300u);
}

TEST_F(TrustChanges, AMismatchRemembersWhetherTheKeyIsKnown) {
  store_.add(id_of(2), "Two", "linux", {}, 1);
  store_.set_mismatch(id_of(1), id_of(2), addr(9), 50);
  ASSERT_TRUE(one().mismatch);
  EXPECT_TRUE(one().mismatch->known_device);
  EXPECT_EQ(one().mismatch->fingerprint, id_of(2).fingerprint());
  EXPECT_EQ(one().last_status, identity::LastStatus::identity_mismatch);
  // A second mismatch takes the place of the first. Id 3 is not in the store, so the key now
  // counts as unknown.
  store_.set_mismatch(id_of(1), id_of(3), addr(9), 60);
  EXPECT_FALSE(one().mismatch->known_device);
}

}  // namespace
}  // namespace marn::test

/*
 * Checks how the list of trusted devices is read from and written to devices.json. Loading a
 * missing file gives an empty list and touches nothing on disk; changes are made through devices()
 * and reach the file only with save(). Reading tolerates unknown fields and fills in defaults, but
 * refuses the whole file when one record is faulty, and writing uses one fixed form whatever was
 * read. A failed save must not leave a new file behind.
 */
#include "daemon/core/identity/trust_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "daemon/core/identity/trust_store_json.h"
#include "tests/support/sandbox.h"

namespace marn::identity {
namespace {

namespace fs = std::filesystem;

// Makes ids that are easy to tell apart without generating keys: id_of(1) holds 1, 2, 3 and so on,
// wrapping after 255. Different seeds give different first bytes.
DeviceId id_of(std::uint8_t seed) {
  DeviceId::Bytes b;
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i);
  return DeviceId(b);
}

TEST(TrustStore, MissingFileIsEmptyAndWritesNothing) {
  test::Sandbox box;
  auto store = TrustStore::load(box.path());
  ASSERT_TRUE(store.ok());
  EXPECT_TRUE(store->devices().empty());
  EXPECT_FALSE(fs::exists(box / "devices.json"));
  // Saving an empty list does write a file, readable and writable by the owner alone.
  ASSERT_TRUE(store->save().ok());
  EXPECT_EQ(test::Sandbox::read(box / "devices.json"), "{\n  \"format\": 1,\n  \"devices\": []\n}");
  struct stat st;
  ASSERT_EQ(::stat((box / "devices.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TrustStore, RecordsRoundTripInOrderWithAllFourteenKeys) {
  test::Sandbox box;
  auto store = TrustStore::load(box.path());
  ASSERT_TRUE(store.ok());
  // This record has most of its optional fields set, while b below keeps the defaults, so both
  // states go through the round trip.
  TrustedDevice a = TrustedDevice::transient(id_of(1), "Studio", "linux");
  a.paired_at = 1700000000;
  a.require_approval = false;
  a.addresses = {AddrPort::v4({192, 168, 1, 7}, 47470),
                 AddrPort::v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 47470, 3)};
  a.user_addresses = {AddrPort::v4({192, 168, 1, 7}, 47470)};
  a.mismatch = SeenIdentity{id_of(9), id_of(9).fingerprint(), AddrPort::v4({10, 0, 0, 1}, 1), 5, true};
  a.last_status = LastStatus::identity_mismatch;
  a.receive_dir = "/home/a/In";
  TrustedDevice b = TrustedDevice::transient(id_of(2), "Laptop", "macos");
  store->devices() = {a, b};
  ASSERT_TRUE(store->save().ok());

  auto back = TrustStore::load(box.path());
  ASSERT_TRUE(back.ok()) << back.error().message;
  ASSERT_EQ(back->devices().size(), 2u);
  EXPECT_EQ(back->devices()[0], a);
  EXPECT_EQ(back->devices()[1], b);

  auto text = test::Sandbox::read(box / "devices.json");
  // The IPv6 address keeps its scope, the 3 given above, as %3 inside the brackets. Without it a
  // link-local address could not be reached again.
  EXPECT_NE(
      text.find("      \"addresses\": [\n        \"192.168.1.7:47470\",\n        \"[fe80::1%3]:47470\"\n      ],"),
      std::string::npos)
      << text;
  // b has most optional fields unset, yet all fourteen keys are expected, so an unset value is
  // written out and not skipped. The order is part of the format too.
  auto value = json::to_value(b).value();
  std::string keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys += it.key() + ",";
  EXPECT_EQ(keys,
            "device_id,peer_name,local_name,os,fingerprint,paired_at,last_connected_at,last_status,"
            "require_approval,addresses,user_addresses,mismatch,receive_dir,approval_explicit,");
}

TEST(TrustStore, ReadingDefaultsAndFaults) {
  test::Sandbox box;
  const std::string id = id_of(3).fmt();
  // Leaves out os and the approval fields to bring up their defaults, and adds fields the store
  // does not know.
  box.write("devices.json", R"({"format": 2, "extra": 1, "devices": [{"device_id": ")" + id +
                                R"(", "peer_name": "P", "fingerprint": "F", "paired_at": 1, "own": true,
        "local_name": null, "mismatch": null}]})");
  auto store = TrustStore::load(box.path());
  ASSERT_TRUE(store.ok()) << store.error().message;
  const auto& d = store->devices().at(0);
  EXPECT_EQ(d.os, "unknown");
  // A record that says nothing about approval gets the stricter setting, marked as not chosen
  // explicitly.
  EXPECT_TRUE(d.require_approval);
  EXPECT_FALSE(d.approval_explicit);
  ASSERT_TRUE(store->save().ok());
  auto text = test::Sandbox::read(box / "devices.json");
  // Unknown fields are dropped on the next save, and format 2 comes back as 1, so what was not
  // understood does not survive a rewrite.
  EXPECT_EQ(text.find("\"own\""), std::string::npos);
  EXPECT_NE(text.find("\"format\": 1,"), std::string::npos);

  // In order: no format, a name given twice, a bad device id, an unknown status, an address
  // without a port, and a name of 65 characters.
  const std::string faults[] = {
      R"({"devices": []})",
      R"({"format": 1, "devices": [{"device_id": ")" + id + R"(", "peer_name": "P", "peer_name": "Q",
         "fingerprint": "F", "paired_at": 1}]})",
      R"({"format": 1, "devices": [{"device_id": "x", "peer_name": "P", "fingerprint": "F", "paired_at": 1}]})",
      R"({"format": 1, "devices": [{"device_id": ")" + id + R"(", "peer_name": "P", "fingerprint": "F",
         "paired_at": 1, "last_status": "lost"}]})",
      R"({"format": 1, "devices": [{"device_id": ")" + id + R"(", "peer_name": "P", "fingerprint": "F",
         "paired_at": 1, "addresses": ["10.0.0.1"]}]})",
      // A name longer than pairing and renaming keep one.
      R"({"format": 1, "devices": [{"device_id": ")" + id + R"(", "peer_name": ")" + std::string(65, 'P') +
          R"(", "fingerprint": "F", "paired_at": 1}]})",
  };
  for (const auto& text_in : faults) {
    box.write("devices.json", text_in);
    auto r = TrustStore::load(box.path());
    ASSERT_FALSE(r.ok()) << text_in;
    EXPECT_EQ(r.error().code, ErrorCode::io);
    EXPECT_EQ(r.error().message.substr(0, 30), "devices.json is not readable: ") << r.error().message;
  }
}

TEST(TrustStore, SaveFailuresKeepTheFile) {
  test::Sandbox box;
  auto store = TrustStore::load(box.path());
  ASSERT_TRUE(store.ok());
  TrustedDevice d = TrustedDevice::transient(id_of(4), "P", "linux");
  // The byte 0xff is not valid UTF-8, so the path cannot be put into JSON. The save has to fail
  // while building the text, before it creates the file.
  d.receive_dir = fs::path("/home/\xff");
  store->devices().push_back(d);
  auto bad = store->save();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, ErrorCode::internal);
  EXPECT_FALSE(fs::exists(box / "devices.json"));

  // A missing directory loads like a missing file, as an empty list. The difference shows on
  // saving, which does not create the directory.
  auto gone = TrustStore::load(box / "missing");
  ASSERT_TRUE(gone.ok());
  auto failed = gone->save();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "writing devices.json: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace marn::identity

/*
 * Exercises the start and reset of a device identity against a key store and the identity.json
 * marker beside it. A start compares the two: with neither it makes a key, with a key alone it
 * adopts it, and when they disagree it fails and leaves the key alone. FakeStore supplies answers
 * and failures that a real store gives rarely, while FileKeyStore covers the path through the
 * disk. The reset tests then check what is replaced, removed or kept, and that a failed step
 * leaves the earlier state in place.
 */
#include "daemon/core/identity/start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "daemon/core/identity/marker.h"
#include "daemon/core/identity/trust_store.h"
#include "daemon/core/ops/reset.h"
#include "daemon/platform/file_key_store.h"
#include "tests/support/sandbox.h"

namespace marn::identity {
namespace {

namespace fs = std::filesystem;
using keystore::KeyStoreError;
using keystore::KeyStoreErrorKind;

// A store whose answers a test sets.
class FakeStore final : public keystore::KeyStore {
public:
  explicit FakeStore(std::string name) : name_(std::move(name)) {}
  // The view points into name_, so it is valid only while the store lives.
  std::string_view backend() const override { return name_; }
  // A set error wins over a key. No key at all is an empty optional, a successful answer, which is
  // how a first start differs from a store that cannot be read.
  keystore::KeyResult<std::optional<SecretBytes>> load() override {
    if (load_error) return *load_error;
    return key;
  }
  // On a set error the old key stays untouched, as a caller would expect of a real store that
  // refused the write.
  keystore::KeyResult<> store(std::span<const std::uint8_t> bytes) override {
    if (store_error) return *store_error;
    key = SecretBytes(bytes);
    return {};
  }
  // Succeeds with no key present as well, and ignores both error fields.
  keystore::KeyResult<> remove() override {
    key.reset();
    return {};
  }

  std::optional<SecretBytes> key;
  // An error stays set for all later calls until the test clears it.
  std::optional<KeyStoreError> load_error, store_error;

private:
  std::string name_;
};

// The mask drops the file type and keeps the permissions with the setuid, setgid and sticky bits,
// so an unexpected special bit fails the comparison too. EXPECT is used because ASSERT needs a
// function returning void.
unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The data directory is two levels deep and the key file lies inside it, so the start has to
// create the directories, with access for the owner alone, before the store can write.
TEST(IdentityStart, FirstStartGeneratesStoresAndMarks) {
  test::Sandbox box;
  auto data = box / "data" / "nested";
  keystore::FileKeyStore store(data / "device-key");
  auto started = identity::load_or_create(data, store);
  ASSERT_TRUE(started.ok()) << started.error().message;
  // The names refer into started, so id remains usable for the rest of the test.
  auto& [id, info] = *started;
  EXPECT_TRUE(info.created);
  EXPECT_EQ(info.key_store, "file");
  EXPECT_EQ(mode_of(data), 0700u);
  // The file is the bare 83-byte key document with nothing wrapped around it.
  EXPECT_EQ(fs::file_size(data / "device-key"), 83u);

  auto marker = IdentityMarker::load(data);
  ASSERT_TRUE(marker.ok() && *marker);
  EXPECT_EQ((*marker)->format, 1u);
  EXPECT_EQ((*marker)->device_id, id.device_id());
  EXPECT_EQ((*marker)->fingerprint, id.device_id().fingerprint());
  EXPECT_EQ((*marker)->backend, "file");
  // Allows five seconds between the writing of the marker and this line.
  EXPECT_GE((*marker)->created_at, unix_now() - 5);
  EXPECT_EQ(mode_of(data / "identity.json"), 0600u);
  const std::string marker_text = test::Sandbox::read(data / "identity.json");
  // The whole text is compared: field order, two-space indent and no newline at the end. A change
  // in any of them changes the file format.
  EXPECT_EQ(marker_text,
            "{\n  \"format\": 1,\n  \"device_id\": \"" + id.device_id().fmt() + "\",\n  \"fingerprint\": \"" +
                id.device_id().fingerprint() +
                "\",\n  \"backend\": \"file\",\n  \"created_at\": " + std::to_string((*marker)->created_at) + "\n}");

  // The next start loads the same key and leaves the marker alone.
  auto again = identity::load_or_create(data, store);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_FALSE(again->second.created);
  EXPECT_EQ(again->first.device_id(), id.device_id());
  // The text includes created_at, so the time of the first start has to survive later ones.
  EXPECT_EQ(test::Sandbox::read(data / "identity.json"), marker_text);
}

// A key without a marker is taken over, not replaced. Making a new one here would change the
// device id that peers already know.
TEST(IdentityStart, FirstStartAdoptsAKeyAlreadyInTheStore) {
  test::Sandbox box;
  auto earlier = Identity::generate();
  ASSERT_TRUE(earlier.ok());
  FakeStore store("secret_service");
  store.key = earlier->pkcs8();
  auto started = identity::load_or_create(box / "data", store);
  ASSERT_TRUE(started.ok()) << started.error().message;
  EXPECT_FALSE(started->second.created);
  EXPECT_EQ(started->second.key_store, "secret_service");
  EXPECT_EQ(started->first.device_id(), earlier->device_id());
  // Two steps of unwrapping: the first * opens the result, the -> opens the optional marker.
  EXPECT_EQ((*IdentityMarker::load(box / "data"))->backend, "secret_service");
}

// The outcome table of a start: store state and marker against the exact error.
TEST(IdentityStart, FailuresNameTheStoreAndTheMarker) {
  // A valid key of some other device. The "another key" row captures it by reference, so it has to
  // outlive the table.
  auto other = Identity::generate();
  ASSERT_TRUE(other.ok());
  // Without a marker the store also starts empty, and marker_backend is not used. The message
  // holds FP where the fingerprint goes because each pass generates a new key.
  struct Case {
    std::string name;
    bool with_marker;
    std::string marker_backend;
    std::function<void(FakeStore&, const Identity&)> setup;
    ErrorCode code;
    std::string message;  // FP: the marker's fingerprint
  } cases[] = {
      {"first start, store locked", false, "",
       [](FakeStore& s, const Identity&) {
         // Loading fails before it is known whether a key exists. Generating one now could
         // overwrite a key that is merely locked away, hence the wording in the message.
         s.load_error = KeyStoreError{KeyStoreErrorKind::unavailable, "the collection is locked"};
       },
       ErrorCode::key_store_unavailable,
       "this device has no identity yet and file is not available to keep its key (or to say whether "
       "one is already there), so none was made: the collection is locked"},
      {"first start, store refuses the new key", false, "",
       [](FakeStore& s, const Identity&) {
         // Loading succeeds with no key, so the start gets as far as generating one and fails on
         // storing it.
         s.store_error = KeyStoreError{KeyStoreErrorKind::failed, "disk full"};
       },
       ErrorCode::key_store_unavailable, "file: disk full"},
      {"marker names another store", true, "secret_service", [](FakeStore&, const Identity&) {},
       ErrorCode::key_store_unavailable, "the device key is in secret_service, which this start cannot use"},
      {"store fails", true, "file",
       [](FakeStore& s, const Identity&) {
         // With kind failed, the store's name and its own text are passed on as they are.
         s.load_error = KeyStoreError{KeyStoreErrorKind::failed, "Is a directory (os error 21)"};
       },
       ErrorCode::key_store_unavailable, "file: Is a directory (os error 21)"},
      {"store locked", true, "file",
       [](FakeStore& s, const Identity&) {
         // Same marker and same code as the row before, but kind unavailable gets a sentence
         // saying that the key is there and cannot be reached right now.
         s.load_error = KeyStoreError{KeyStoreErrorKind::unavailable, "locked"};
       },
       ErrorCode::key_store_unavailable, "the device key is in file, which is not available right now: locked"},
      {"key gone", true, "file", [](FakeStore& s, const Identity&) { s.key.reset(); }, ErrorCode::key_missing,
       "the device key FP is no longer in file; nothing was regenerated"},
      {"another key", true, "file", [&](FakeStore& s, const Identity&) { s.key = other->pkcs8(); },
       ErrorCode::key_missing, "file holds another device key than the one this installation uses (FP)"},
      {"garbage key", true, "file",
       [](FakeStore& s, const Identity&) {
         // Three bytes load from the store without error but do not parse, so the parser's own
         // error comes through, with its own code.
         s.key = SecretBytes(std::vector<std::uint8_t>{1, 2, 3});
       },
       ErrorCode::internal, "the stored device key is not readable"},
  };
  for (const auto& c : cases) {
    // A new sandbox for each row, so that no marker is carried over into the next.
    test::Sandbox box;
    FakeStore store("file");
    auto mine = Identity::generate();
    ASSERT_TRUE(mine.ok());
    store.key = mine->pkcs8();
    std::string fp = mine->device_id().fingerprint();
    if (c.with_marker) {
      // Id and fingerprint match the key in the store. What disagrees is then just what the row
      // itself changes.
      IdentityMarker m{1, mine->device_id(), fp, c.marker_backend, 1700000000};
      ASSERT_TRUE(m.save(box.path()).ok());
    } else {
      store.key.reset();
    }
    // Runs after the default state is set up, so a row can override the key, for instance by
    // removing it.
    c.setup(store, *mine);
    auto r = identity::load_or_create(box.path(), store);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
    std::string expected = c.message;
    // Replaces the first FP, which is enough because no message holds more than one.
    if (auto at = expected.find("FP"); at != std::string::npos) expected.replace(at, 2, fp);
    EXPECT_EQ(r.error().message, expected) << c.name;
    EXPECT_FALSE(r.error().path);
    if (!c.with_marker) {
      // A marker left by a failed first start would name a key that was never stored, and the next
      // start would report that key as missing.
      EXPECT_FALSE(fs::exists(box / "identity.json")) << c.name;
    }
  }
}

TEST(IdentityStart, MissingKeyFileWithFileMarker) {
  test::Sandbox box;
  keystore::FileKeyStore first(box / "device-key");
  auto started = identity::load_or_create(box.path(), first);
  ASSERT_TRUE(started.ok());
  // The marker records the kind of store and not its path. Both stores call themselves "file", so
  // the start does look here, finds no key and reports key_missing rather than an unusable store.
  keystore::FileKeyStore elsewhere(box / "elsewhere" / "device-key");
  auto r = identity::load_or_create(box.path(), elsewhere);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, ErrorCode::key_missing);
  EXPECT_EQ(r.error().message, "the device key " + started->first.device_id().fingerprint() +
                                   " is no longer in file; nothing was regenerated");
}

TEST(IdentityMarkerFile, ReadLenientlyAsToForm) {
  auto id = Identity::generate()->device_id();
  // Id and fingerprint as two JSON strings for the row that gives the marker as an array, where
  // fields are told apart by position.
  const std::string ids = "\"" + id.fmt() + "\", \"" + id.fingerprint() + "\"";
  // No fault means the text must load. Those rows show what is let through: an unknown format
  // number, an unknown field, a fingerprint that does not belong to the id, and an array in place
  // of an object.
  struct Case {
    std::string text;
    std::optional<std::string> fault;  // start of the text after "identity.json is not readable: "
  } cases[] = {
      {"{\"format\": 7, \"device_id\": \"" + id.fmt() +
           "\", \"fingerprint\": \"x\", \"backend\": \"file\", "
           "\"created_at\": 5, \"note\": [1]}",
       std::nullopt},
      {"[1, " + ids + ", \"file\", 5]", std::nullopt},
      {"{\"format\": 1, \"device_id\": \"" + id.fmt() + "\", \"fingerprint\": \"x\", \"backend\": \"file\"}",
       "missing field `created_at` at line 1 column "},
      {"{\"format\": 1, \"device_id\": \"nope\", \"fingerprint\": \"x\", \"backend\": \"file\", \"created_at\": 5}",
       "not a device id at line 1 column 33"},
      {"{\"format\": -1, \"device_id\": \"" + id.fmt() +
           "\", \"fingerprint\": \"x\", \"backend\": \"file\", "
           "\"created_at\": 5}",
       "invalid value: integer `-1`, expected u32"},
      {"{\"format\": 1, \"format\": 1}", "duplicate field `format`"},
      // Any name given twice, one the marker does not know too.
      {"{\"format\": 7, \"device_id\": \"" + id.fmt() +
           "\", \"fingerprint\": \"x\", \"backend\": \"file\", "
           "\"created_at\": 5, \"note\": 1, \"note\": 2}",
       "duplicate field `note`"},
      {"{} {}", "trailing characters"},
  };
  for (const auto& c : cases) {
    test::Sandbox box;
    box.write("identity.json", c.text);
    auto m = IdentityMarker::load(box.path());
    if (!c.fault) {
      ASSERT_TRUE(m.ok()) << c.text << ": " << m.error().message;
      ASSERT_TRUE(*m);
      EXPECT_EQ((*m)->device_id, id);
      continue;
    }
    ASSERT_FALSE(m.ok()) << c.text;
    EXPECT_EQ(m.error().code, ErrorCode::io);
    std::string prefix = "identity.json is not readable: " + *c.fault;
    // Compares the start alone, so a row may leave out the end of the parser's text, as the
    // missing field row does with its column. Where a column is given it is exact: 33 is the
    // closing quote of "nope".
    EXPECT_EQ(m.error().message.substr(0, prefix.size()), prefix) << m.error().message;
  }
  test::Sandbox box;
  // A directory in the file's place exists but cannot be read. That is an error, unlike the absent
  // file below, which loads as an empty optional.
  fs::create_directory(box / "identity.json");
  auto dir = IdentityMarker::load(box.path());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message, "reading identity.json: Is a directory (os error 21)");
  auto none = IdentityMarker::load(box / "nothing");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  // Saving does not create the directory; a start has to do that before it writes the marker.
  auto write = IdentityMarker{1, id, "x", "file", 1}.save(box / "nothing");
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().message, "writing identity.json: No such file or directory (os error 2)");
}

TEST(IdentityReset, ReplacesKeyAndMarker) {
  test::Sandbox box;
  keystore::FileKeyStore store(box / "device-key");
  auto first = identity::load_or_create(box.path(), store);
  ASSERT_TRUE(first.ok());
  auto report = identity::reset_key(box.path(), store);
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->key_store, "file");
  EXPECT_EQ(report->old_device_id, first->first.device_id());
  EXPECT_NE(report->device_id, first->first.device_id());
  // The reset has already stored the new key and written a marker that agrees with it, so this
  // start finds both and creates nothing.
  auto next = identity::load_or_create(box.path(), store);
  ASSERT_TRUE(next.ok()) << next.error().message;
  EXPECT_EQ(next->first.device_id(), report->device_id);
  EXPECT_FALSE(next->second.created);

  // Without a marker there is no old id; a store that cannot answer stops the reset.
  test::Sandbox fresh;
  FakeStore empty("file");
  // With neither key nor marker the reset still succeeds and has no old id to report.
  auto no_marker = identity::reset_key(fresh.path(), empty);
  ASSERT_TRUE(no_marker.ok());
  EXPECT_FALSE(no_marker->old_device_id);
  FakeStore locked("file");
  locked.load_error = KeyStoreError{KeyStoreErrorKind::unavailable, "locked"};
  auto refused = identity::reset_key(fresh.path(), locked);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "the device key is in file, which is not available right now: locked");

  // A failed store keeps the old key and marker.
  auto before = test::Sandbox::read(fresh / "identity.json");
  FakeStore full("file");
  // Loading works and finds no key, so the failure comes from storing the new one. The marker may
  // change only once the store has accepted the key; otherwise it would name a key that exists
  // nowhere.
  full.store_error = KeyStoreError{KeyStoreErrorKind::failed, "no room"};
  auto failed = identity::reset_key(fresh.path(), full);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "file: no room");
  EXPECT_EQ(test::Sandbox::read(fresh / "identity.json"), before);
}

TEST(IdentityReset, DataWithoutDevices) {
  test::Sandbox empty;
  // Nothing to remove counts as success, so a reset can be repeated.
  EXPECT_TRUE(identity::reset_data(empty.path(), false).ok());

  test::Sandbox box;
  // Two of these, the settings and the history, must survive; the others go, including the whole
  // queue tree and the stray file under incoming.
  for (auto name : {"pair-secrets.json", "devices.json", "cancelled-transfers.json", "queue/a/job.json",
                    "settings.json", "history.json", "incoming/stray"})
    box.write(name, "{}");
  ASSERT_TRUE(ops::reset_node_data(box.path(), false).ok());
  for (auto gone : {"pair-secrets.json", "devices.json", "cancelled-transfers.json", "queue", "incoming/stray"})
    EXPECT_FALSE(fs::exists(box / gone)) << gone;
  for (auto kept : {"settings.json", "history.json"}) EXPECT_TRUE(fs::exists(box / kept)) << kept;

  // A directory with something in it cannot be removed like a file, which forces a failure that
  // does not depend on the user's permissions.
  fs::create_directory(box / "devices.json");
  box.write("devices.json/x", "");
  auto r = identity::reset_data(box.path(), false);
  ASSERT_FALSE(r.ok());
  // 23 is the length of the expected text. What follows comes from the system and is not compared.
  EXPECT_EQ(r.error().message.substr(0, 23), "removing devices.json: ");
}

TEST(IdentityReset, DataKeepingDevicesForgetsWhatTheyLearned) {
  test::Sandbox box;
  auto store = TrustStore::load(box.path());
  ASSERT_TRUE(store.ok());
  auto peer = Identity::generate()->device_id();
  // Filled with both kinds of data: what the user set or pairing fixed, and what later connections
  // recorded.
  TrustedDevice d = TrustedDevice::transient(peer, "Studio", "linux");
  d.paired_at = 1700000000;
  d.local_name = "Anna's";
  d.last_connected_at = 1700000100;
  d.last_status = LastStatus::identity_mismatch;
  d.mismatch = SeenIdentity{peer, peer.fingerprint(), AddrPort::v4({10, 0, 0, 2}, 47470), 1700000200, false};
  d.addresses = {AddrPort::v4({10, 0, 0, 1}, 47470)};
  store->devices() = {d, TrustedDevice::transient(Identity::generate()->device_id(), "Other", "linux")};
  ASSERT_TRUE(store->save().ok());
  box.write("queue/job/x", "1");
  box.write("cancelled-transfers.json", "{}");
  box.write("pair-secrets.json", "{}");

  // With true the device list is kept and cleaned instead of deleted.
  ASSERT_TRUE(identity::reset_data(box.path(), true).ok());
  auto after = TrustStore::load(box.path());
  ASSERT_TRUE(after.ok());
  ASSERT_EQ(after->devices().size(), 2u);
  // Three fields are cleared. The pairing time, the local name and the address must come through
  // unchanged, and the comparison of the whole record would show any other loss.
  TrustedDevice expected = d;
  expected.last_connected_at.reset();
  expected.last_status.reset();
  expected.mismatch.reset();
  EXPECT_EQ(after->devices()[0], expected);
  // Queued and cancelled transfers belong to devices that are still known, so they stay; the pair
  // secrets go in either mode.
  EXPECT_TRUE(fs::exists(box / "queue" / "job" / "x"));
  EXPECT_TRUE(fs::exists(box / "cancelled-transfers.json"));
  EXPECT_FALSE(fs::exists(box / "pair-secrets.json"));

  // Keeping devices means reading the list and writing it back, so a file that does not parse
  // stops the reset rather than being replaced by an empty list.
  box.write("devices.json", "{");
  auto broken = identity::reset_data(box.path(), true);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message.substr(0, 29), "devices.json is not readable:");
}

}  // namespace
}  // namespace marn::identity

// The first record of an outgoing send and what the receiver's hello allows, for each way a
// send goes: straight to a device, as a queued job's destination, on a guest link.
#include "daemon/core/sending/request.h"

#include <gtest/gtest.h>

#include "daemon/core/sending/outgoing.h"

namespace marn::sending {
namespace {

using records::TransferKind;
using records::TransferState;

// Runs send_record on one start record for each way of sending and checks which fields are copied
// and which are worked out: the item names from the paths, the count, and the guest flag.
TEST(SendRequest, FirstRecordOfEachWay) {
  const DeviceId device = DeviceId(DeviceId::Bytes{7});
  const std::vector<std::string> two = {"/home/a/notes.txt", "/home/a/photos"};
  struct Case {
    const char* name;
    RecordStart start;
    std::vector<std::string> paths;
    std::vector<std::string> items;
    std::uint32_t item_count;
    bool guest;
  };
  // Fields left out keep RecordStart's defaults.
  const RecordStart direct{.device_id = device, .device_name = "Desk", .started_at = 100, .attempts = 1};
  // A queued send has made no attempt yet, waits for its device and knows its job. Its path is a
  // file of the outbox, so no item name may be shown for it, though it counts as one item.
  RecordStart queued_text = direct;
  queued_text.state = TransferState::waiting_for_device;
  queued_text.kind = TransferKind::text;
  queued_text.origin = records::Origin::clipboard;
  queued_text.attempts = 0;
  queued_text.job_id = "j1";
  RecordStart guest_files = direct;
  guest_files.device_name = "Guest";
  guest_files.attempts = 0;
  // The session id alone makes the record a guest one; the cases set no other guest mark.
  guest_files.guest_session_id = "s1";
  RecordStart guest_text = guest_files;
  guest_text.kind = TransferKind::text;
  const std::vector<Case> cases = {
      {"direct", direct, two, {"notes.txt", "photos"}, 2, false},
      {"queued text", queued_text, {"/data/outbox/j1/text.txt"}, {}, 1, false},
      {"guest files", guest_files, two, {"notes.txt", "photos"}, 2, true},
      {"guest text", guest_text, {}, {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const records::TransferInfo info = send_record(c.start, c.paths);
    // The id is 16 bytes in hex. It is made by send_record, so its value cannot be compared here.
    EXPECT_EQ(info.transfer_id.size(), 32u);
    EXPECT_EQ(info.direction, records::Direction::send);
    EXPECT_EQ(info.device_id, device);
    EXPECT_EQ(info.device_name, c.start.device_name);
    EXPECT_EQ(info.state, c.start.state);
    EXPECT_EQ(info.kind, c.start.kind);
    EXPECT_EQ(info.origin, c.start.origin);
    // Items are the last path components: "/home/a/photos" shows as "photos". Text has none.
    EXPECT_EQ(info.items, c.items);
    EXPECT_EQ(info.item_count, c.item_count);
    EXPECT_EQ(info.attempts, c.start.attempts);
    EXPECT_EQ(info.started_at, 100u);
    EXPECT_EQ(info.job_id, c.start.job_id);
    EXPECT_EQ(info.guest, c.guest);
    EXPECT_EQ(info.guest_session_id, c.start.guest_session_id);
  }
  // Two records with the same input must not share an id.
  EXPECT_NE(send_record({}, two).transfer_id, send_record({}, two).transfer_id);
}

// The first bad path is the one reported: of "/a", "b/c" and "", the message names "b/c". An empty
// path counts as not absolute, and an empty list has its own message.
TEST(SendRequest, PathsAreCheckedInOrder) {
  struct Case {
    std::vector<std::string> paths;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {{}, "nothing to send"},
      {{"/a", "b/c", ""}, "not an absolute path: b/c"},
      {{"/a", ""}, "not an absolute path: "},
      {{"/a", "/b"}, std::nullopt},
  };
  for (const Case& c : cases) {
    const Result<void> checked = check_paths(c.paths);
    if (!c.error) {
      EXPECT_TRUE(checked);
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, ErrorCode::invalid_request);
    EXPECT_EQ(checked.error().message, *c.error);
  }
}

// Files go to a receiver that names no capability at all, while text needs "text" in the list.
TEST(SendRequest, ReceiverCapabilitiesShapeTheSend) {
  const std::vector<std::string> old_peer = {"resume", "forget"};
  const std::vector<std::string> text_peer = {"text"};
  EXPECT_TRUE(check_peer_takes(TransferKind::files, {}));
  EXPECT_TRUE(check_peer_takes(TransferKind::text, text_peer));
  const Result<void> refused = check_peer_takes(TransferKind::text, old_peer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::unsupported_by_peer);
  EXPECT_EQ(refused.error().message, "the other device runs a version that cannot receive text");

  // The options carry peer_can_resume as a plan; for_peer clears it when the receiver does not
  // list "resume" and leaves revision and resumable alone.
  const SendOptions planned{.revision = 3, .resumable = true, .peer_can_resume = true};
  EXPECT_TRUE(for_peer(planned, old_peer).peer_can_resume);
  const SendOptions without = for_peer(planned, text_peer);
  EXPECT_FALSE(without.peer_can_resume);
  EXPECT_TRUE(without.resumable);  // what this side plans stays
  EXPECT_EQ(without.revision, 3u);
}

}  // namespace
}  // namespace marn::sending

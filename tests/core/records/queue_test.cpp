/*
 * Checks how a queued job is written as JSON and how its expiry is worked out. The JSON tests
 * start from sample_job(), change what they need and compare either the whole sorted text or
 * single members; the expiry test calls queue_expires_at directly.
 */
#include "daemon/core/records/queue.h"

#include <gtest/gtest.h>

#include "daemon/base/json_fields.h"
#include "tests/core/records/record_samples.h"

namespace marn::records {
namespace {

// The kind, origin, pinning and expiry are left at their defaults, which the first test expects as
// "files", null, false and null.
QueueJob sample_job() {
  QueueJob j;
  j.job_id = "0123456789abcdef0123456789abcdef";
  j.created_at = 1700000000;
  j.paths = {"/home/u/a.txt", "/home/u/photos"};
  j.entry_count = 3;
  j.file_count = 2;
  j.total_bytes = 1000;
  j.destinations = {test::sample_transfer()};
  return j;
}

TEST(QueueJobJson, WritesAll11MembersWithItsDestinations) {
  EXPECT_EQ(test::sorted(json::to_value(sample_job()).value()),
            R"({"content_pinned":false,"created_at":1700000000,"destinations":[)" + test::kSampleTransferJson +
                R"(],"entry_count":3,"expires_at":null,"file_count":2,)"
                R"("job_id":"0123456789abcdef0123456789abcdef","kind":"files","origin":null,)"
                R"("paths":["/home/u/a.txt","/home/u/photos"],"total_bytes":1000})");
}

TEST(QueueJobJson, TextJobFromTheClipboard) {
  auto j = sample_job();
  j.kind = TransferKind::text;
  j.origin = Origin::clipboard;
  // Empty lists must come out as [], not as null or a missing member.
  j.paths.clear();
  j.destinations.clear();
  j.content_pinned = true;
  j.expires_at = queue_expires_at(j.created_at, 86400);
  const auto v = json::to_value(j).value();
  EXPECT_EQ(v["kind"], "text");
  EXPECT_EQ(v["origin"], "clipboard");
  EXPECT_EQ(test::sorted(v["paths"]), "[]");
  EXPECT_EQ(test::sorted(v["destinations"]), "[]");
  EXPECT_EQ(v["content_pinned"], true);
  EXPECT_EQ(v["expires_at"], 1700086400u);
}

// The expiry is the creation time plus the retention, so 1700000000 + 86400 gives 1700086400. In
// the last case a plain 64-bit sum would wrap to 86394; the result stays at the maximum instead.
TEST(QueueJob, ExpiryFollowsTheRetentionInForce) {
  EXPECT_FALSE(queue_expires_at(1700000000, std::nullopt));  // until delivered
  EXPECT_EQ(queue_expires_at(1700000000, 86400), 1700086400u);
  EXPECT_EQ(queue_expires_at(1700000000, 604800), 1700604800u);
  EXPECT_EQ(queue_expires_at(1700000000, 2592000), 1702592000u);
  // A corrupt creation time cannot wrap the expiry into the past.
  EXPECT_EQ(queue_expires_at(UINT64_MAX - 5, 86400), UINT64_MAX);
}

TEST(QueueJobJson, NonUtf8PathKeepsTheJobListed) {
  auto j = sample_job();
  j.paths.emplace_back("/home/u/\xFF.bin");
  const auto v = json::to_value(j).value();
  EXPECT_EQ(v["paths"][2], "/home/u/\xEF\xBF\xBD.bin");
  EXPECT_TRUE(json::write_sorted(v).ok());
}

}  // namespace
}  // namespace marn::records

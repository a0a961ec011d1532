/*
 * Checks how history entries and pages are read, how an entry turns into a transfer for display,
 * and which parameters a history query sends. The entry tests all start from kEntry, either
 * through a reading table or through entry(), which edits a copy before decoding it. The query
 * tests go the other way and compare the JSON text written from the parameters.
 */
#include "app/kit/protocol/history.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tests/kit/protocol/decode_cases.h"

namespace marn::kit::protocol {
namespace {

using namespace cases;

constexpr const char* kEntry = R"({
  "entry_id": "e1", "transfer_id": "t1", "job_id": "j1", "direction": "receive", "device_id": "b",
  "device_name": "laptop", "guest": false, "kind": "files", "category": "images", "origin": null,
  "status": "completed", "error": null, "by": null, "items": ["a.jpg"], "item_count": 1, "entry_count": 1,
  "file_count": 1, "total_bytes": 2048, "started_at": 1700000000, "finished_at": 1700000002,
  "destination": "/home/u/Downloads/Ondrix Marn", "saved_as": ["/home/u/Downloads/Ondrix Marn/a.jpg"],
  "verified": true, "opens_safely": true, "can_retry": false, "source_paths": null, "text_excerpt": null,
  "files": [{"name": "a.jpg", "size": 2048}]
})";

// Applies the changes first and the removals after, so a key in both ends up missing. A change
// replaces a whole top-level member. To change nothing, pass an empty object: nlohmann's update
// throws when given a null.
HistoryEntry entry(const nlohmann::json& changes, const std::vector<const char*>& removed = {}) {
  auto doc = nlohmann::json::parse(kEntry);
  doc.update(changes);
  for (const char* key : removed) doc.erase(key);
  return decoded<HistoryEntry>(doc.dump());
}

// The daemon's "kind" arrives as payload. A size of 2048.0 is accepted because its value is whole,
// and "files" may have any shape here without failing the entry.
TEST(HistoryTest, ReadingTable) {
  const HistoryEntry e = decoded<HistoryEntry>(kEntry);
  EXPECT_EQ(e.payload, "files");
  EXPECT_EQ(e.category, "images");
  expectVariations<HistoryEntry>(kEntry, {
                                             {"/status", kRemoved, false},
                                             {"/status", "paused", true},
                                             {"/entry_id", nullptr, false},
                                             {"/can_retry", "no", false},
                                             {"/total_bytes", 2048.0, true},
                                             {"/files", "whatever", true},
                                         });

  // One bad entry fails the whole page. The list itself is required but may be empty, while total
  // and matched may be null or missing.
  auto page = nlohmann::json::parse(R"({"total":3,"matched":1})");
  page["entries"] = nlohmann::json::array({nlohmann::json::parse(kEntry)});
  EXPECT_EQ(decoded<HistoryPage>(page.dump()).entries.size(), 1u);
  expectVariations<HistoryPage>(page.dump(), {
                                                 {"/entries/0/status", kRemoved, false},
                                                 {"/entries", kRemoved, false},
                                                 {"/entries", nlohmann::json::array(), true},
                                                 {"/total", nullptr, true},
                                                 {"/matched", kRemoved, true},
                                                 {"/matched", 1.5, false},
                                             });
}

// transfer() fills in what the entry lacks. With both counts removed the entry count is 1, and a
// completed entry counts all its bytes as done, 2048 of 2048, which gives a fraction of 1.
TEST(HistoryTest, EntryAsTransfer) {
  const TransferInfo done = entry(nlohmann::json::object(), {"entry_count", "item_count"}).transfer();
  EXPECT_EQ(done.entryCount, 1);
  EXPECT_EQ(done.bytesDone, 2048);
  EXPECT_EQ(done.fraction(), 1.0);
  EXPECT_EQ(done.list(), TransferList::completed);
  EXPECT_EQ(done.state, "completed");
  EXPECT_EQ(done.payload, "files");
  EXPECT_EQ(done.jobId, "j1");
  EXPECT_EQ(done.resumable, std::nullopt);
  EXPECT_EQ(done.speedBps, std::nullopt);

  // An entry that failed reports no bytes done, even though its total is still 2048.
  EXPECT_EQ(entry({{"status", "failed"}}).transfer().bytesDone, 0);
  EXPECT_EQ(entry({{"status", "cancelled"}}).transfer().list(), TransferList::attention);

  // Without an entry_count the item count is used, but never less than 1: 3 stays 3, while 0 and
  // null become 1.
  const struct {
    nlohmann::json itemCount;  // null: missing
    std::int64_t entries;
  } counts[] = {{3, 3}, {2, 2}, {1, 1}, {0, 1}, {nullptr, 1}};
  for (const auto& c : counts) {
    EXPECT_EQ(entry({{"item_count", c.itemCount}}, {"entry_count"}).transfer().entryCount, c.entries) << c.itemCount;
  }
  // When both counts are present, entry_count wins.
  EXPECT_EQ(entry({{"item_count", 3}, {"entry_count", 7}}).transfer().entryCount, 7);

  // Without a total the done bytes are 0 too, although the entry is completed.
  const TransferInfo bare = entry(nlohmann::json::object(), {"file_count", "total_bytes"}).transfer();
  EXPECT_EQ(bare.fileCount, 0);
  EXPECT_EQ(bare.totalBytes, 0);
  EXPECT_EQ(bare.bytesDone, 0);

  // The base entry is a received one. A receive that failed as "declined" is listed with the
  // completed transfers, but the same failure on a send is listed under attention.
  const nlohmann::json declined{{"status", "failed"}, {"error", {{"code", "declined"}, {"message", "m"}}}};
  EXPECT_EQ(entry(declined).transfer().list(), TransferList::completed);
  auto sent = declined;
  sent["direction"] = "send";
  EXPECT_EQ(entry(sent).transfer().list(), TransferList::attention);
}

// The members come out sorted by key, not in the order they were set, so the expected texts below
// are alphabetical.
std::string params(const HistoryQuery& q) { return JSONValue(q.parameters()).write().value(); }

// The limit of 500 is sent even by a default query. An empty search text is left out, but an empty
// direction is sent as given, and spaces around the search text are kept.
TEST(HistoryTest, QueryParameters) {
  EXPECT_EQ(params(HistoryQuery{}), R"({"limit":500})");

  HistoryQuery q;
  q.query = "";
  q.direction = "";
  EXPECT_EQ(params(q), R"({"direction":"","limit":500})");

  q = HistoryQuery{};
  q.query = " cats ";
  q.deviceId = "b";
  q.status = "failed";
  q.category = "images";
  q.since = 12.9;
  EXPECT_EQ(params(q),
            R"({"category":"images","device_id":"b","limit":500,"query":" cats ","since":12,"status":"failed"})");

  // The time is rounded down, not towards zero: -0.5 becomes -1, where a plain integer cast would
  // give 0.
  const std::pair<double, const char*> floors[] = {
      {-0.5, "-1"}, {-0.0, "0"}, {1700000000.999, "1700000000"}, {-3.0, "-3"}};
  for (const auto& [since, text] : floors) {
    q = HistoryQuery{};
    q.since = since;
    EXPECT_EQ(params(q), std::string(R"({"limit":500,"since":)") + text + "}") << since;
  }
  q.since = std::nan("");
  EXPECT_FALSE(JSONValue(q.parameters()).write().ok());  // a bad bound is refused, not sent as null
}

}  // namespace
}  // namespace marn::kit::protocol

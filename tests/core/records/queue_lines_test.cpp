// A queue listing made from the jobs that changed is the bytes of the whole event's line, through
// the changes a queue goes through: jobs added, their destinations moving on, jobs dropped from
// the middle and the end, every job changing at once, an empty queue and the order upset.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/core/records/events.h"
#include "daemon/core/records/queue_lines.h"
#include "tests/core/records/record_samples.h"

namespace marn::records {
namespace {

// The reference that the listing is compared with, written afresh from all the jobs. If writing
// fails, the failure is recorded and an empty string returned, so no error is dereferenced.
std::string whole_line(const std::vector<QueueJob>& jobs) {
  auto line = event_line(Event(QueueChanged{jobs}));
  EXPECT_TRUE(line.ok());
  return line.ok() ? *line : std::string();
}

// The number alone decides the job, so job(1) called twice gives the same ids and content. Adding
// 10 keeps the suffix at two digits for n from 0 to 89, and so each id at 32 characters.
QueueJob job(int n) {
  QueueJob j;
  j.job_id = std::string(30, '0') + std::to_string(10 + n);
  j.created_at = 1700000000 + static_cast<std::uint64_t>(n);
  j.paths = {"/home/u/f" + std::to_string(n)};
  j.entry_count = 1;
  j.file_count = 1;
  j.total_bytes = 1024;
  TransferInfo t = test::sample_transfer();
  t.transfer_id = std::string(30, 'a') + std::to_string(10 + n);
  t.direction = Direction::send;
  t.state = TransferState::waiting_for_device;
  t.job_id = j.job_id;
  j.destinations = {t};
  return j;
}

// The steps build on each other: each one changes the queue left by the one before, so their order
// and the indexes in them belong together.
TEST(QueueLines, EachListingIsTheWholeEventsLine) {
  using Jobs = std::vector<QueueJob>;
  const std::vector<std::pair<const char*, std::function<void(Jobs&)>>> steps = {
      {"empty queue", [](Jobs&) {}},
      {"first jobs",
       [](Jobs& q) {
         for (int i = 0; i < 4; ++i) q.push_back(job(i));
       }},
      {"nothing changed", [](Jobs&) {}},
      {"one destination moves on",
       [](Jobs& q) {
         q[1].destinations[0].state = TransferState::transferring;
         q[1].destinations[0].bytes_done = 9;
       }},
      {"one ends, one more comes",
       [](Jobs& q) {
         q[1].destinations[0].state = TransferState::completed;
         q[1].destinations[0].finished_at = 1700000100;
         q.push_back(job(4));
       }},
      {"its content pinned", [](Jobs& q) { q[4].content_pinned = true; }},
      {"a path that is not UTF-8", [](Jobs& q) { q[2].paths.emplace_back("/home/u/\xFF.bin"); }},
      {"an error that is not UTF-8",
       [](Jobs& q) { q[3].destinations[0].error = MarnError::make(ErrorCode::io, "reading /tmp/\xC3: gone"); }},
      {"a job from the middle cleared", [](Jobs& q) { q.erase(q.begin() + 1); }},
      {"the last job cleared, two more come",
       [](Jobs& q) {
         // The queue here is jobs 0, 2, 3 and 4, job 1 having been erased. Job 4 goes and the
         // queue becomes 0, 2, 3, 5, 6.
         q.pop_back();
         q.push_back(job(5));
         q.push_back(job(6));
       }},
      {"a second destination", [](Jobs& q) { q[0].destinations.push_back(job(7).destinations[0]); }},
      {"the retention changes every job",
       [](Jobs& q) {
         // No job is added or removed, yet the text of each one changes.
         for (QueueJob& j : q) j.expires_at = queue_expires_at(j.created_at, 86400);
       }},
      {"the order upset", [](Jobs& q) { std::reverse(q.begin(), q.end()); }},
      {"a job back after it was gone", [](Jobs& q) { q.insert(q.begin() + 2, job(1)); }},
      {"every job cleared", [](Jobs& q) { q.clear(); }},
      {"a job after the queue was empty", [](Jobs& q) { q.push_back(job(8)); }},
  };
  // One object serves all the steps, so whatever it keeps from earlier listings is put to the
  // test. Job 1, for example, leaves as completed and returns under the same id as
  // waiting_for_device.
  QueueLines lines;
  Jobs jobs;
  for (const auto& [what, step] : steps) {
    step(jobs);
    // Stops at the first difference, as the later steps start from this one.
    ASSERT_EQ(lines.line(jobs).value(), whole_line(jobs)) << what;
  }
}

}  // namespace
}  // namespace marn::records

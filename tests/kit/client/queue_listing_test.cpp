// Queue listings read against the one before give what reading each whole gives.
#include "app/kit/client/queue_listing.h"

#include <algorithm>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/kit/client/one_member.h"

namespace marn::kit::client {
namespace {

std::string job(const std::string& id, const std::string& state, const std::string& path = "/a") {
  return R"({"job_id":")" + id + R"(","paths":[")" + path + R"("],"destinations":[{"transfer_id":"t)" + id +
         R"(","direction":"send","device_id":"d","device_name":"n","state":")" + state +
         R"(","entry_count":1,"file_count":1,"total_bytes":5,"bytes_done":0}]})";
}

std::string jobs(const std::vector<std::string>& listed, const std::string& separator = ",") {
  std::string out = R"({"jobs":[)";
  for (std::size_t i = 0; i < listed.size(); ++i) out += (i ? separator : "") + listed[i];
  return out + "]}";
}

// The payload as the client passes it on: the data member of an event line, the line kept.
protocol::JSONPayload payload(const std::string& data, bool kept = true) {
  // Members of every kind before the payload, to be stepped over on the way to it.
  auto line = std::make_shared<const std::string>(R"({"a":[1,{"b":"]}\""}],"c":2,"d":true, "data" : )" + data +
                                                  R"(,"event":"queue_changed","t":"evt"})");
  auto document = std::make_shared<const json::Document>(std::move(json::parse(*line).value()));
  return protocol::JSONPayload(document, 3, kept ? line : nullptr);
}

std::optional<std::vector<protocol::QueueJob>> whole(const protocol::JSONPayload& data) {
  auto decoded = data.decode<OneMember<"jobs", std::vector<protocol::QueueJob>>>();
  if (!decoded) return std::nullopt;
  return decoded->value;
}

TEST(QueueListingTest, EachListingReadsAsItWouldWhole) {
  const std::string a = job("a", "queued"), b = job("b", "queued"), c3 = job("c", "queued");
  struct Case {
    const char* what;
    std::vector<std::string> listings;
  };
  const Case cases[] = {
      {"the same listing again", {jobs({a, b, c3}), jobs({a, b, c3})}},
      {"one job's destination changes in the middle",
       {jobs({a, b, c3}), jobs({a, job("b", "sending"), c3}), jobs({a, job("b", "failed"), c3})}},
      {"a change of the same length", {jobs({a, job("b", "queued", "/x"), c3}), jobs({a, job("b", "queued", "/y"), c3})}},
      {"jobs leave at the front and come at the end", {jobs({a, b, c3}), jobs({b, c3}), jobs({b, c3, a, job("d", "queued")})}},
      {"jobs change places", {jobs({a, b, c3}), jobs({c3, b, a}), jobs({b, a, c3})}},
      {"the same job twice", {jobs({a, a, b}), jobs({a, a, a, b})}},
      {"other white space between jobs", {jobs({a, b, c3}), jobs({a, b, c3}, " ,\t"), jobs({a, b, c3})}},
      {"an empty queue between", {jobs({a, b}), jobs({}), jobs({a, b})}},
      {"a job that does not read, then one that does",
       {jobs({a, b, c3}), jobs({a, R"({"job_id":"b","paths":"/a","destinations":[]})", c3}), jobs({a, b, c3})}},
      {"not a list, then a list", {jobs({a, b}), R"({"jobs":{}})", jobs({a, b})}},
      {"another member beside the jobs", {jobs({a, b}), R"({"jobs":[)" + a + "," + b + R"(],"more":1})", jobs({a, b})}},
      {"the jobs member twice", {jobs({a, b}), R"({"jobs":[)" + a + R"(],"jobs":[)" + b + "]}", jobs({a, b})}},
  };
  for (const Case& k : cases) {
    QueueListing reader;
    for (const std::string& listing : k.listings) {
      const protocol::JSONPayload data = payload(listing);
      const std::optional<MarnEvent::QueueChanged> read = reader.read(data);
      EXPECT_EQ(read ? std::optional(read->jobs) : std::nullopt, whole(data)) << k.what << ": " << listing;
    }
  }
}

std::optional<std::vector<protocol::QueueJob>> jobsOf(const std::optional<MarnEvent::QueueChanged>& read) {
  return read ? std::optional(read->jobs) : std::nullopt;
}

TEST(QueueListingTest, AListingWithoutItsLineReadsWholeAndTheNextStillMatches) {
  QueueListing reader;
  const std::string first = jobs({job("a", "queued"), job("b", "queued")});
  const std::string second = jobs({job("a", "sending"), job("b", "queued")});
  EXPECT_EQ(jobsOf(reader.read(payload(first))), whole(payload(first)));
  EXPECT_EQ(jobsOf(reader.read(payload(second, false))), whole(payload(second)));
  EXPECT_EQ(jobsOf(reader.read(payload(first))), whole(payload(first)));
  EXPECT_EQ(jobsOf(reader.read(payload(second))), whole(payload(second)));
}

bool eachIdOnce(const std::vector<protocol::QueueJob>& list) {
  std::set<std::string> ids;
  for (const protocol::QueueJob& j : list) ids.insert(j.jobId);
  return ids.size() == list.size();
}

// The change from one listing to the next as their values give it, the ids gone in order.
MarnEvent::ListingChange changeOf(const std::vector<protocol::QueueJob>& before, const std::vector<protocol::QueueJob>& after) {
  MarnEvent::ListingChange change;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (std::find(before.begin(), before.end(), after[i]) == before.end()) change.fresh.push_back(i);
  }
  for (const protocol::QueueJob& j : before) {
    if (std::find(after.begin(), after.end(), j) == after.end()) change.gone.push_back(j.jobId);
  }
  std::sort(change.gone.begin(), change.gone.end());
  change.same = before == after;
  return change;
}

// Each listing read by its text is numbered one more than the last and tells its change from
// the listing before: which jobs are not in it as they were, which of that one's jobs went or
// changed, and whether it is the same. A listing with an id twice, or after one, tells none.
TEST(QueueListingTest, AListingTellsItsChangeFromTheOneBefore) {
  const std::string a = job("a", "queued"), b = job("b", "queued"), c3 = job("c", "queued");
  const std::string bSending = job("b", "sending");
  const std::vector<std::vector<std::string>> sequences = {
      {jobs({a, b, c3}), jobs({a, b, c3}), jobs({a, bSending, c3}), jobs({a, bSending, c3})},
      {jobs({a, b, c3}), jobs({c3, b, a}), jobs({b, a}), jobs({b, a, job("d", "queued")})},
      {jobs({a, b}), jobs({}), jobs({}), jobs({bSending, a})},
      {jobs({a, b}), jobs({a, job("b", "queued", "/x")}), jobs({job("a", "failed"), job("b", "queued", "/x")})},
      {jobs({a, b}), jobs({a, a, b}), jobs({a, b}), jobs({a, bSending}), jobs({a, a})},
      {jobs({a, b}), jobs({a, b}, " ,\t"), jobs({b, a})},
  };
  for (const std::vector<std::string>& sequence : sequences) {
    QueueListing reader;
    std::optional<std::vector<protocol::QueueJob>> before;
    for (std::size_t n = 0; n < sequence.size(); ++n) {
      const std::string& listing = sequence[n];
      std::optional<MarnEvent::QueueChanged> read = reader.read(payload(listing));
      ASSERT_TRUE(read) << listing;
      EXPECT_EQ(read->number, n + 1) << listing;
      if (before && eachIdOnce(*before) && eachIdOnce(read->jobs)) {
        ASSERT_TRUE(read->change) << listing;
        std::sort(read->change->gone.begin(), read->change->gone.end());
        EXPECT_EQ(*read->change, changeOf(*before, read->jobs)) << listing;
      } else {
        EXPECT_FALSE(read->change) << listing;
      }
      before = read->jobs;
    }
  }
}

// A listing read whole, or one that does not read, leaves the next without a change: the
// reader does not hold the listing before it as written.
TEST(QueueListingTest, AfterAListingReadWholeTheNextTellsNoChange) {
  const std::string listing = jobs({job("a", "queued"), job("b", "queued")});
  for (const std::string& between : {jobs({job("a", "queued")}), std::string(R"({"jobs":{}})"),
                                     jobs({job("a", "queued"), R"({"job_id":"b","paths":"/a","destinations":[]})"})}) {
    for (const bool kept : {true, false}) {
      QueueListing reader;
      ASSERT_TRUE(reader.read(payload(listing)));
      const std::optional<MarnEvent::QueueChanged> middle = reader.read(payload(between, kept));
      // Only a readable listing of the plain shape, with its line, is read by its text.
      if (middle) EXPECT_EQ(middle->change.has_value(), kept && between.starts_with(R"({"jobs":[{)")) << between;
      std::optional<MarnEvent::QueueChanged> next = reader.read(payload(listing));
      ASSERT_TRUE(next);
      EXPECT_EQ(next->number, 3U);
      EXPECT_EQ(next->change.has_value(), middle && middle->change.has_value()) << between << (kept ? "" : ", not kept");
      next = reader.read(payload(listing));
      ASSERT_TRUE(next && next->change);
      EXPECT_TRUE(next->change->same);
    }
  }
}

}  // namespace
}  // namespace marn::kit::client

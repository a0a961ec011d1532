// Queue listings read against the one before give what reading each whole gives.
#include "app/kit/client/queue_listing.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/kit/client/one_member.h"

namespace marn::kit::client {
namespace {

// Jobs made with different states differ in one destination only, and the transfer id follows the
// job id, "a" giving "ta". "/x" and "/y" as paths give two texts of the same length.
std::string job(const std::string& id, const std::string& state, const std::string& path = "/a") {
  return R"({"job_id":")" + id + R"(","paths":[")" + path + R"("],"destinations":[{"transfer_id":"t)" + id +
         R"(","direction":"send","device_id":"d","device_name":"n","state":")" + state +
         R"(","entry_count":1,"file_count":1,"total_bytes":5,"bytes_done":0}]})";
}

// The separator goes between jobs, never before the first, so an empty list gives {"jobs":[]}.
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
  // Position 3 is "data", after "a", "c" and "d". Without kept the payload has the parsed document
  // but no line text.
  return protocol::JSONPayload(document, 3, kept ? line : nullptr);
}

// The yardstick: reads the whole listing afresh with no memory of an earlier one. A listing that
// does not decode gives nullopt, which the reader must match too.
std::optional<std::vector<protocol::QueueJob>> whole(const protocol::JSONPayload& data) {
  auto decoded = data.decode<OneMember<"jobs", std::vector<protocol::QueueJob>>>();
  if (!decoded) return std::nullopt;
  return decoded->value;
}

// Each case is a sequence, since what matters is how a listing reads after the one before it. Many
// end with a good listing, to show that a bad or odd one leaves nothing wrong behind.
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
    // One reader for all listings of a case, and a new one for the next case, so no case starts
    // with another's jobs.
    QueueListing reader;
    for (const std::string& listing : k.listings) {
      const protocol::JSONPayload data = payload(listing);
      EXPECT_EQ(reader.read(data), whole(data)) << k.what << ": " << listing;
    }
  }
}

// The second payload comes without its line, so there is no text to compare with. The two reads
// after it go back to the first listing and on to the second, both with their lines, and must not
// return jobs left over from a wrong match.
TEST(QueueListingTest, AListingWithoutItsLineReadsWholeAndTheNextStillMatches) {
  QueueListing reader;
  const std::string first = jobs({job("a", "queued"), job("b", "queued")});
  const std::string second = jobs({job("a", "sending"), job("b", "queued")});
  EXPECT_EQ(reader.read(payload(first)), whole(payload(first)));
  EXPECT_EQ(reader.read(payload(second, false)), whole(payload(second)));
  EXPECT_EQ(reader.read(payload(first)), whole(payload(first)));
  EXPECT_EQ(reader.read(payload(second)), whole(payload(second)));
}

}  // namespace
}  // namespace marn::kit::client

// The transfer list's methods of a real marn-cored, whose list starts empty.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/daemon_process.h"
#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

// Has the form of a transfer id but belongs to no transfer, so it passes the parameter checks and
// fails at the lookup.
constexpr std::string_view kUnknown = "0123456789abcdef0123456789abcdef";

TEST(Transfers, AnEmptyListIsListedClearedAndSearched) {
  Sandbox box;
  DaemonProcess daemon(DaemonProcess::file_store_args(box / "data"));
  daemon.wait_ready();
  // With nothing to list or clear, both methods still succeed, with an empty array and a count of
  // 0 rather than an error.
  EXPECT_EQ(daemon.request("list_transfers")["result"], Json::parse(R"({"transfers":[]})"));
  EXPECT_EQ(daemon.request("clear_finished_transfers")["result"], Json::parse(R"({"removed":0})"));

  struct Case {
    std::string method;
    Json params;
    std::string code;
    std::string message;
  };
  // An unknown id is not_found, a missing one invalid_request. Where both "destination" and
  // "collision_rule" are wrong, the destination is reported, so it is read first. "yes" is not
  // taken as true, and that is reported before the unknown transfer is looked up.
  const std::vector<Case> cases = {
      {"cancel_transfer", {{"transfer_id", kUnknown}}, "not_found", "no such transfer"},
      {"remove_transfer", {{"transfer_id", kUnknown}}, "not_found", "no such transfer"},
      {"respond_offer", {{"transfer_id", kUnknown}, {"accept", true}}, "not_found", "no such transfer"},
      {"cancel_transfer", Json::object(), "invalid_request", "missing text parameter \"transfer_id\""},
      // Parameters are read in order: the collision rule comes before the transfer id.
      {"respond_offer",
       {{"collision_rule", "replace"}},
       "invalid_request",
       R"("collision_rule" must be "rename", "skip" or "overwrite")"},
      {"respond_offer",
       {{"destination", 7}, {"collision_rule", "replace"}},
       "invalid_request",
       R"("destination" must be text)"},
      {"respond_offer",
       {{"transfer_id", kUnknown}, {"accept", "yes"}},
       "invalid_request",
       R"(missing true/false parameter "accept")"},
  };
  // One daemon answers all cases in turn, so a refusal must leave it able to serve the next.
  // Method and parameters are printed because several cases share a method.
  for (const Case& c : cases) {
    Json response = daemon.request(c.method, c.params);
    EXPECT_EQ(response["ok"], false) << c.method << " " << c.params.dump();
    EXPECT_EQ(response["error"]["code"], c.code) << c.method << " " << c.params.dump();
    EXPECT_EQ(response["error"]["message"], c.message) << c.method << " " << c.params.dump();
  }
}

}  // namespace
}  // namespace marn::test

// The history methods of a real marn-cored over a history file placed before it starts.
#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/daemon_process.h"
#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"

namespace marn::test {
namespace {

using namespace std::chrono_literals;

// Has to pass the daemon's check on the form of a device id: the last row of the filter cases
// sends it and expects "ok", while "nobody" is refused.
constexpr std::string_view kDevice = "aeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaq";

// Keep n to one digit: 31 letters plus the digit make a 32-character id, and n = 10 would make 33.
// The differing letters keep an entry id from matching a transfer id.
Json entry(int n, std::string_view direction, std::string_view status) {
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  return Json{{"entry_id", std::string(31, 'e') + std::to_string(n)},
              {"transfer_id", std::string(31, 'a') + std::to_string(n)},
              {"direction", direction},
              {"device_id", kDevice},
              {"device_name", "Desk"},
              {"category", "documents"},
              {"status", status},
              {"items", {"report" + std::to_string(n) + ".pdf"}},
              {"started_at", now - 10},
              {"finished_at", now - 5}};
}

class History : public testing::Test {
protected:
  // The document and the history file must both be on disk before the daemon is created, and
  // wait_ready() has to return before a test sends its first request.
  void SetUp() override {
    box_.write("dl/report1.pdf", "%PDF-1.4\n");
    // Only entry 1 says where its file was saved. Destination "dl" joined with "report1.pdf" names
    // the file written above, which is why the listing can report it as existing.
    Json received = entry(1, "receive", "completed");
    received["destination"] = (box_ / "dl").string();
    received["saved_as"] = {"report1.pdf"};
    received["verified"] = true;
    const Json file{{"format", 1}, {"entries", {received, entry(2, "send", "failed"), entry(3, "send", "completed")}}};
    box_.write("data/history.json", file.dump());
    daemon_.emplace(DaemonProcess::file_store_args(box_ / "data"));
    daemon_->wait_ready();
  }

  // Folds a reply into one comparable string, "ok" or "code: message". The error object is read
  // only once "ok" is known not to be true.
  std::string error_of(std::string_view method, const Json& params) {
    const Json response = daemon_->request(method, params);
    if (response["ok"] == true) return "ok";
    return response["error"]["code"].get<std::string>() + ": " + response["error"]["message"].get<std::string>();
  }

  // Declared before daemon_ so that it is destroyed after it: members go in reverse order, and the
  // daemon's data directory lies inside this sandbox.
  Sandbox box_;
  std::optional<DaemonProcess> daemon_;
};

TEST_F(History, ListsTheStoredEntriesNewestFirst) {
  const Json page = daemon_->request("list_history")["result"];
  EXPECT_EQ(page["total"], 3);
  EXPECT_EQ(page["matched"], 3);
  ASSERT_EQ(page["entries"].size(), 3u);
  // Entry 3 stands last in the file and comes back first, so received entry 1 is found at index 2.
  EXPECT_EQ(page["entries"][0]["transfer_id"], std::string(31, 'a') + "3");
  const Json& received = page["entries"][2];
  // SetUp wrote 13 members for this entry, ten from entry() and three added. The other 15 are
  // filled in by the daemon, so adding a stored or view member changes this count.
  EXPECT_EQ(received.size(), 28u) << received.dump();  // the 25 stored members and the view's 3
  EXPECT_TRUE(received["job_id"].is_null());
  EXPECT_EQ(received["can_retry"], false);
  ASSERT_EQ(received["files"].size(), 1u);
  EXPECT_EQ(received["files"][0]["exists"], true);
  EXPECT_EQ(received["files"][0]["path"], (box_ / "dl/report1.pdf").string());
  EXPECT_EQ(received["files"][0]["media_type"], "application/pdf");

  // A limit of 0 still yields one entry, and a query that is not text or a null "since" filters
  // nothing. "matched" stays 3 because it is counted before the limit cuts the page.
  const Json one = daemon_->request("list_history", Json{{"limit", 0}, {"query", 5}, {"since", nullptr}})["result"];
  EXPECT_EQ(one["entries"].size(), 1u);
  EXPECT_EQ(one["matched"], 3);
  // The query is matched without its outer spaces and regardless of case, so " REPORT2 " finds
  // report2.pdf. Direction "send" alone would also have let entry 3 through.
  const Json found = daemon_->request("list_history", Json{{"query", " REPORT2 "}, {"direction", "send"}})["result"];
  ASSERT_EQ(found["entries"].size(), 1u);
  EXPECT_EQ(found["entries"][0]["entry_id"], std::string(31, 'e') + "2");
}

// A value of the wrong type is told what it must be, while one of the right type that is not
// recognised gets "has an unknown value". Null counts as not given for direction, status and
// offset, but is refused for guest.
TEST_F(History, FilterValuesAreCheckedInTwoStages) {
  struct Case {
    Json params;
    std::string answer;
  };
  const std::string bad = "invalid_request: ";
  const std::vector<Case> cases = {
      {{{"direction", "sent"}}, bad + "\"direction\" has an unknown value"},
      {{{"direction", 1}}, bad + "\"direction\" must be \"send\" or \"receive\""},
      {{{"device_id", "nobody"}}, bad + "\"device_id\" has an unknown value"},
      {{{"device_id", 5}}, bad + "\"device_id\" must be a device id"},
      {{{"status", "done"}}, bad + "\"status\" has an unknown value"},
      {{{"status", true}}, bad + "\"status\" must be \"completed\", \"failed\" or \"cancelled\""},
      {{{"category", "pictures"}}, bad + "\"category\" has an unknown value"},
      {{{"category", Json::array()}}, bad + "\"category\" must be a category"},
      {{{"guest", nullptr}}, bad + "\"guest\" must be true or false"},
      {{{"since", "2024"}}, bad + "\"since\" must be a whole number"},
      {{{"until", -1}}, bad + "\"until\" must be a whole number"},
      {{{"limit", 60.5}}, bad + "\"limit\" must be a whole number"},
      {{{"offset", "1"}}, bad + "\"offset\" must be a whole number"},
      {{{"offset", 1}, {"direction", 2}}, bad + "\"direction\" must be \"send\" or \"receive\""},
      {{{"direction", nullptr}, {"device_id", std::string(kDevice)}, {"status", nullptr}, {"offset", nullptr}}, "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of("list_history", c.params), c.answer) << c.params.dump();
}

// The steps build on each other: the refused calls leave all three entries in place, the removal
// brings them to two, and the clear takes the rest.
TEST_F(History, RemoveRetryAndClear) {
  // As long as a real id, but no stored entry id begins with 'f', so the answer is "not_found" and
  // not a complaint about the parameter.
  const std::string missing = std::string(32, 'f');
  EXPECT_EQ(error_of("remove_history_entry", {{"entry_id", missing}}), "not_found: no such history entry");
  EXPECT_EQ(error_of("remove_history_entry", Json::object()), "invalid_request: missing text parameter \"entry_id\"");
  EXPECT_EQ(error_of("retry_history_entry", {{"entry_id", missing}}), "not_found: no such history entry");
  EXPECT_EQ(error_of("retry_history_entry", {{"entry_id", std::string(31, 'e') + "1"}}),
            "invalid_request: only a sent transfer can be sent again");
  // Entry 3 is a send, so it gets past the direction check, but it holds only the name report3.pdf
  // and no path to read the file from.
  EXPECT_EQ(error_of("retry_history_entry", {{"entry_id", std::string(31, 'e') + "3"}}),
            "invalid_request: what was sent is not kept, so it cannot be sent again from here");

  EXPECT_EQ(daemon_->request("remove_history_entry", {{"entry_id", std::string(31, 'e') + "2"}})["result"],
            Json::object());
  auto changed = daemon_->wait_event("history_changed");
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["data"]["total"], 2);
  // Read from disk to show that the removal reached the file and not just the daemon's memory.
  EXPECT_EQ(Json::parse(Sandbox::read(box_ / "data/history.json"))["entries"].size(), 2u);

  EXPECT_EQ(daemon_->request("clear_history")["result"], Json({{"removed", 2}}));
  changed = daemon_->wait_event("history_changed");
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["data"]["total"], 0);
  // Clearing deletes the file instead of leaving one with an empty list. A second clear still
  // succeeds and reports 0 removed.
  EXPECT_FALSE(std::filesystem::exists(box_ / "data/history.json"));
  EXPECT_EQ(daemon_->request("clear_history")["result"], Json({{"removed", 0}}));
  EXPECT_EQ(daemon_->request("list_history")["result"],
            Json({{"entries", Json::array()}, {"matched", 0}, {"total", 0}}));
}

// A queued send between two daemons that trust each other: declined, it is recorded on both
// sides, and the sender's entry sends the same file again as a new job, which arrives.
TEST(HistoryOfTransfers, ADeclinedSendIsRecordedOnBothSidesAndSentAgainFromHistory) {
  Sandbox box;
  TrustedPair pair(box.path());
  DaemonProcess& a = *pair.a().daemon;
  DaemonProcess& b = *pair.b().daemon;
  // With "ask" the offer stays open until respond_offer answers it, which gives the test its
  // chance to decline.
  ASSERT_EQ(b.request("set_device_receive_policy", Json{{"device_id", pair.a().device_id}, {"policy", "ask"}})["ok"],
            true);
  const std::string file = box.write("outgoing/note.txt", "twice").string();

  const Json sent = a.request("send", Json{{"paths", {file}}, {"device_id", pair.b().device_id}});
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  EXPECT_TRUE(sent["result"]["job_id"].is_string());
  const std::string id = sent["result"]["transfer_id"].get<std::string>();
  // The offer must have reached b before it can be answered. The "" default lets lines without an
  // "event" member be passed over.
  ASSERT_TRUE(b.wait_for([](const Json& line) { return line.value("event", "") == "offer_received"; }, 30s));
  ASSERT_EQ(b.request("respond_offer", Json{{"transfer_id", id}, {"accept", false}})["ok"], true);
  ASSERT_TRUE(a.wait_transfer(id, "failed"));
  ASSERT_TRUE(a.wait_event("history_changed"));

  const Json mine = a.request("list_history")["result"];
  ASSERT_EQ(mine["entries"].size(), 1u) << mine.dump();
  const Json& out = mine["entries"][0];
  EXPECT_EQ(out["transfer_id"], id);
  EXPECT_EQ(out["direction"], "send");
  // Leaves open whether a declined send is stored as failed or cancelled.
  EXPECT_NE(out["status"], "completed");
  EXPECT_EQ(out["device_id"], pair.b().device_id);
  // Unlike the handwritten entry 3, this one comes from a real send, so the daemon still knows
  // what to send.
  EXPECT_EQ(out["can_retry"], true) << out.dump();
  const Json theirs = b.request("list_history")["result"];
  ASSERT_EQ(theirs["entries"].size(), 1u) << theirs.dump();
  EXPECT_EQ(theirs["entries"][0]["transfer_id"], id);
  EXPECT_EQ(theirs["entries"][0]["direction"], "receive");

  // Must come before the retry, or the new offer would wait under "ask" for an answer that this
  // test never sends.
  pair.accept_automatically();
  const Json again = a.request("retry_history_entry", Json{{"entry_id", out["entry_id"]}});
  ASSERT_EQ(again["ok"], true) << again.dump();
  EXPECT_TRUE(again["result"]["job_id"].is_string());
  const std::string second = again["result"]["transfer_id"].get<std::string>();
  // A fresh id also ensures that the wait below cannot be met by the declined transfer.
  EXPECT_NE(second, id);
  ASSERT_TRUE(b.wait_transfer(second, "completed"));
  EXPECT_EQ(Sandbox::read(pair.b().downloads / "Ondrix Marn" / "note.txt"), "twice");
}

}  // namespace
}  // namespace marn::test

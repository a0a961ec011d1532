// The text methods of a real marn-cored with no paired device: previews, the checks of a
// text or clipboard send, and reading or saving a text that is not kept.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/daemon_process.h"
#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"

namespace marn::test {
namespace {

using namespace std::chrono_literals;

// Never paired with the daemon, yet accepted as an id: a send to it gets as far as the trusted
// list and fails there with not_found.
constexpr std::string_view kSomeDevice = "aeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaq";
constexpr std::string_view kUnknownTransfer = "0123456789abcdef0123456789abcdef";

TEST(Texts, PreviewsAndRefusals) {
  Sandbox box;
  // Writing a file inside it makes clip/folder a real folder, which the clipboard case below
  // offers as a path.
  box.write("clip/folder/x", "x");
  DaemonProcess daemon(DaemonProcess::file_store_args(box / "data"));
  daemon.wait_ready();

  // The literal is split because "\x07b" would be read as one hex escape. The counts are taken
  // after the control character is removed: "ab " is 3 and the address 17, so 20 bytes, where the
  // raw text has 21.
  EXPECT_EQ(daemon.request("preview_text", {{"text",
                                             "a\x07"
                                             "b https://x.example"}})["result"],
            Json::parse(R"({"bytes":20,"characters":20,"content":"text","limit_bytes":262144,"lines":1,)"
                        R"("removed_control_characters":1,"too_large":false,"urls":["https://x.example"]})"));

  struct Case {
    std::string method;
    Json params;
    std::string code;
    std::string message;
  };
  // Each send below names an untrusted device, so any answer other than not_found shows that its
  // check comes before the trust lookup. "Link" fails because the hint's case matters, "\x01"
  // because nothing is left once control characters are removed, and 262145 bytes is one over the
  // limit. The last two cases likewise show that wrong types are reported before the transfer is
  // looked up or found missing.
  const std::vector<Case> cases = {
      {"send_text",
       {{"device_id", kSomeDevice}, {"text", "hi"}, {"hint", "Link"}},
       "invalid_request",
       R"("hint" must be "text" or "link")"},
      {"send_text", {{"device_id", kSomeDevice}, {"text", "\x01"}}, "invalid_request", "there is no text to send"},
      {"send_text",
       {{"device_id", kSomeDevice}, {"text", std::string(262145, 'a')}},
       "too_large",
       "the text has 262145 bytes; a text can have 262144 at most"},
      {"send_text",
       {{"device_id", kSomeDevice}, {"text", "hi"}},
       "not_found",
       "this device is not in the trusted list"},
      {"send",
       {{"device_id", kSomeDevice},
        {"paths", {(box / "clip/folder").native()}},
        {"origin", "clipboard"},
        {"queue", false}},
       "invalid_request",
       "clipboard content is sent as files, not folders or links"},
      {"get_text", {{"transfer_id", kUnknownTransfer}}, "not_found", "this text is not kept any more"},
      {"save_text", {{"transfer_id", kUnknownTransfer}}, "not_found", "this text is not kept any more"},
      {"save_text", {{"transfer_id", kUnknownTransfer}, {"name", 7}}, "invalid_request", R"("name" must be text)"},
      {"save_text", {{"destination", false}}, "invalid_request", R"("destination" must be text)"},
  };
  for (const Case& c : cases) {
    // Cut to 200 characters, since the too_large case would otherwise put its 262145-byte text
    // into the trace.
    SCOPED_TRACE(c.method + " " + c.params.dump().substr(0, 200));
    Json response = daemon.request(c.method, c.params);
    EXPECT_EQ(response["ok"], false);
    EXPECT_EQ(response["error"]["code"], c.code);
    EXPECT_EQ(response["error"]["message"], c.message);
  }
  // Nothing refused was left behind in the outbox.
  std::error_code ec;
  // The outbox may not have been created at all; it is tested first because is_empty throws on a
  // missing path.
  EXPECT_TRUE(!std::filesystem::exists(box / "data/outbox", ec) || std::filesystem::is_empty(box / "data/outbox"));
}

// A text from one daemon to another that trusts it: first asked and accepted, then taken
// without asking; the receiver reads each back.
TEST(Texts, TwoDaemonsExchangeATextWhenAskedAndAutomatically) {
  Sandbox box;
  TrustedPair pair(box.path());
  DaemonProcess& a = *pair.a().daemon;
  DaemonProcess& b = *pair.b().daemon;
  // The policy belongs to the receiver and is set for one sender: b is to ask before it takes
  // anything from a.
  ASSERT_EQ(b.request("set_device_receive_policy", Json{{"device_id", pair.a().device_id}, {"policy", "ask"}})["ok"],
            true);
  // Returns the id from a's answer; b uses the same id in its events and methods. The check is an
  // EXPECT because ASSERT needs a function that returns void.
  auto send = [&](std::string_view text) {
    const Json sent = a.request("send_text", Json{{"device_id", pair.b().device_id}, {"text", text}});
    EXPECT_EQ(sent["ok"], true) << sent.dump();
    return sent["result"]["transfer_id"].get<std::string>();
  };

  const std::string asked = send("first words");
  // value() gives "" for lines that have no "event", such as answers to requests, so these are
  // passed over.
  const auto offer = b.wait_for([](const Json& line) { return line.value("event", "") == "offer_received"; }, 30s);
  ASSERT_TRUE(offer);
  EXPECT_EQ((*offer)["data"]["transfer"]["transfer_id"], asked);
  EXPECT_EQ((*offer)["data"]["auto_accepted"], false);
  EXPECT_EQ(b.request("respond_offer", Json{{"transfer_id", asked}, {"accept", true}})["ok"], true);
  ASSERT_TRUE(b.wait_transfer(asked, "completed"));
  EXPECT_EQ(b.request("get_text", Json{{"transfer_id", asked}})["result"]["text"], "first words");

  // Switched only now, or the first text would not have been asked about. No respond_offer
  // follows, so completion itself shows the automatic acceptance.
  pair.accept_automatically();
  const std::string automatic = send("https://example.org/second");
  ASSERT_TRUE(b.wait_transfer(automatic, "completed"));
  const Json got = b.request("get_text", Json{{"transfer_id", automatic}})["result"];
  EXPECT_EQ(got["text"], "https://example.org/second");
  // No hint was sent: a text that is nothing but an address counts as a link, while the preview
  // above, with words before its address, is "text".
  EXPECT_EQ(got["content"], "link");
}

// A queued text whose job file was damaged is set aside, and so is not sent; its folder in the
// outbox holds the only copy of the text and stays beside it.
TEST(Texts, TheTextOfADamagedJobIsKept) {
  Sandbox box;
  TrustedPair pair(box.path());
  // With the receiver gone the text cannot be delivered, so it stays in a's queue as a job.
  pair.kill(pair.b());
  DaemonProcess& a = *pair.a().daemon;
  const Json sent = a.request("send_text", Json{{"device_id", pair.b().device_id}, {"text", "the only copy"}});
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  // The job id names both the file in queue/ and the folder in outbox/.
  const std::string job = sent["result"]["job_id"].get<std::string>();
  // Stopped before its file is overwritten, so that the damage is met by the next start, which
  // reads the queue afresh.
  pair.kill(pair.a());
  const std::filesystem::path queue = pair.a().data_dir / "queue";
  box.write((queue / (job + ".json")).string(), "{\"format\":1,");

  pair.start(pair.a());
  EXPECT_EQ(pair.a().daemon->request("list_queue")["result"]["jobs"], Json::array());
  EXPECT_TRUE(std::filesystem::exists(queue / (job + ".json.damaged")));
  EXPECT_EQ(Sandbox::read(pair.a().data_dir / "outbox" / job / "text.txt"), "the only copy");
}

}  // namespace
}  // namespace marn::test

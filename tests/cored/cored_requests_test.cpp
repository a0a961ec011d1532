// Request lines of a real marn-cored: their checks, the line limit, text that is not
// UTF-8, nesting, and the line form of every answer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/daemon_process.h"
#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

// Writes raw request lines to a real daemon and compares its answers as text, so key order,
// spacing and the echoed id all count. Each test has a sandbox and process of its own; within a
// test the lines share one process, and answers are matched to requests purely by order, so an
// answer left unread would shift the later comparisons. Two events end the process with exit code
// 0: a "shutdown" request and a line over the limit. Other refusals leave it reading.
class Requests : public testing::Test {
protected:
  void SetUp() override { daemon_.wait_ready(); }

  // The response line to one raw line, as written.
  std::string answer(std::string_view line) {
    daemon_.write_line(line);
    auto response = daemon_.read_line();
    // When no line comes back, the placeholder makes the comparison fail with readable text
    // instead of reading an empty optional.
    return response.value_or("<none>");
  }

  // Declared before daemon_, whose arguments use its path. Members are destroyed in reverse order,
  // so the process object goes before the folder it works in.
  Sandbox box_;
  DaemonProcess daemon_{DaemonProcess::file_store_args(box_ / "data")};
};

// The id goes in as raw JSON text, so a string id must bring its own quotes, while the message is
// quoted and escaped here. failure("9", "no method") gives
// {"error":{"code":"invalid_request","message":"no method"},"id":9,"ok":false,"t":"res"}.
std::string failure(std::string_view id, std::string_view message) {
  return R"({"error":{"code":"invalid_request","message":)" + Json(message).dump() + R"(},"id":)" + std::string(id) +
         R"(,"ok":false,"t":"res"})";
}

TEST_F(Requests, UnreadableLinesAreAnsweredAndTheLoopGoesOn) {
  const std::string not_req = R"(expected an object with \"t\":\"req\")";
  struct Case {
    std::string line;
    std::string response;
  };
  const std::vector<Case> cases = {
      {"not json", failure("null", "the line is not JSON")},
      {R"({"t":"req","method":"get_status"} x)", failure("null", "the line is not JSON")},
      {R"({"t":"req","method":"get_status"}{})", failure("null", "the line is not JSON")},
      {"[1,2]", failure("null", "expected an object with \"t\":\"req\"")},
      {"42", failure("null", "expected an object with \"t\":\"req\"")},
      {R"({"id":9,"t":"event"})", failure("9", "expected an object with \"t\":\"req\"")},
      {R"({"id":"x","t":"req"})", failure(R"("x")", "no method")},
      {R"({"id":"x","t":"req","method":5})", failure(R"("x")", "no method")},
      {R"({"id":[1,{"a":null}],"t":"req","method":"Get_status"})",
       failure(R"([1,{"a":null}])", "unknown method \"Get_status\"")},
      {R"({"t":"req","method":"get_status "})", failure("null", "unknown method \"get_status \"")},
      {R"({"t":"req","method":""})", failure("null", "unknown method \"\"")},
      {R"({"id":1,"t":"req","method":"reset_identity"})",
       failure("1", "\"confirm\" must be \"reset_identity\": this request replaces the device identity")},
      {R"({"id":1,"t":"req","method":"reset_identity","params":{"confirm":"yes"}})",
       failure("1", "\"confirm\" must be \"reset_identity\": this request replaces the device identity")},
      {R"({"id":1,"t":"req","method":"reset_identity","params":{"confirm":"reset_identity","keep_devices":null}})",
       failure("1", "\"keep_devices\" must be true or false")},
      {R"({"id":1,"t":"req","method":"hello","params":{"protocol_min":2}})",
       R"({"error":{"code":"version_unsupported","message":"this core speaks control protocol 1"},"id":1,"ok":false,"t":"res"})"},
      {R"({"id":1,"t":"req","method":"hello","params":{"protocol_max":0}})",
       R"({"error":{"code":"version_unsupported","message":"this core speaks control protocol 1"},"id":1,"ok":false,"t":"res"})"},
      {R"({"id":1,"t":"req","method":"list_queue"})", R"({"id":1,"ok":true,"result":{"jobs":[]},"t":"res"})"},
      // A member given twice is refused wherever it stands; "shutdown" here stops nothing.
      {R"({"id":2,"t":"req","method":"shutdown","method":"get_status"})",
       failure("2", "the line repeats the member \"method\"")},
      {R"({"id":2,"t":"req","method":"get_status","method":"shutdown"})",
       failure("2", "the line repeats the member \"method\"")},
      {R"({"id":3,"id":4,"t":"req","method":"get_status"})", failure("null", "the line repeats the member \"id\"")},
      {R"({"id":5,"t":"req","method":"update_settings","params":{"device_name":"a","device_n\u0061me":"b"}})",
       failure("5", "the line repeats the member \"device_name\"")},
      {R"({"id":6,"t":"req","method":"get_status","params":{"x":[{"k":1,"k":2}]}})",
       failure("6", "the line repeats the member \"k\"")},
  };
  // The cases run in order on one process, so each answer also shows that the line before it did
  // not end the loop.
  for (const Case& c : cases) EXPECT_EQ(answer(c.line), c.response) << c.line;
  // Blank lines get no answer: the next line's answer comes first.
  daemon_.write_line("");
  daemon_.write_line(" \t\r");
  EXPECT_EQ(answer(R"({"t":"req","method":"shutdown"})"), R"({"id":null,"ok":true,"result":{},"t":"res"})");
  EXPECT_EQ(daemon_.wait_exit(5s), 0);
}

// The requests put "t" before "id", so the sorted order of the answers cannot come from echoing
// the request.
TEST_F(Requests, EveryLineIsCompactWithSortedKeys) {
  for (const char* method : {"get_status", "get_settings", "list_devices", "get_crypto_info", "list_nearby"}) {
    daemon_.write_line(std::string(R"({"t":"req","id":7,"method":")") + method + R"("})");
    auto line = daemon_.read_line();
    // Fatal, because the checks below read through the optional.
    ASSERT_TRUE(line);
    // nlohmann's own objects keep their keys sorted: a sorted compact line reads back as itself.
    EXPECT_EQ(nlohmann::json::parse(*line).dump(), *line);
    EXPECT_TRUE(line->starts_with(R"({"id":7,"ok":true,"result":{)")) << *line;
  }
  // Limits of the wrong kind do not count: the text "2" and the negative -3 are accepted here,
  // though the number 2 as protocol_min is refused in the test above.
  Json hello = daemon_.request("hello", {{"protocol_min", "2"}, {"protocol_max", -3}});
  EXPECT_EQ(hello["ok"], true);
  EXPECT_EQ(hello["result"]["protocol"], 1);
  EXPECT_EQ(hello["result"]["core_version"], "0.1.0");
}

// E2 82 starts a three-byte character that "b" cuts off, giving one EF BF BD; FF gives one; C0 AF
// gives two, since C0 starts nothing and AF only continues. The literals are split because a hex
// escape takes in every hex digit after it: "\x82b" would swallow the "b".
TEST_F(Requests, InvalidUtf8BecomesOneReplacementPerBadSequence) {
  // A cut sequence counts once; a byte that starts no sequence counts alone.
  EXPECT_EQ(answer("{\"t\":\"req\",\"method\":\"a\xE2\x82"
                   "b\xFF"
                   "c\xC0\xAF\"}"),
            failure("null",
                    "unknown method \"a\xEF\xBF\xBD"
                    "b\xEF\xBF\xBD"
                    "c\xEF\xBF\xBD\xEF\xBF\xBD\""));
}

TEST_F(Requests, NestingUpTo127LevelsIsRead) {
  // For example, nested(3) has the params value [[]]: the object plus two arrays. levels must be
  // at least 1, because a negative count would turn into a huge size.
  auto nested = [](int levels) {
    // The request object is one level; the rest are arrays inside "params".
    return R"({"t":"req","id":1,"method":"nothing","params":)" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  // Reaching the method check, with id 1 echoed, shows that the whole line was parsed.
  EXPECT_EQ(answer(nested(127)), failure("1", "unknown method \"nothing\""));
  EXPECT_EQ(answer(nested(128)), failure("null", "the line is not JSON"));
}

TEST_F(Requests, ALineOfTheLimitIsTooLongButOneByteLessIsRead) {
  // The 3 stands for the closing "}} characters. The head has 57 bytes, so 1,048,575 asks for
  // 1,048,515 fill characters. A size below 60 would wrap around in the unsigned subtraction.
  auto line_of = [](std::size_t bytes) {
    std::string head = R"({"t":"req","id":1,"method":"get_status","params":{"pad":")";
    std::string line = head + std::string(bytes - head.size() - 3, 'x') + "\"}}";
    EXPECT_EQ(line.size(), bytes);
    return line;
  };
  // With its newline this line has 1,048,576 bytes: the most a line may have.
  daemon_.write_line(line_of(1'048'575));
  auto fits = daemon_.read_json();
  ASSERT_TRUE(fits);
  EXPECT_EQ((*fits)["ok"], true);
  daemon_.write_line(line_of(1'048'576));
  // The id is null although the line carries id 1: a line that is too long is not read for its
  // members.
  EXPECT_EQ(daemon_.read_line(), failure("null", "request line too long"));
  EXPECT_EQ(daemon_.wait_exit(5s), 0);
}

}  // namespace
}  // namespace marn::test

// The web client: answers read whole, in chunks or up to the connection's end; what it sends
// and nothing more; and the servers it gives up on, which must not hold a check open or fill
// the memory.
#include <filesystem>
#include <set>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/ui/shell/http_answer.h"
#include "tests/ui/support/ui_app.h"
#include "tests/ui/updates/web_server.h"

namespace marn::ui::test {
namespace {

using Shape = TestWebServer::Shape;

// Folds the three outcomes of a reading into one string, so a table row can state its expectation
// as plain text. A complete answer becomes the status, a space and the body, which is why an empty
// 404 reads "404 " with the space kept.
std::string shown(const shell::HttpAnswer::Reading& reading) {
  if (std::holds_alternative<shell::HttpAnswer::Incomplete>(reading)) return "more";
  if (std::holds_alternative<shell::HttpAnswer::Malformed>(reading)) return "malformed";
  const shell::WebAnswer& answer = std::get<shell::WebAnswer>(reading);
  return std::to_string(answer.status.value_or(0)) + " " + answer.body;
}

// `closed` tells the reader whether the connection has ended, and the same bytes can read
// differently for it: "hel" of a promised 5 bytes is "more" while open and "malformed" once
// closed.
TEST(HttpAnswer, ReadsTheStatusAndTheBodyHoweverItIsDelimited) {
  struct Case {
    std::string bytes;
    bool closed;
    std::string read;
  };
  // Stops after a header line, without the blank line that ends the head. A row can therefore add
  // further headers, or a bare "\r\n" to start a body that has no stated length and runs until the
  // connection closes.
  const std::string head = "HTTP/1.1 200 OK\r\nServer: x\r\n";
  // Chunk sizes are hexadecimal: "A" announces the 10 bytes of ", world!!!", and ";x=y" after a
  // size is an extension to skip. Sixteen f's are the largest 64-bit value, so adding the two
  // bytes of the line end to it would wrap around; the row expects "more", not a finished chunk.
  // In "helloXX0" the data is not followed by its line end.
  for (const Case& c : std::vector<Case>{
           {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, "200 hello"},
           {"HTTP/1.0 404\r\ncontent-length:0\r\n\r\n", false, "404 "},
           {"HTTP/1.1 204 No Content\r\n\r\n", false, "204 "},
           {head + "Content-Length: 5\r\n\r\nhel", false, "more"},
           {head + "Content-Length: 5\r\n\r\nhel", true, "malformed"},  // cut short
           {head + "Content-Length: 2\r\n\r\nhello", false, "200 he"},
           {head + "\r\nto the end", false, "more"},
           {head + "\r\nto the end", true, "200 to the end"},
           {head + "Transfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\nA\r\n, world!!!\r\n0\r\n\r\n", false,
            "200 hello, world!!!"},
           {head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", false, "more"},
           {head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", true, "malformed"},
           {head + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nab", false, "more"},
           {head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n", false, "malformed"},
           {head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false, "malformed"},
           {"HTTP/1.1 200 OK\r\nContent-Le", false, "more"},
           {"HTTP/1.1 200 OK\r\nContent-Le", true, "malformed"},
           {head + "Content-Length: -1\r\n\r\n", false, "malformed"},
           {head + "no colon here\r\n\r\n", false, "malformed"},
           {"HTTP/1.1 100 Continue\r\n\r\n", false, "malformed"},
           {"HTTP/1.1 2000 OK\r\n\r\n", true, "malformed"},
           {"SSH-2.0-OpenSSH_9.2\r\n\r\n", true, "malformed"},
           {"", true, "malformed"},
       })
    EXPECT_EQ(shown(shell::HttpAnswer::read(c.bytes, c.closed)), c.read) << c.bytes;
}

class WebClientOverHttps : public ::testing::Test {
protected:
  WebClientOverHttps() { uiApplication(); }
  ~WebClientOverHttps() override { std::filesystem::remove_all(folder); }

  // Sends one request and waits for its answer (the limit ends every exchange well within).
  std::optional<shell::WebAnswer> send(const shell::WebClient& client, shell::WebRequest request) {
    std::optional<shell::WebAnswer> answer;
    client.send(request, [&answer](shell::WebAnswer got) { answer = std::move(got); });
    // The callback runs while this wait turns the event loop. Thirty seconds is longer than the
    // limits the tests set, 20 at most, so an exchange ended by its limit still arrives as an
    // answer without a status.
    if (!waitUntil([&] { return answer.has_value(); }, 30000)) ADD_FAILURE() << "no answer for " << request.path;
    return answer;
  }
  // `request` counts from 0 in the order the server logged them, and at() throws for one that was
  // never logged. The set drops order and repeats, so a header sent twice looks like one sent
  // once.
  std::set<std::string> headersOf(std::size_t request) const {
    const std::vector<nlohmann::json> logged = server->requests();
    std::set<std::string> names;
    for (const auto& name : logged.at(request)["headers"]) names.insert(name.get<std::string>());
    return names;
  }

  // Must stay declared before `server`, whose initializer uses it. The process id keeps test
  // processes running side by side out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("marn-web-" + std::to_string(::getpid()));
  std::unique_ptr<TestWebServer> server = std::make_unique<TestWebServer>(folder);
};

// In `answered`, nullopt stands for an exchange that failed: the callback is still called, with no
// status and an empty body. An HTTP error such as 500 is an answer like any other and keeps its
// body.
TEST_F(WebClientOverHttps, AnswersAndTheServersItGivesUpOn) {
  struct Case {
    int status;
    std::string body;
    Shape shape;
    std::optional<int> answered;
    std::string read;
  };
  const shell::WebClient client(server->site());
  // The oversized body is a single byte past the cap and comes with its Content-Length. The
  // endless shape states no length, so nothing in its head gives its size away.
  for (const Case& c : std::vector<Case>{
           {200, "the feed", Shape::whole, 200, "the feed"},
           {200, "hello, world", Shape::chunked, 200, "hello, world"},
           {204, "", Shape::whole, 204, ""},
           {500, "down", Shape::whole, 500, "down"},
           // A redirect is an answer of its own, never followed (here to plain http).
           {301, "", Shape::redirect, 301, ""},
           // An answer larger than the cap fails, and so does one that never ends.
           {200, std::string(shell::WebClient::maxAnswerBytes + 1, 'x'), Shape::whole, std::nullopt, ""},
           {200, "", Shape::endless, std::nullopt, ""},
       }) {
    server->answer("/feed", c.status, c.body, c.shape);
    const std::optional<shell::WebAnswer> answer = send(client, {"/feed", std::chrono::seconds(20)});
    // Stops here when the wait ran out, because the lines below dereference the optional.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.answered) << c.status << " " << static_cast<int>(c.shape);
    EXPECT_EQ(answer->body, c.read) << c.status << " " << static_cast<int>(c.shape);
  }

  // One byte every fifth of a second keeps no exchange past its limit, short here.
  server->answer("/feed", 200, "", Shape::trickle);
  // The server would go on for 600 bytes at 0.2 seconds each, two minutes in all. A limit that
  // started afresh with each byte would not end this; one second for the whole exchange does.
  EXPECT_EQ(send(client, {"/feed", std::chrono::seconds(1)})->status, std::nullopt);
  // A server whose authority is not trusted is never asked.
  const std::size_t asked = server->requests().size();
  server->answer("/feed", 200, "the feed");
  // Same address but no certificates given, so trust is the one difference from `client`. The
  // script logs a request before it replies, so an unchanged count shows that no request got
  // through.
  EXPECT_EQ(send(shell::WebClient({server->site().base}), {"/feed", std::chrono::seconds(20)})->status, std::nullopt);
  EXPECT_EQ(server->requests().size(), asked);
}

// Compares whole sets of names, so a header added by the network library on its own, such as
// Accept-Encoding, fails the test. The POST is given no User-Agent and must not show one.
TEST_F(WebClientOverHttps, ARequestCarriesItsOwnHeadersAndWhatHttpNeedsNothingElse) {
  const shell::WebClient client(server->site());
  server->answer("/get", 200, "x");
  server->answer("/post", 204);
  send(client, {"/get", std::chrono::seconds(20), {{"User-Agent", "Ondrix Marn"}}});
  send(client, {"/post", std::chrono::seconds(20), {{"Content-Type", "application/json"}}, std::string("{}")});
  // Indices 0 and 1 are read below, and they match the order of sending because send() waits for
  // each answer before the next request goes out.
  ASSERT_EQ(server->requests().size(), 2u);
  EXPECT_EQ(headersOf(0), (std::set<std::string>{"Host", "User-Agent", "Connection"}));
  EXPECT_EQ(headersOf(1), (std::set<std::string>{"Host", "Content-Type", "Content-Length", "Connection"}));
  EXPECT_EQ(server->requests()[1]["body"], "{}");
}

}  // namespace
}  // namespace marn::ui::test

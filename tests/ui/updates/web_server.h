#pragma once
// A small HTTPS server on 127.0.0.1 for the update feed and the installation count: its own
// test authority made by openssl, Python's http.server behind it. Answers are set per path,
// in the shape a test asks for; every request is recorded.
#include <filesystem>
#include <string>
#include <vector>

#include <QProcess>
#include <nlohmann/json.hpp>

#include "app/ui/shell/web_client.h"

namespace marn::ui::test {

class TestWebServer {
public:
  // Everything it writes goes under `folder`.
  explicit TestWebServer(std::filesystem::path folder);
  ~TestWebServer();
  TestWebServer(const TestWebServer&) = delete;
  TestWebServer& operator=(const TestWebServer&) = delete;

  // The site with the test authority trusted.
  shell::WebSite site() const;
  // How an answer comes: whole, in chunks, as a redirect to the same path over plain http, one
  // byte every fifth of a second, or without end.
  enum class Shape { whole, chunked, redirect, trickle, endless };
  void answer(const std::string& path, int status, const std::string& body = {}, Shape shape = Shape::whole);
  // Each request so far: "method", "path", "headers" (their names as sent), "type" and "body".
  std::vector<nlohmann::json> requests() const;
  // The POSTs among them, each as its JSON text.
  std::vector<std::string> posts() const;

private:
  std::filesystem::path folder_;
  QProcess process_;
  int port_ = 0;
};

// Runs the event loop until `done` holds or the time is up (network answers come only from
// a running loop).
bool waitUntil(const std::function<bool()>& done, int milliseconds = 15000);

}  // namespace marn::ui::test

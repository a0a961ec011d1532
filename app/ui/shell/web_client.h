#pragma once
// HTTPS requests to the maker's web site, one connection each: no cookies, no cache, nothing
// kept once the answer is in, and the answer comes back on the main thread. The request is
// written here rather than by Qt's HTTP stack, which adds the user's language, a browser's user
// agent and the encodings it accepts: it carries the headers given and what HTTP itself needs
// (Host, Content-Length, Connection: close), nothing else. Redirects are not followed. An
// exchange ends after its time limit, whatever the server does, and an answer larger than
// maxAnswerBytes fails: a server that trickles or never ends costs neither a stuck check nor
// the memory of its answer.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QList>
#include <QSslCertificate>
#include <QUrl>

namespace marn::ui::shell {

struct WebSite {
  // "https://<host>[:port]" with no path; the build sets it, tests point it at a local server.
  QUrl base;
  // Authorities trusted besides the system's: only tests set them, for their own server.
  QList<QSslCertificate> extraAuthorities{};
};

struct WebAnswer {
  // The HTTP status; none when no whole HTTP answer came (network failure, time limit, TLS,
  // an answer cut short or too large).
  std::optional<int> status;
  std::string body;
};

struct WebRequest {
  std::string path;
  // For the whole exchange, from connecting to the answer's last byte.
  std::chrono::milliseconds timeout;
  std::vector<std::pair<std::string, std::string>> headers{};
  // POST with this body when set, else GET.
  std::optional<std::string> post{};
};

// How a service sends its one request: a WebClient in the application.
using WebSend = std::function<void(const WebRequest& request, std::function<void(WebAnswer)> done)>;

class WebClient {
public:
  // The feed is a few hundred bytes; the count's answer has none.
  static constexpr std::size_t maxAnswerBytes = 1 << 20;

  explicit WebClient(WebSite site) : site_(std::move(site)) {}
  const WebSite& site() const { return site_; }
  void send(const WebRequest& request, std::function<void(WebAnswer)> done) const;
  WebSend sender() const {
    return [client = *this](const WebRequest& request, std::function<void(WebAnswer)> done) {
      client.send(request, std::move(done));
    };
  }

private:
  WebSite site_;
};

}  // namespace marn::ui::shell

#pragma once
// HTTPS requests to the maker's web site: each in a fresh network manager with no cookies
// and no cache, dropped when the answer is in. The answer comes back on the main thread.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QList>
#include <QSslCertificate>
#include <QUrl>

namespace marn::ui {

struct WebSite {
  // "https://<host>[:port]" with no path; the build sets it, tests point it at a local server.
  QUrl base;
  // Authorities trusted besides the system's: only tests set them, for their own server.
  QList<QSslCertificate> extraAuthorities{};
};

struct WebAnswer {
  // The HTTP status; none when no HTTP answer came (network failure, time-out, TLS).
  std::optional<int> status;
  std::string body;
};

struct WebRequest {
  std::string path;
  std::chrono::milliseconds timeout;
  std::vector<std::pair<std::string, std::string>> headers{};
  // POST with this body when set, else GET.
  std::optional<std::string> post{};
};

// How a service sends its one request: a WebClient in the application.
using WebSend = std::function<void(const WebRequest& request, std::function<void(WebAnswer)> done)>;

class WebClient {
public:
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

}  // namespace marn::ui

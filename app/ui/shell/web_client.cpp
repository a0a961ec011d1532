#include "app/ui/shell/web_client.h"

#include <QCoreApplication>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include "app/ui/shell/http_answer.h"

namespace marn::ui::shell {

namespace {

QByteArray httpRequestText(const QUrl& base, const WebRequest& request) {
  QByteArray host = QUrl::toAce(base.host());
  if (host.contains(':')) host = '[' + host + ']';
  if (base.port() != -1 && base.port() != 443) host += ':' + QByteArray::number(base.port());
  QByteArray text = QByteArray(request.post ? "POST " : "GET ") + QByteArray::fromStdString(request.path) +
                    " HTTP/1.1\r\nHost: " + host + "\r\n";
  for (const auto& [name, value] : request.headers)
    text += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
  if (request.post) text += "Content-Length: " + QByteArray::number(qsizetype(request.post->size())) + "\r\n";
  text += "Connection: close\r\n\r\n";
  if (request.post) text += QByteArray::fromStdString(*request.post);
  return text;
}

// One request on a connection of its own. Owned by the application until its answer is in,
// so that a request the process ends under goes with it; whoever asked may be gone by then.
class WebExchange final : public QObject {
public:
  WebExchange(const WebSite& site, const WebRequest& request, std::function<void(WebAnswer)> done)
      : QObject(QCoreApplication::instance()), done_(std::move(done)) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!site.extraAuthorities.isEmpty()) tls.setCaCertificates(tls.caCertificates() + site.extraAuthorities);
    socket_.setSslConfiguration(tls);
    QObject::connect(&socket_, &QSslSocket::encrypted, this,
                     [this, text = httpRequestText(site.base, request)] { socket_.write(text); });
    QObject::connect(&socket_, &QIODevice::readyRead, this, [this] { read(false); });
    QObject::connect(&socket_, &QAbstractSocket::disconnected, this, [this] { read(true); });
    // A refused certificate, an unknown host, a reset: no answer. The server's close after its
    // answer is the end of the answer.
    QObject::connect(&socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
      if (error == QAbstractSocket::RemoteHostClosedError) return read(true);
      finish({});
    });
    limit_.setSingleShot(true);
    QObject::connect(&limit_, &QTimer::timeout, this, [this] { finish({}); });
    limit_.start(request.timeout);
    // Checks the certificate against the site's host name.
    socket_.connectToHostEncrypted(site.base.host(), static_cast<quint16>(site.base.port(443)));
  }
  // Gone with the application mid-request: the socket's last signals reach nobody.
  ~WebExchange() override { QObject::disconnect(&socket_, nullptr, this, nullptr); }

private:
  void read(bool closed) {
    received_ += socket_.readAll();
    if (static_cast<std::size_t>(received_.size()) > WebClient::maxAnswerBytes) return finish({});
    HttpAnswer::Reading reading =
        HttpAnswer::read(std::string_view(received_.constData(), static_cast<std::size_t>(received_.size())), closed);
    if (auto* answer = std::get_if<WebAnswer>(&reading)) return finish(std::move(*answer));
    if (std::holds_alternative<HttpAnswer::Malformed>(reading)) finish({});
  }

  void finish(WebAnswer answer) {
    if (!done_) return;
    std::function<void(WebAnswer)> done = std::exchange(done_, nullptr);
    limit_.stop();
    socket_.abort();
    deleteLater();
    done(std::move(answer));
  }

  QSslSocket socket_;
  QTimer limit_;
  QByteArray received_;
  std::function<void(WebAnswer)> done_;
};

}  // namespace

void WebClient::send(const WebRequest& request, std::function<void(WebAnswer)> done) const {
  new WebExchange(site_, request, std::move(done));
}

}  // namespace marn::ui::shell

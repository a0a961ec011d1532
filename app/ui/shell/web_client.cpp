#include "app/ui/shell/web_client.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace marn::ui {

void WebClient::send(const WebRequest& request, std::function<void(WebAnswer)> done) const {
  // Owned by the application until its answer is in, so that a request the process ends
  // under goes with it; whoever asked may be gone by then.
  auto* manager = new QNetworkAccessManager(QCoreApplication::instance());
  QUrl url = site_.base;
  url.setPath(QString::fromStdString(request.path));
  QNetworkRequest message(url);
  message.setTransferTimeout(static_cast<int>(request.timeout.count()));
  // Ephemeral: nothing is cached between requests and no cookie is kept past this manager.
  message.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  message.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  message.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  message.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  for (const auto& [name, value] : request.headers)
    message.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  if (!site_.extraAuthorities.isEmpty()) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(tls.caCertificates() + site_.extraAuthorities);
    message.setSslConfiguration(tls);
  }
  QNetworkReply* reply =
      request.post ? manager->post(message, QByteArray::fromStdString(*request.post)) : manager->get(message);
  QObject::connect(reply, &QNetworkReply::finished, manager, [reply, manager, done = std::move(done)] {
    WebAnswer answer;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) answer.status = status.toInt();
    answer.body = reply->readAll().toStdString();
    reply->deleteLater();
    manager->deleteLater();
    done(std::move(answer));
  });
}

}  // namespace marn::ui

#include "app/ui/base/website.h"

#include <algorithm>
#include <array>

#include <QLocale>

#include "app/ui/base/app_version.h"

namespace marn::ui {

namespace {

constexpr std::array<std::string_view, 9> siteLanguages{"de", "fr", "es", "it", "ja", "ko", "pt-br", "zh-hans", "zh-hant"};

std::string_view pagePath(WebsitePage page) {
  switch (page) {
    case WebsitePage::home: return "marn/";
    case WebsitePage::whatsNew: return "marn/whats-new";
    case WebsitePage::privacy: return "marn/privacy";
    case WebsitePage::support: return "support";
    case WebsitePage::help: return "marn/help";
  }
  return "marn/";
}

}  // namespace

std::string websitePrefix(std::string_view language) {
  std::string code(language);
  std::replace(code.begin(), code.end(), '_', '-');
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (std::find(siteLanguages.begin(), siteLanguages.end(), code) == siteLanguages.end()) return {};
  return code + "/";
}

QUrl websiteUrl(WebsitePage page, std::string_view language) {
  return QUrl(QString::fromStdString("https://" + websiteDomain() + "/" + websitePrefix(language) +
                                     std::string(pagePath(page))));
}

QUrl websiteUrl(WebsitePage page) {
  const QStringList languages = QLocale().uiLanguages();
  return websiteUrl(page, languages.isEmpty() ? std::string("en") : languages.front().toStdString());
}

std::string websiteDomain() { return MARN_MAKER_DOMAIN; }

}  // namespace marn::ui

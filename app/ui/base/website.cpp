/*
 * Builds the site's addresses from the host, an optional language folder and a page path. The
 * language comes from the caller or the locale, is put in lower case and looked up among those the
 * site offers. One that is not listed gets no folder, so the address leads to the unprefixed page.
 */
#include "app/ui/base/website.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <QLocale>

#include "app/ui/base/app_version.h"

namespace marn::ui::base {

namespace {

// Entries must be in lower case with hyphens, as the lookup compares whole codes already
// converted.
constexpr std::array<std::string_view, 9> siteLanguages{"de", "fr", "es", "it", "ja", "ko", "pt-br", "zh-hans", "zh-hant"};

std::string lowered(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values other than EOF, hence the unsigned char.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string firstLanguage(std::string_view language) {
  if (!language.empty()) return std::string(language);
  const QStringList languages = QLocale().uiLanguages();
  return languages.isEmpty() ? std::string("en") : languages.front().toStdString();
}

bool offered(const std::string& code) { return std::ranges::find(siteLanguages, code) != siteLanguages.end(); }

std::string_view path(Website::Page page) {
  switch (page) {
    case Website::Page::home: return "marn/";
    case Website::Page::whatsNew: return "marn/whats-new";
    case Website::Page::privacy: return "marn/privacy";
    case Website::Page::support: return "support";
    case Website::Page::help: return "marn/help";
  }
  return "";
}

}  // namespace

std::string Website::host() { return MARN_MAKER_DOMAIN; }

std::string Website::url(Page page, std::string_view language) {
  std::string code = lowered(firstLanguage(language));
  // "pt_BR" arrives here as "pt_br" and becomes "pt-br", which is offered, so its home page path
  // is "/pt-br/marn/".
  std::ranges::replace(code, '_', '-');
  const std::string prefix = offered(code) ? code + "/" : "";
  return "https://" + host() + "/" + prefix + std::string(path(page));
}

std::string Website::coffeeUrl(std::string_view language) {
  // Only the case is changed here: "pt_BR" is not a site language for the donation link.
  const std::string code = lowered(firstLanguage(language));
  const std::string root = "https://" + host() + "/";
  return offered(code) ? root + code + "/#coffee" : root + "#coffee";
}

}  // namespace marn::ui::base

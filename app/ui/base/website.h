#pragma once
// The addresses of the maker's web-site pages, in the user's language where the site has it.
#include <string>
#include <string_view>

#include <QUrl>

namespace marn::ui {

enum class WebsitePage { home, whatsNew, privacy, support, help };

// "de/" for German, nothing for English and for languages the site does not offer.
std::string websitePrefix(std::string_view language);
QUrl websiteUrl(WebsitePage page, std::string_view language);
// For the user's first interface language.
QUrl websiteUrl(WebsitePage page);
// The site's host, as the about window shows it.
std::string websiteDomain();

}  // namespace marn::ui

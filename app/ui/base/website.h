#pragma once
// The addresses of the maker's web site: its pages in the user's language where the site
// offers it, and the donation link.
#include <string>
#include <string_view>

namespace marn::ui::base {

struct Website {
  enum class Page { home, whatsNew, privacy, support, help };

  static std::string host();
  // `language` as the locale names it ("pt_BR", "de"); the user's first UI language when empty.
  static std::string url(Page page, std::string_view language = {});
  static std::string coffeeUrl(std::string_view language = {});
};

}  // namespace marn::ui::base

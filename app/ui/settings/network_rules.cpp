/*
 * Turns the text of a submitted port field into one of three outcomes: send a port, put the shown
 * port back, or do nothing.
 */
#include "app/ui/settings/network_rules.h"

#include <charconv>

namespace marn::ui::settings {

std::string shownPort(const std::optional<kit::protocol::Settings>& settings) {
  return settings ? std::to_string(settings->listenPort) : std::string("47470");
}

PortSubmit portSubmit(const std::string& typed, const std::optional<kit::protocol::Settings>& settings) {
  // Blanks and tabs at the ends go; a line break does not.
  const std::size_t first = typed.find_first_not_of(" \t");
  std::string text = first == std::string::npos ? "" : typed.substr(first, typed.find_last_not_of(" \t") - first + 1);
  // One leading plus is allowed, as from_chars() does not take it: "+5000" gives 5000, "++5000" is
  // refused.
  if (!text.empty() && text.front() == '+') text.erase(text.begin());
  std::int64_t port = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, port);
  // The whole text must be the number: "8080x" stops early, and a value too large for 64 bits sets
  // the error.
  const bool number = !text.empty() && error == std::errc() && stop == end && text.front() != '+';
  if (!number || port < 1024 || port > 65535) return {std::nullopt, shownPort(settings)};
  if (settings && settings->listenPort == port) return {};
  return {port, std::nullopt};
}

}  // namespace marn::ui::settings

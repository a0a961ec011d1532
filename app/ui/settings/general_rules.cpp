/*
 * Trims a typed device name and decides whether there is anything to send.
 */
#include "app/ui/settings/general_rules.h"

namespace marn::ui::settings {

std::optional<std::string> nameToSend(const std::string& typed, const std::optional<kit::protocol::Settings>& settings) {
  constexpr const char* blanks = " \t\n\r\v\f";
  const std::size_t first = typed.find_first_not_of(blanks);
  if (first == std::string::npos) return std::nullopt;
  // For " Desk " the ends are 1 and 4, giving substr(1, 4), "Desk".
  const std::string trimmed = typed.substr(first, typed.find_last_not_of(blanks) - first + 1);
  if (settings && settings->deviceName == trimmed) return std::nullopt;
  return trimmed;
}

}  // namespace marn::ui::settings

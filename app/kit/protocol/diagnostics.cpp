#include "app/kit/protocol/diagnostics.h"

#include <cstdint>

namespace marn::kit::protocol {
namespace {

// The standard reading of an unsigned 16-bit decimal: an optional "+" and at least one
// digit, nothing else, at most 65535. ("-0" would read as 0, which counts as no port.)
std::optional<std::uint16_t> readPort(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::string> PortMappingStatus::externalPort() const {
  if (!externalAddress) return std::nullopt;
  const auto colon = externalAddress->rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto port = readPort(std::string_view(*externalAddress).substr(colon + 1));
  if (!port || *port == 0) return std::nullopt;
  return std::to_string(*port);
}

}  // namespace marn::kit::protocol

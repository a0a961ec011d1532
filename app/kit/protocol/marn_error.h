#pragma once
// The application's error value: what a failed request reports and what records that carry
// an error hold. The code is kept as text, so a code the application does not list reads.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "app/kit/protocol/record_fields.h"

namespace marn::kit::protocol {

struct MarnError {
  std::string code{};
  std::string message{};
  std::optional<std::string> path{};

  // Codes the application makes itself (the daemon client's).
  static constexpr std::string_view coreStopped = "core_stopped";
  // What a daemon that lacks an ability is reported as.
  static MarnError notSupported() { return {"not_supported", "this core does not have the feature yet", std::nullopt}; }

  bool operator==(const MarnError&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("code", &MarnError::code), field("message", &MarnError::message),
                      field("path", &MarnError::path)};
  }
};

}  // namespace marn::kit::protocol

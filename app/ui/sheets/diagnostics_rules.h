#pragma once
// What the diagnostics sheet works out of the model: its boxes in the order the groups first
// appear, and the listening port its advice names.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/strings/diagnostic_text.h"

namespace marn::ui::sheets {

struct DiagnosticBox {
  kit::strings::DiagnosticLine::Group group;
  std::vector<kit::strings::DiagnosticLine> lines;
};

// One box per group, however far apart its lines stand.
std::vector<DiagnosticBox> diagnosticBoxes(const std::vector<kit::strings::DiagnosticLine>& lines);

inline constexpr std::int64_t kDefaultListenPort = 47470;
// The loaded diagnostics' port, else the status's, else the default; plain digits.
std::string advicePort(const std::optional<kit::protocol::Diagnostics>& diagnostics, const std::optional<kit::protocol::Status>& status);
// The five advice texts, in order.
std::vector<std::string> diagnosticAdvice(const std::string& port);

}  // namespace marn::ui::sheets

/*
 * Prepares the diagnostics for display without touching widgets: lines are gathered into boxes by
 * group, and the best known port is put into the advice texts.
 */
#include "app/ui/sheets/diagnostics_rules.h"

#include <algorithm>

#include "app/kit/strings/l10n.h"

namespace marn::ui::sheets {

std::vector<DiagnosticBox> diagnosticBoxes(const std::vector<kit::strings::DiagnosticLine>& lines) {
  std::vector<DiagnosticBox> boxes;
  for (const kit::strings::DiagnosticLine& line : lines) {
    // Lines of groups A, B, A give box A with the first and third line, then box B with the
    // second.
    auto box = std::find_if(boxes.begin(), boxes.end(), [&](const DiagnosticBox& b) { return b.group == line.group; });
    if (box == boxes.end()) box = boxes.insert(boxes.end(), DiagnosticBox{line.group, {}});
    box->lines.push_back(line);
  }
  return boxes;
}

std::string advicePort(const std::optional<kit::protocol::Diagnostics>& diagnostics, const std::optional<kit::protocol::Status>& status) {
  if (diagnostics) return std::to_string(diagnostics->listening.port);
  if (status) return std::to_string(status->listenPort);
  return std::to_string(kDefaultListenPort);
}

std::vector<std::string> diagnosticAdvice(const std::string& port) {
  using kit::strings::L10n;
  // The sheet has five labels and fills them by position, so a sixth text would not appear.
  return {L10n::diagHowtoSame(), L10n::diagHowtoIpv6(port), L10n::diagHowtoForward(port), L10n::diagHowtoLimits(),
          L10n::limitsRouter()};
}

}  // namespace marn::ui::sheets

/*
 * Builds the text parts of a transfer card and decides which optional parts it has, working only
 * from the transfer data passed in. Both summary lines start with a fixed phrase and grow through
 * one helper that skips absent parts.
 */
#include "app/ui/main/transfer_card_texts.h"

#include <algorithm>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"

namespace marn::ui::main {

using kit::strings::L10n;

namespace {

constexpr const char* kCardSeparator = " \u00b7 ";

// Adds the separator together with the part, so an absent part leaves no dangling dot.
void appendPart(std::string& line, const std::optional<std::string>& part) {
  if (part) line += kCardSeparator + *part;
}

}  // namespace

std::string deviceLine(const kit::protocol::TransferInfo& t, const std::optional<std::string>& delivered) {
  std::string line = kit::strings::Texts::direction(t);
  // The route is named only while the transfer is in the active list; a path other than "lan"
  // reads as internet direct.
  if (t.path && t.list() == kit::protocol::TransferList::active) {
    appendPart(line, *t.path == "lan" ? L10n::statusLocalDirect() : L10n::statusInternetDirect());
  }
  appendPart(line, delivered);
  return line;
}

std::string groupSummary(const std::vector<kit::protocol::TransferInfo>& transfers, const std::optional<std::string>& delivered) {
  std::string line = L10n::transferToDevices(static_cast<std::int64_t>(transfers.size()));
  appendPart(line, delivered);
  return line;
}

bool showsDetail(const kit::protocol::TransferInfo& t) { return t.isFinal(); }

bool showsTextActions(const kit::protocol::TransferInfo& t) {
  return t.isText() && t.kind() == kit::protocol::TransferState::completed && t.text.has_value();
}

// Excludes texts, which showsTextActions requires, so one transfer never gets both sets of
// actions.
bool showsReceivedActions(const kit::protocol::TransferInfo& t) {
  return t.kind() == kit::protocol::TransferState::completed && !t.isSend() && !t.isText();
}

bool showsCancelAll(const std::vector<kit::protocol::TransferInfo>& transfers) {
  return std::any_of(transfers.begin(), transfers.end(), [](const kit::protocol::TransferInfo& t) { return !t.isFinal(); });
}

}  // namespace marn::ui::main

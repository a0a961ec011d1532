/*
 * Works out in plain functions what is said about a paired device: which rows its details hold,
 * its title, its state line, its status text and the receive policies to choose from. Nothing is
 * kept between calls; the caller passes in the record, the connection and the flags. Two facts
 * outrank the connection: a changed identity takes rows away, and a refusal replaces the
 * connection's texts.
 */
#include "app/ui/main/device_detail_rules.h"

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/texts.h"

namespace marn::ui::main {

std::vector<DetailRowKind> detailRows(const kit::protocol::TrustedDevice& device, std::optional<kit::strings::Connection> connection,
                                      bool receivePolicyFeature) {
  const bool changed = device.identityChanged();
  std::vector<DetailRowKind> rows{DetailRowKind::system, DetailRowKind::fingerprint};
  // An unchanged device with a connection and the feature gets eight rows; with a changed identity
  // the same call gives five: system, fingerprint, lastConnected, pairedOn and waiting.
  if (!changed && connection) rows.push_back(DetailRowKind::status);
  rows.insert(rows.end(), {DetailRowKind::lastConnected, DetailRowKind::pairedOn, DetailRowKind::waiting});
  if (!changed) {
    rows.push_back(DetailRowKind::receivePolicy);
    if (receivePolicyFeature) rows.push_back(DetailRowKind::receiveFolder);
  }
  return rows;
}

std::string deviceTitle(const kit::protocol::TrustedDevice& device) {
  std::string name = kit::strings::SafeText::isolated(device.name());
  if (!device.identityChanged()) return name;
  return name + ", " + kit::strings::L10n::deviceIdentityChangedBadge();
}

DeviceState deviceState(std::optional<kit::strings::Connection> connection, bool refused) {
  if (refused) return {kit::strings::L10n::deviceRefused(), kit::strings::L10n::deviceRefusedHelp()};
  if (!connection) return {};
  return {kit::strings::title(*connection), kit::strings::help(*connection)};
}

std::string statusValue(kit::strings::Connection connection, std::optional<double> lastConnectedAt, bool refused) {
  if (refused) return kit::strings::L10n::deviceRefused();
  std::string text = kit::strings::title(connection);
  // No date is added here: after this title it would read as the time since when the device is out
  // of reach.
  if (connection == kit::strings::Connection::notReachable) return text;
  if (std::optional<std::string> since = kit::strings::Texts::date(lastConnectedAt)) {
    text += ", " + kit::strings::L10n::deviceStatusSince(*since);
  }
  return text;
}

std::vector<PolicyOption> receivePolicyOptions(bool receivePolicyFeature) {
  std::vector<PolicyOption> options;
  if (receivePolicyFeature) options.push_back({"default", kit::strings::L10n::deviceReceivePolicyDefault()});
  options.push_back({"ask", kit::strings::L10n::deviceReceivePolicyAsk()});
  options.push_back({"auto", kit::strings::L10n::deviceReceivePolicyAuto()});
  return options;
}

}  // namespace marn::ui::main

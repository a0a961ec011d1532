#include "app/ui/main/device_detail_rules.h"

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/texts.h"

namespace marn::ui {

std::vector<DetailRowKind> detailRows(const kit::TrustedDevice& device, std::optional<kit::Connection> connection,
                                      bool receivePolicyFeature) {
  const bool changed = device.identityChanged();
  std::vector<DetailRowKind> rows{DetailRowKind::system, DetailRowKind::fingerprint};
  if (!changed && connection) rows.push_back(DetailRowKind::status);
  rows.insert(rows.end(), {DetailRowKind::lastConnected, DetailRowKind::pairedOn, DetailRowKind::waiting});
  if (!changed) {
    rows.push_back(DetailRowKind::receivePolicy);
    if (receivePolicyFeature) rows.push_back(DetailRowKind::receiveFolder);
  }
  return rows;
}

std::string deviceTitle(const kit::TrustedDevice& device) {
  std::string name = kit::SafeText::isolated(device.name());
  if (!device.identityChanged()) return name;
  return name + ", " + kit::L10n::deviceIdentityChangedBadge();
}

DeviceState deviceState(std::optional<kit::Connection> connection, bool refused) {
  if (refused) return {kit::L10n::deviceRefused(), kit::L10n::deviceRefusedHelp()};
  if (!connection) return {};
  return {kit::title(*connection), kit::help(*connection)};
}

std::string statusValue(kit::Connection connection, std::optional<double> lastConnectedAt, bool refused) {
  if (refused) return kit::L10n::deviceRefused();
  std::string text = kit::title(connection);
  if (connection == kit::Connection::notReachable) return text;
  if (std::optional<std::string> since = kit::Texts::date(lastConnectedAt)) {
    text += ", " + kit::L10n::deviceStatusSince(*since);
  }
  return text;
}

std::vector<PolicyOption> receivePolicyOptions(bool receivePolicyFeature) {
  std::vector<PolicyOption> options;
  if (receivePolicyFeature) options.push_back({"default", kit::L10n::deviceReceivePolicyDefault()});
  options.push_back({"ask", kit::L10n::deviceReceivePolicyAsk()});
  options.push_back({"auto", kit::L10n::deviceReceivePolicyAuto()});
  return options;
}

}  // namespace marn::ui

// The network settings and the diagnostics sheet: router port mapping and internet reach,
// the diagnostics report, the texts that explain the router's port, and the two steps of
// resetting this computer's identity.
#include "app/kit/model/app_model.h"
#include "app/kit/strings/l10n.h"

namespace marn::kit::model {

namespace {

bool isPort(std::int64_t port) { return port >= 1 && port <= 65535; }

}  // namespace

// Port mapping and internet reach.

AppModel::Task AppModel::setPortMapping(bool on) {
  if (!has(protocol::MarnFeature::portMapping)) co_return;
  protocol::SettingsChange change{};
  change.portMappingEnabled = on;
  co_await update(std::move(change));
  // Whatever the change gave, the router's answer may have moved on.
  client::ServiceResult<protocol::PortMappingStatus> mapping = co_await service_->portMapping();
  if (mapping.ok()) portMapping.set(std::move(mapping.value()));
}

AppModel::Task AppModel::setInternetReachable(bool on) {
  // Reach over the internet goes through the pairing service; switching off always works.
  if (on && !pairingServiceOn()) co_return;
  protocol::SettingsChange change{};
  change.internetReachable = on;
  co_await update(std::move(change));
}

AppModel::Task AppModel::loadDiagnostics() {
  diagnosticsLoading.set(true);
  client::ServiceResult<protocol::Diagnostics> report = co_await service_->diagnostics(false);
  const NotifyBatch batch;
  if (report.ok()) diagnostics.set(std::move(report.value()));
  diagnosticsLoading.set(false);
}

// The router's port as texts.

std::optional<std::int64_t> AppModel::listeningUDPPort() const {
  if (const std::optional<protocol::Status>& s = status.get(); s && isPort(s->listenPort)) return s->listenPort;
  if (const std::optional<protocol::PortMappingStatus>& m = portMapping.get();
      m && m->internalPort && isPort(*m->internalPort)) {
    return m->internalPort;
  }
  return std::nullopt;
}

std::string AppModel::routerPortRule() const {
  const std::optional<std::int64_t> port = listeningUDPPort();
  if (!port) return strings::L10n::macPortWaiting();
  const std::string p = std::to_string(*port);
  const std::optional<protocol::Settings>& s = settings.get();
  const std::optional<protocol::PortMappingStatus>& m = portMapping.get();
  if (!s || s->portMappingEnabled != true || !m) return strings::L10n::macPortManualRule(p, p);
  if (m->state == "mapped" || m->state == "behind_another_nat") {
    if (const std::optional<std::string> outside = m->externalPort())
      return strings::L10n::macPortRouterRule(*outside, p);
    return strings::L10n::macPortListening(p);
  }
  if (m->state == "asking") return strings::L10n::macPortListening(p);
  return strings::L10n::macPortManualRule(p, p);
}

std::vector<std::string> AppModel::portMappingLines() const {
  const std::optional<protocol::PortMappingStatus>& m = portMapping.get();
  const std::optional<protocol::Settings>& s = settings.get();
  if (!m || !s || s->portMappingEnabled != true) return {};
  const std::string& state = m->state;
  if (state == "asking") return {strings::L10n::portMappingStatusAsking()};
  if (state == "unsupported") return {strings::L10n::portMappingStatusUnsupported()};
  if (state == "behind_another_nat") return {strings::L10n::portMappingStatusBehindAnotherNat()};
  if (state == "failed") return {strings::L10n::portMappingStatusFailed()};
  if (state != "mapped") return {};
  std::vector<std::string> lines;
  const std::optional<std::string> outside = m->externalPort();
  if (outside) lines.push_back(strings::L10n::portMappingStatusMapped(*outside));
  if (outside && m->portDiffers == true) lines.push_back(strings::L10n::portMappingStatusOtherPort(*outside));
  if (m->changed == true) lines.push_back(strings::L10n::portMappingStatusChanged());
  lines.push_back(strings::L10n::portMappingStatusNotTested());
  return lines;
}

// Identity reset.

void AppModel::askResetIdentity() {
  if (pairing.get()) return;
  const CorePhase& now = phase.get();
  if (const auto* fatal = std::get_if<CorePhase::Fatal>(&now.value); fatal && fatal->code == "key_missing") {
    pairing.set(PairingFlow{PairingFlow::ResetIdentity{true}});
  } else if (now.isReady()) {
    pairing.set(PairingFlow{PairingFlow::ResetIdentity{false}});
  }
}

AppModel::Task AppModel::confirmResetIdentity(bool keepDevices) {
  const std::optional<PairingFlow> flow = pairing.get();
  const auto* question = flow ? flow->get<PairingFlow::ResetIdentity>() : nullptr;
  if (question == nullptr) co_return;
  if (question->lost) {
    // The key is gone and the core cannot start: start it once with a new identity. The
    // phase machine follows the service from here.
    {
      const NotifyBatch batch;
      pairing.set(std::nullopt);
      phase.set(CorePhase{CorePhase::Starting{}});
    }
    co_await service_->startWithNewIdentity(keepDevices);
    co_return;
  }
  // The question stays on screen while the running core replaces its identity.
  client::ServiceResult<protocol::ResetReport> reset = co_await service_->resetIdentity(keepDevices);
  if (reset.ok()) {
    const NotifyBatch batch;
    pairing.set(std::nullopt);
    identityNotice.set(true);
    co_return;
  }
  const protocol::MarnError* e = client::marnError(reset.error());
  const bool keyStore = e != nullptr && e->code == "key_store_unavailable";
  pairing.set(PairingFlow{PairingFlow::Failed{
      strings::L10n::resetTitle(), keyStore ? strings::L10n::macCoreKeyStore() : strings::L10n::macErrorGeneral()}});
}

}  // namespace marn::kit::model

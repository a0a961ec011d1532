#include "app/kit/client/daemon_marn_service.h"

#include "app/kit/client/queue_listing.h"
#include "app/kit/protocol/parameters.h"

namespace marn::kit::client {

DaemonMarnService::DaemonMarnService(DaemonConfiguration configuration)
    : client_(std::make_shared<DaemonClient>(std::move(configuration))) {
  // The handlers hold the stream, not the service: the client never keeps the service alive.
  EventStream stream = events_;
  // Events come one after another on the client's thread, so the listings are read in order.
  client_->setHandlers(
      [stream](const DaemonState& state) { stream.send(MarnEvent{MarnEvent::Service{serviceState(state)}}); },
      [stream, queue = std::make_shared<QueueListing>()](const std::string& name, const protocol::JSONPayload& data) {
        if (name == "queue_changed") {
          if (auto jobs = queue->read(data)) stream.send(MarnEvent{MarnEvent::QueueChanged{std::move(*jobs)}});
          return;
        }
        if (auto e = event(name, data)) stream.send(std::move(*e));
      });
}

// A consumer still reading learns that nothing more comes.
DaemonMarnService::~DaemonMarnService() { events_.close(); }

ServiceState DaemonMarnService::serviceState(const DaemonState& state) {
  struct Map {
    ServiceState operator()(const DaemonState::Starting&) const { return {ServiceState::Starting{}}; }
    ServiceState operator()(const DaemonState::WaitingForKeyStore&) const { return {ServiceState::WaitingForKeyStore{}}; }
    ServiceState operator()(const DaemonState::Ready& r) const {
      return {ServiceState::Ready{r.ready.identityCreated, r.ready.identityReset.value_or(false)}};
    }
    ServiceState operator()(const DaemonState::Restarting&) const { return {ServiceState::Starting{}}; }
    ServiceState operator()(const DaemonState::Fatal& f) const { return {ServiceState::Fatal{f.error}}; }
    ServiceState operator()(const DaemonState::Failed&) const { return {ServiceState::Failed{}}; }
    ServiceState operator()(const DaemonState::Stopped&) const { return {ServiceState::Stopped{}}; }
  };
  return std::visit(Map{}, state.value);
}

boost::asio::awaitable<void> DaemonMarnService::start() {
  client_->start();
  co_return;
}

boost::asio::awaitable<void> DaemonMarnService::startWithNewIdentity(bool keepDevices) {
  std::vector<std::string> once;
  if (keepDevices) once.emplace_back("--reset-keep-devices");
  once.emplace_back("--reset-identity");
  client_->start(std::move(once));
  co_return;
}

boost::asio::awaitable<void> DaemonMarnService::stop() {
  EventStream events = events_;
  co_await client_->stop();
  // The client reported stopped before its stop completed, so that is the stream's last event.
  events.close();
}

namespace {

// Whether the client answers the request; only has to succeed, its answer is not read. The
// client is held only while the request is handed over (a call runs up to its first wait
// when awaited), so that a service dropped during the wait still drops its client at once.
boost::asio::awaitable<bool> answers(std::weak_ptr<DaemonClient> client, std::string method,
                                     protocol::JSONValue::Object params) {
  std::shared_ptr<DaemonClient> held = client.lock();
  if (!held) co_return false;
  boost::asio::awaitable<RequestOutcome> call = held->request(std::move(method), std::move(params));
  held.reset();
  co_return (co_await std::move(call)).ok();
}

}  // namespace

boost::asio::awaitable<std::set<protocol::MarnFeature>> DaemonMarnService::features() {
  const std::weak_ptr<DaemonClient> client = client_;
  std::set<protocol::MarnFeature> out;
  ServiceResult<protocol::Settings> current = co_await settings();
  if (!current.ok()) co_return out;
  if (current.value().portMappingEnabled) out.insert(protocol::MarnFeature::portMapping);
  if (current.value().askBeforeReceiving) out.insert(protocol::MarnFeature::receivePolicy);
  // Named, not made in the call: GCC 12 rejects a string literal braced inside co_await and
  // destroys a temporary with a destructor made inside a co_await expression twice.
  protocol::JSONValue::Object preview{{"text", "a"}};
  std::string method = "preview_text";
  if (co_await answers(client, std::move(method), std::move(preview))) out.insert(protocol::MarnFeature::text);
  protocol::JSONValue::Object oneEntry{{"limit", 1}};
  method = "list_history";
  if (co_await answers(client, std::move(method), std::move(oneEntry))) out.insert(protocol::MarnFeature::historyStore);
  protocol::JSONValue::Object none;
  method = "list_guests";
  if (co_await answers(client, std::move(method), std::move(none))) out.insert(protocol::MarnFeature::guest);
  co_return out;
}

MarnService::Done DaemonMarnService::plain(std::string method, protocol::JSONValue::Object params) {
  RequestOutcome outcome = co_await client_->request(std::move(method), std::move(params));
  if (!outcome.ok()) co_return ServiceResult<void>(ServiceError(std::move(outcome.error())));
  co_return ServiceResult<void>();
}

MarnService::Done DaemonMarnService::transfer(std::string method, std::string transferId) {
  protocol::JSONValue::Object params{{"transfer_id", std::move(transferId)}};
  return plain(std::move(method), std::move(params));
}

// Status, settings and device edits.

MarnService::Call<protocol::Status> DaemonMarnService::status() {
  return client_->request<protocol::Status>("get_status", {});
}

MarnService::Call<protocol::Activity> DaemonMarnService::activity() {
  return client_->request<protocol::Activity>("get_activity", {});
}

MarnService::Call<protocol::Settings> DaemonMarnService::settings() {
  return client_->request<protocol::Settings>("get_settings", {});
}

MarnService::Call<protocol::Settings> DaemonMarnService::updateSettings(protocol::SettingsChange change) {
  return client_->request<protocol::Settings>("update_settings", change.parameters());
}

MarnService::Call<std::vector<protocol::TrustedDevice>> DaemonMarnService::devices() {
  return member<"devices", std::vector<protocol::TrustedDevice>>("list_devices");
}

MarnService::Call<std::vector<protocol::NearbyDevice>> DaemonMarnService::nearby() {
  return member<"devices", std::vector<protocol::NearbyDevice>>("list_nearby");
}

MarnService::Done DaemonMarnService::renameDevice(std::string deviceId, std::optional<std::string> name) {
  // Null asks the daemon to remove the local name.
  protocol::JSONValue::Object params{{"device_id", std::move(deviceId)},
                                     {"name", name ? protocol::JSONValue(*name) : protocol::JSONValue()}};
  return plain("rename_device", std::move(params));
}

MarnService::Done DaemonMarnService::revokeDevice(std::string deviceId) {
  protocol::JSONValue::Object params{{"device_id", std::move(deviceId)}};
  return plain("revoke_device", std::move(params));
}

MarnService::Done DaemonMarnService::setRequireApproval(std::string deviceId, bool required) {
  protocol::JSONValue::Object params{{"device_id", std::move(deviceId)}, {"require_approval", required}};
  return plain("set_device_require_approval", std::move(params));
}

MarnService::Done DaemonMarnService::setAddresses(std::string deviceId, Strings addresses) {
  protocol::JSONValue::Object params{{"device_id", std::move(deviceId)}, {"addresses", protocol::textArray(addresses)}};
  return plain("set_device_addresses", std::move(params));
}

}  // namespace marn::kit::client

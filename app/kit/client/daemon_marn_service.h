#pragma once
// DaemonMarnService: MarnService over marn-cored. Every operation is one control request
// through the client it owns; every state of the client becomes a service event and every
// event line of a known kind a typed event.
#include <memory>
#include <optional>
#include <string_view>

#include "app/kit/client/daemon_client.h"
#include "app/kit/client/marn_service.h"
#include "app/kit/client/one_member.h"

namespace marn::kit::client {

class DaemonMarnService final : public MarnService {
public:
  // Launches nothing.
  explicit DaemonMarnService(DaemonConfiguration configuration);
  ~DaemonMarnService() override;

  DaemonClient& client() { return *client_; }

  // What the consumer sees of a client state.
  static ServiceState serviceState(const DaemonState& state);
  // The event of a daemon event line; nothing for an unknown name or a payload that does not
  // fit its record.
  static std::optional<MarnEvent> event(std::string_view name, const protocol::JSONPayload& data);
  static std::optional<MarnEvent> event(std::string_view name, const protocol::JSONValue& data) {
    return event(name, protocol::JSONPayload(data));
  }

  EventStream events() override { return events_; }
  boost::asio::awaitable<void> start() override;
  boost::asio::awaitable<void> startWithNewIdentity(bool keepDevices) override;
  boost::asio::awaitable<std::set<protocol::MarnFeature>> features() override;
  boost::asio::awaitable<void> stop() override;

  Call<protocol::Status> status() override;
  Call<protocol::Activity> activity() override;
  Call<protocol::Settings> settings() override;
  Call<protocol::Settings> updateSettings(protocol::SettingsChange change) override;
  Call<std::vector<protocol::TrustedDevice>> devices() override;
  Call<std::vector<protocol::NearbyDevice>> nearby() override;
  Done renameDevice(std::string deviceId, std::optional<std::string> name) override;
  Done revokeDevice(std::string deviceId) override;
  Done setRequireApproval(std::string deviceId, bool required) override;
  Done setAddresses(std::string deviceId, Strings addresses) override;
  Done addAddresses(std::string deviceId, Strings addresses) override;
  Done removeAddress(std::string deviceId, std::string address) override;
  Call<std::string> createConnectionDetails(std::optional<Strings> addresses) override;
  Call<std::string> applyConnectionDetails(std::string details) override;
  Done checkDevice(std::string deviceId) override;
  Call<protocol::RepairStarted> repairDevice(std::string deviceId, protocol::RepairWay way) override;
  Call<protocol::ResetReport> resetIdentity(bool keepDevices) override;
  Call<protocol::Diagnostics> diagnostics(bool askReflector) override;
  Call<protocol::PortMappingStatus> portMapping() override;
  Done setReceivePolicy(std::string deviceId, std::string policy) override;
  Done setReceiveDir(std::string deviceId, std::optional<std::string> directory) override;
  Done closePairing() override;
  Call<std::int64_t> openPairing(std::optional<std::int64_t> seconds) override;
  Done cancelPairing(std::string pairingId) override;
  Call<protocol::InvitationResult> createInvitation(std::optional<std::int64_t> seconds,
                                                    std::optional<Strings> addresses) override;
  Call<std::string> pairWithInvitation(std::string invitation) override;
  Call<std::string> pairWithNearby(std::string shortID) override;
  Call<std::string> pairWithAddress(Strings addresses) override;
  Done approvePairing(std::string pairingId, bool approve) override;
  Done confirmPairing(std::string pairingId, bool matches) override;
  Call<std::string> createPairingCode() override;
  Done cancelPairingCode() override;
  Call<std::string> pairWithCode(std::string code) override;
  Done connectNow(std::string deviceId) override;
  Done cancelConnect(std::string deviceId) override;
  Call<std::vector<protocol::DeviceConnection>> connections() override;
  Call<protocol::SendResult> send(Strings deviceIds, Strings paths, std::optional<std::string> origin) override;
  Done respondOffer(std::string transferId, bool accept, std::optional<std::string> destination,
                    std::optional<std::string> collisionRule) override;
  Done cancelTransfer(std::string transferId) override;
  Done pauseTransfer(std::string transferId) override;
  Done resumeTransfer(std::string transferId) override;
  Done retryTransfer(std::string transferId) override;
  Done removeTransfer(std::string transferId) override;
  Call<std::vector<protocol::TransferInfo>> transfers() override;
  Call<std::vector<protocol::QueueJob>> queue() override;
  Call<std::int64_t> clearFinishedTransfers() override;
  Done networkChanged(std::string reason) override;
  Call<protocol::HistoryPage> history(protocol::HistoryQuery query) override;
  Done removeHistoryEntry(std::string entryId) override;
  Done clearHistory() override;
  Call<protocol::SendResult> retryHistoryEntry(std::string entryId) override;
  boost::asio::awaitable<void> prepareQuit() override;
  Call<protocol::SendResult> sendText(Strings deviceIds, std::string text, std::optional<std::string> origin) override;
  Call<protocol::GuestInvitation> createGuestInvitation(std::string via) override;
  Call<std::string> joinGuest(std::string entered) override;
  Call<std::string> guestSend(std::string sessionId, std::optional<Strings> paths, std::optional<std::string> text,
                              bool endWhenDone) override;
  Done endGuestSession(std::string sessionId) override;
  Done resumeGuestSession(std::string sessionId) override;
  Call<std::vector<protocol::GuestInfo>> guests() override;

  using MarnService::respondOffer;
  using MarnService::send;
  using MarnService::sendText;

private:
  // A request whose result is dropped unread.
  Done plain(std::string method, protocol::JSONValue::Object params = {});
  // The one member of a wrapped result.
  template <MemberName Name, typename M>
  Call<M> member(std::string method, protocol::JSONValue::Object params = {});
  // The transfer controls: {"transfer_id": id} under their method.
  Done transfer(std::string method, std::string transferId);

  // Shared only to be watched: a call still awaiting an answer when the service is dropped
  // resumes after it, and may then reach the client only through a weak hold.
  std::shared_ptr<DaemonClient> client_;
  EventStream events_;
};

}  // namespace marn::kit::client

namespace marn::kit::client {

template <MemberName Name, typename M>
MarnService::Call<M> DaemonMarnService::member(std::string method, protocol::JSONValue::Object params) {
  ServiceResult<OneMember<Name, M>> wrapped =
      co_await client_->request<OneMember<Name, M>>(std::move(method), std::move(params));
  if (!wrapped.ok()) co_return ServiceResult<M>(std::move(wrapped.error()));
  co_return ServiceResult<M>(std::move(wrapped.value().value));
}

}  // namespace marn::kit::client

// The daemon-backed service's calls: device receiving, addresses, checks, identity and
// diagnostics; history, quit, texts and guest sessions; pairing and connections;
// transfers, queue and network. Each is one request; none checks its arguments, the daemon
// does.
#include "app/kit/client/daemon_marn_service.h"

#include "app/kit/protocol/parameters.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/unicode.h"

namespace marn::kit::client {
namespace {

using Params = protocol::JSONValue::Object;

// "link" when the whole text is exactly one web link.
const char* textHint(std::string_view text) { return strings::SafeText::link(text) ? "link" : "text"; }

// One recipient as "device_id", any other number as "device_ids".
void addRecipients(Params& params, std::vector<std::string> deviceIds) {
  if (deviceIds.size() == 1) {
    params.insert_or_assign("device_id", std::move(deviceIds.front()));
  } else {
    params.insert_or_assign("device_ids", protocol::textArray(deviceIds));
  }
}

void addNonEmpty(Params& params, const char* key, const std::optional<std::vector<std::string>>& list) {
  if (list && !list->empty()) params.insert_or_assign(key, protocol::textArray(*list));
}

std::string withoutWhiteSpace(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const strings::unicode::Scalar s = strings::unicode::scalarAt(text, at);
    if (!strings::unicode::isWhiteSpace(s.value)) out.append(text.substr(at, s.length));
    at += s.length;
  }
  return out;
}

bool isInvalidRequest(const ServiceError& error, bool mustNameMethod) {
  const protocol::MarnError* e = marnError(error);
  return e && e->code == "invalid_request" && (!mustNameMethod || e->message.find("method") != std::string::npos);
}

// A daemon that lacks the method answers "invalid_request" naming it.
template <typename T>
ServiceResult<T> notSupportedIf(ServiceResult<T> result, bool mustNameMethod) {
  if (!result.ok() && isInvalidRequest(result.error(), mustNameMethod))
    return ServiceError(protocol::MarnError::notSupported());
  return result;
}

}  // namespace

// Device receiving, addresses, checks, identity and diagnostics.

MarnService::Done DaemonMarnService::setReceivePolicy(std::string deviceId, std::string policy) {
  Params params{{"device_id", std::move(deviceId)}, {"policy", std::move(policy)}};
  return plain("set_device_receive_policy", std::move(params));
}

MarnService::Done DaemonMarnService::setReceiveDir(std::string deviceId, std::optional<std::string> directory) {
  Params params{{"device_id", std::move(deviceId)},
                {"directory", directory ? protocol::JSONValue(*directory) : protocol::JSONValue()}};
  return plain("set_device_receive_dir", std::move(params));
}

MarnService::Done DaemonMarnService::addAddresses(std::string deviceId, Strings addresses) {
  Params params{{"device_id", std::move(deviceId)}, {"addresses", protocol::textArray(addresses)}};
  return plain("add_device_addresses", std::move(params));
}

MarnService::Done DaemonMarnService::removeAddress(std::string deviceId, std::string address) {
  Params params{{"device_id", std::move(deviceId)}, {"address", std::move(address)}};
  return plain("remove_device_address", std::move(params));
}

MarnService::Call<std::string> DaemonMarnService::createConnectionDetails(std::optional<Strings> addresses) {
  // No list and an empty list alike leave the daemon to use this computer's addresses.
  Params params;
  addNonEmpty(params, "addresses", addresses);
  return member<"details", std::string>("create_connection_details", std::move(params));
}

MarnService::Call<std::string> DaemonMarnService::applyConnectionDetails(std::string details) {
  Params params{{"details", std::move(details)}};
  return member<"deviceId", std::string>("apply_connection_details", std::move(params));
}

MarnService::Done DaemonMarnService::checkDevice(std::string deviceId) {
  Params params{{"device_id", std::move(deviceId)}};
  return plain("check_device", std::move(params));
}

MarnService::Call<protocol::RepairStarted> DaemonMarnService::repairDevice(std::string deviceId,
                                                                           protocol::RepairWay way) {
  Params params = way.parameters();
  params.insert_or_assign("device_id", std::move(deviceId));
  return client_->request<protocol::RepairStarted>("repair_device", std::move(params));
}

MarnService::Call<protocol::ResetReport> DaemonMarnService::resetIdentity(bool keepDevices) {
  // Handed to the client's thread ahead of the request, so the mark is in place before the
  // line is written and before the daemon can end.
  client_->expectExitAndRestart();
  const std::weak_ptr<DaemonClient> client = client_;
  Params params{{"confirm", "reset_identity"}, {"keep_devices", keepDevices}};
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  std::string method = "reset_identity";
  ServiceResult<protocol::ResetReport> report =
      co_await client_->request<protocol::ResetReport>(std::move(method), std::move(params));
  // A later exit that nobody announced must count as a failure again; a client dropped
  // meanwhile has no later exit.
  if (auto held = client.lock(); held && !report.ok()) held->cancelExpectedExit();
  co_return report;
}

MarnService::Call<protocol::Diagnostics> DaemonMarnService::diagnostics(bool askReflector) {
  Params params;
  if (askReflector) params.insert_or_assign("ask_reflector", true);
  return client_->request<protocol::Diagnostics>("get_diagnostics", std::move(params));
}

MarnService::Call<protocol::PortMappingStatus> DaemonMarnService::portMapping() {
  return client_->request<protocol::PortMappingStatus>("get_port_mapping", {});
}

// History, quit, texts and guest sessions.

MarnService::Call<protocol::HistoryPage> DaemonMarnService::history(protocol::HistoryQuery query) {
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  std::string method = "list_history";
  Params params = query.parameters();
  ServiceResult<protocol::HistoryPage> page =
      co_await client_->request<protocol::HistoryPage>(std::move(method), std::move(params));
  co_return notSupportedIf(std::move(page), false);
}

MarnService::Done DaemonMarnService::removeHistoryEntry(std::string entryId) {
  Params params{{"entry_id", std::move(entryId)}};
  return plain("remove_history_entry", std::move(params));
}

MarnService::Done DaemonMarnService::clearHistory() { return plain("clear_history"); }

MarnService::Call<protocol::SendResult> DaemonMarnService::retryHistoryEntry(std::string entryId) {
  Params params{{"entry_id", std::move(entryId)}};
  return client_->request<protocol::SendResult>("retry_history_entry", std::move(params));
}

boost::asio::awaitable<void> DaemonMarnService::prepareQuit() {
  // Whatever the outcome, quitting goes on.
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  std::string method = "prepare_quit";
  Params params;
  RequestOutcome ignored = co_await client_->request(std::move(method), std::move(params));
  (void)ignored;
}

MarnService::Call<protocol::SendResult> DaemonMarnService::sendText(Strings deviceIds, std::string text,
                                                                    std::optional<std::string> origin) {
  Params params{{"hint", textHint(text)}, {"text", std::move(text)}};
  addRecipients(params, std::move(deviceIds));
  addIfSet(params, "origin", origin);
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  std::string method = "send_text";
  ServiceResult<protocol::SendResult> sent =
      co_await client_->request<protocol::SendResult>(std::move(method), std::move(params));
  co_return notSupportedIf(std::move(sent), true);
}

MarnService::Call<protocol::GuestInvitation> DaemonMarnService::createGuestInvitation(std::string via) {
  Params params{{"via", std::move(via)}};
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  std::string method = "create_guest_invitation";
  ServiceResult<protocol::GuestInvitation> made =
      co_await client_->request<protocol::GuestInvitation>(std::move(method), std::move(params));
  co_return notSupportedIf(std::move(made), true);
}

MarnService::Call<std::string> DaemonMarnService::joinGuest(std::string entered) {
  // A guest invitation may arrive broken over lines; a code is sent as it was typed.
  std::string compact = withoutWhiteSpace(entered);
  Params params;
  if (compact.starts_with("marnguest1.")) {
    params.insert_or_assign("invitation", std::move(compact));
  } else {
    params.insert_or_assign("code", std::move(entered));
  }
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  std::string method = "join_guest";
  ServiceResult<std::string> joined = co_await member<"pairingId", std::string>(std::move(method), std::move(params));
  co_return notSupportedIf(std::move(joined), true);
}

MarnService::Call<std::string> DaemonMarnService::guestSend(std::string sessionId, std::optional<Strings> paths,
                                                            std::optional<std::string> text, bool endWhenDone) {
  Params params{{"session_id", std::move(sessionId)}, {"end_when_done", endWhenDone}};
  if (paths) params.insert_or_assign("paths", protocol::textArray(*paths));
  if (text) {
    params.insert_or_assign("hint", textHint(*text));
    params.insert_or_assign("text", std::move(*text));
  }
  return member<"transferId", std::string>("guest_send", std::move(params));
}

MarnService::Done DaemonMarnService::endGuestSession(std::string sessionId) {
  Params params{{"session_id", std::move(sessionId)}};
  return plain("end_guest_session", std::move(params));
}

MarnService::Done DaemonMarnService::resumeGuestSession(std::string sessionId) {
  Params params{{"session_id", std::move(sessionId)}};
  return plain("resume_guest_session", std::move(params));
}

MarnService::Call<std::vector<protocol::GuestInfo>> DaemonMarnService::guests() {
  return member<"sessions", std::vector<protocol::GuestInfo>>("list_guests");
}

// Pairing and connections.

MarnService::Done DaemonMarnService::closePairing() { return plain("close_pairing"); }

MarnService::Call<std::int64_t> DaemonMarnService::openPairing(std::optional<std::int64_t> seconds) {
  Params params;
  addIfSet(params, "seconds", seconds);
  return member<"seconds", std::int64_t>("open_pairing", std::move(params));
}

MarnService::Done DaemonMarnService::cancelPairing(std::string pairingId) {
  Params params{{"pairing_id", std::move(pairingId)}};
  return plain("cancel_pairing", std::move(params));
}

MarnService::Call<protocol::InvitationResult> DaemonMarnService::createInvitation(std::optional<std::int64_t> seconds,
                                                                                  std::optional<Strings> addresses) {
  Params params;
  addIfSet(params, "seconds", seconds);
  addNonEmpty(params, "addresses", addresses);
  return client_->request<protocol::InvitationResult>("create_invitation", std::move(params));
}

MarnService::Call<std::string> DaemonMarnService::pairWithInvitation(std::string invitation) {
  Params params{{"invitation", std::move(invitation)}};
  return member<"pairingId", std::string>("pair_with_invitation", std::move(params));
}

MarnService::Call<std::string> DaemonMarnService::pairWithNearby(std::string shortID) {
  Params params{{"short_id", std::move(shortID)}};
  return member<"pairingId", std::string>("pair_with_nearby", std::move(params));
}

MarnService::Call<std::string> DaemonMarnService::pairWithAddress(Strings addresses) {
  Params params{{"addresses", protocol::textArray(addresses)}};
  return member<"pairingId", std::string>("pair_with_address", std::move(params));
}

MarnService::Done DaemonMarnService::approvePairing(std::string pairingId, bool approve) {
  Params params{{"pairing_id", std::move(pairingId)}, {"approve", approve}};
  return plain("approve_pairing", std::move(params));
}

MarnService::Done DaemonMarnService::confirmPairing(std::string pairingId, bool matches) {
  Params params{{"pairing_id", std::move(pairingId)}, {"matches", matches}};
  return plain("confirm_pairing", std::move(params));
}

MarnService::Call<std::string> DaemonMarnService::createPairingCode() {
  return member<"pairingId", std::string>("create_pairing_code");
}

MarnService::Done DaemonMarnService::cancelPairingCode() { return plain("cancel_pairing_code"); }

MarnService::Call<std::string> DaemonMarnService::pairWithCode(std::string code) {
  Params params{{"code", std::move(code)}};
  return member<"pairingId", std::string>("pair_with_code", std::move(params));
}

MarnService::Done DaemonMarnService::connectNow(std::string deviceId) {
  Params params{{"device_id", std::move(deviceId)}};
  return plain("connect_now", std::move(params));
}

MarnService::Done DaemonMarnService::cancelConnect(std::string deviceId) {
  Params params{{"device_id", std::move(deviceId)}};
  return plain("cancel_connect", std::move(params));
}

MarnService::Call<std::vector<protocol::DeviceConnection>> DaemonMarnService::connections() {
  return member<"connections", std::vector<protocol::DeviceConnection>>("list_connections");
}

// Transfers, queue and network.

MarnService::Call<protocol::SendResult> DaemonMarnService::send(Strings deviceIds, Strings paths,
                                                                std::optional<std::string> origin) {
  // Never "queue": the daemon's default queues the send.
  Params params{{"paths", protocol::textArray(paths)}};
  addIfSet(params, "origin", origin);
  addRecipients(params, std::move(deviceIds));
  return client_->request<protocol::SendResult>("send", std::move(params));
}

MarnService::Done DaemonMarnService::respondOffer(std::string transferId, bool accept,
                                                  std::optional<std::string> destination,
                                                  std::optional<std::string> collisionRule) {
  Params params{{"transfer_id", std::move(transferId)}, {"accept", accept}};
  addIfSet(params, "destination", destination);
  // A decline never carries a rule.
  if (accept) addIfSet(params, "collision_rule", collisionRule);
  return plain("respond_offer", std::move(params));
}

MarnService::Done DaemonMarnService::cancelTransfer(std::string transferId) {
  return transfer("cancel_transfer", std::move(transferId));
}
MarnService::Done DaemonMarnService::pauseTransfer(std::string transferId) {
  return transfer("pause_transfer", std::move(transferId));
}
MarnService::Done DaemonMarnService::resumeTransfer(std::string transferId) {
  return transfer("resume_transfer", std::move(transferId));
}
MarnService::Done DaemonMarnService::retryTransfer(std::string transferId) {
  return transfer("retry_transfer", std::move(transferId));
}
MarnService::Done DaemonMarnService::removeTransfer(std::string transferId) {
  return transfer("remove_transfer", std::move(transferId));
}

MarnService::Call<std::vector<protocol::TransferInfo>> DaemonMarnService::transfers() {
  return member<"transfers", std::vector<protocol::TransferInfo>>("list_transfers");
}

MarnService::Call<std::vector<protocol::QueueJob>> DaemonMarnService::queue() {
  return member<"jobs", std::vector<protocol::QueueJob>>("list_queue");
}

MarnService::Call<std::int64_t> DaemonMarnService::clearFinishedTransfers() {
  return member<"removed", std::int64_t>("clear_finished_transfers");
}

MarnService::Done DaemonMarnService::networkChanged(std::string reason) {
  Params params{{"reason", std::move(reason)}};
  return plain("network_changed", std::move(params));
}

}  // namespace marn::kit::client

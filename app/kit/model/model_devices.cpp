// The receiving side (offers, texts, receive settings) and the paired devices with their
// connections and checks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/kit/model/app_model.h"
#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/texts.h"
#include "app/kit/strings/unicode.h"

namespace marn::kit::model {

std::string model_text::clock(double seconds) {
  double up = std::ceil(seconds);
  if (!(up > 0)) up = 0;  // negative, and not a number
  // Half the integer range, because the full maximum rounds up to 2^63 as a double and the cast
  // below would then overflow. Infinity ends up here too.
  constexpr double most = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
  const auto whole = static_cast<std::int64_t>(std::min(up, most));
  char out[48];
  std::snprintf(out, sizeof out, "%lld:%02lld", static_cast<long long>(whole / 60), static_cast<long long>(whole % 60));
  return out;
}

// Offers and texts.

void AppModel::offerReceived(const protocol::Offer& offer) {
  const std::string& id = offer.transfer.transferId;
  // The names and the transfer's record go in first, also for an offer that was accepted
  // automatically. Such an offer needs no answer, so it stops before the offers list and the
  // notification.
  rememberNames(id, offer.topLevel);
  transferUpdated(offer.transfer);
  if (offer.autoAccepted) return;
  // An offer that comes again replaces its earlier entry and moves to the end, so the list holds
  // one entry for each transfer id.
  offers.mutate([&](std::vector<protocol::Offer>& all) {
    std::erase_if(all, [&](const protocol::Offer& o) { return o.transfer.transferId == id; });
    all.push_back(offer);
  });
  // The preferences decide only about the notification; the offer already stands in the list. With
  // names turned off the detail stays absent.
  if (!preferences_->notifyRequests().get()) return;
  std::optional<std::string> detail;
  if (preferences_->notifyNames().get()) {
    std::string names;
    // At most three names, each isolated by itself before the comma joins them, so one name's text
    // direction can't disturb the next. Five names a to e give "a, b, c".
    for (std::size_t i = 0; i < offer.topLevel.size() && i < 3; ++i) {
      names += (i > 0 ? ", " : "") + strings::SafeText::isolated(offer.topLevel[i]);
    }
    detail = names;
  }
  notify({MarnNotification::Kind::receiveRequest,
          strings::L10n::receiveNotification(strings::SafeText::isolated(offer.transfer.deviceName)), detail, id});
}

AppModel::Task AppModel::answer(protocol::Offer offer, bool accept, std::optional<std::string> destination,
                                std::optional<std::string> collisionRule) {
  const std::string id = offer.transfer.transferId;
  // The offer leaves the list before the service is asked, so its card goes at once and can't be
  // answered a second time while the call runs. A failure is reported, but the offer isn't put
  // back.
  offers.mutate([&](std::vector<protocol::Offer>& all) {
    std::erase_if(all, [&](const protocol::Offer& o) { return o.transfer.transferId == id; });
  });
  client::ServiceResult<void> r =
      co_await service_->respondOffer(id, accept, std::move(destination), std::move(collisionRule));
  if (!r.ok()) fail(r.error(), offer.transfer.deviceName);
}

// The sentence for why an offer has to be asked about. An absent reason compares unequal to each
// code, so it gives nothing, as does a code not listed here.
std::optional<std::string> AppModel::askText(const std::optional<std::string>& reason) {
  if (reason == "over_size_limit") return strings::L10n::receiveReasonOverSize();
  if (reason == "over_budget") return strings::L10n::receiveReasonOverBudget();
  if (reason == "no_folder") return strings::L10n::receiveReasonNoFolder();
  return std::nullopt;
}

void AppModel::textReceived(const protocol::TextContent& content) {
  const std::string& id = content.transfer.transferId;
  // The text is remembered and the record merged before the lookup below, because the card is made
  // from the merged record in the transfers list and not from the event's own.
  rememberText(id, content.text);
  transferUpdated(content.transfer);
  const std::vector<protocol::TransferInfo>& all = transfers.get();
  auto merged =
      std::find_if(all.begin(), all.end(), [&](const protocol::TransferInfo& t) { return t.transferId == id; });
  if (merged == all.end()) return;
  const std::vector<protocol::TransferInfo>& arrived = arrivedTexts.get();
  // The same text arriving again adds no second entry and no second notification.
  if (std::any_of(arrived.begin(), arrived.end(), [&](const protocol::TransferInfo& t) { return t.transferId == id; }))
    return;
  // A copy, so that nothing below depends on the iterator into the transfers list.
  const protocol::TransferInfo record = *merged;
  arrivedTexts.mutate([&](std::vector<protocol::TransferInfo>& list) { list.push_back(record); });
  if (!preferences_->notifyCompleted().get()) return;
  // The detail is left out: the notification names the device but never shows the text itself.
  notify({MarnNotification::Kind::textReceived,
          strings::L10n::textNotification(strings::SafeText::isolated(record.deviceName)), std::nullopt, id});
}

// Takes the text off the list of arrived ones only; its record in the transfers list stays.
void AppModel::dismissText(const protocol::TransferInfo& t) {
  arrivedTexts.mutate([&](std::vector<protocol::TransferInfo>& list) {
    std::erase_if(list, [&](const protocol::TransferInfo& x) { return x.transferId == t.transferId; });
  });
}

AppModel::Task AppModel::sendText(std::string text, std::vector<std::string> deviceIds, bool fromClipboard) {
  if (!strings::SafeText::canSend(text) || deviceIds.empty()) co_return;
  // Worked out before the wait, so that a failure names the devices as they were when the text was
  // sent.
  const std::string name = deviceName(deviceIds);
  std::optional<std::string> origin;
  if (fromClipboard) origin = "clipboard";
  client::ServiceResult<protocol::SendResult> sent = co_await service_->sendText(deviceIds, text, std::move(origin));
  // Opened only after the wait, so that the batch never spans a suspension. One text to several
  // devices makes several changes, and readers hear of them together.
  const NotifyBatch batch;
  if (sent.ok()) {
    for (const std::string& id : sent.value().all()) {
      rememberText(id, text);
      const std::vector<protocol::TransferInfo>& all = transfers.get();
      // A transfer's own event may have come before this answer, leaving its record listed without
      // the text, so the text is filled in here. The search comes first so that the list is
      // mutated only when it holds the id.
      if (std::any_of(all.begin(), all.end(), [&](const protocol::TransferInfo& t) { return t.transferId == id; })) {
        transfers.mutate([&](std::vector<protocol::TransferInfo>& list) {
          for (protocol::TransferInfo& t : list) {
            if (t.transferId == id) t.text = text;
          }
        });
      }
    }
    co_return;
  }
  // Null when the error isn't one of the service's own, hence the test in each branch. Three codes
  // have a sentence made for texts; everything else goes through the general report.
  const protocol::MarnError* e = client::marnError(sent.error());
  if (e != nullptr && e->code == "not_supported") {
    problem.set(strings::L10n::textNotSupported());
  } else if (e != nullptr && e->code == "too_large") {
    problem.set(strings::L10n::textTooLong());
  } else if (e != nullptr && e->code == "unsupported_by_peer") {
    problem.set(strings::L10n::macTextPeerOld());
  } else {
    fail(sent.error(), name);
  }
}

// The device's own folder wins; one that is absent or empty falls back to the general download
// folder. Nothing comes back while the settings are not there or name no folder.
std::optional<std::string> AppModel::receiveFolder(const std::string& deviceId) const {
  if (std::optional<protocol::TrustedDevice> d = device(deviceId); d && d->receiveDir && !d->receiveDir->empty()) {
    return d->receiveDir;
  }
  const std::optional<protocol::Settings>& s = settings.get();
  return s ? s->downloadDir : std::nullopt;
}

// Only hands the folder to the service. The model's device list isn't touched here, so no caller
// should expect receiveFolder to give the new folder as soon as this returns.
AppModel::Task AppModel::setReceiveFolder(std::optional<std::string> folder, protocol::TrustedDevice d) {
  client::ServiceResult<void> r = co_await service_->setReceiveDir(d.deviceId, std::move(folder));
  if (!r.ok()) fail(r.error(), d.name());
}

std::string AppModel::receivePolicy(const protocol::TrustedDevice& d) {
  // A named policy wins. A device without one is read from its approval flag: true gives "ask",
  // false gives "auto".
  if (d.receivePolicy) return *d.receivePolicy;
  return d.requireApproval ? "ask" : "auto";
}

AppModel::Task AppModel::setReceivePolicy(std::string policy, protocol::TrustedDevice d) {
  // Without the feature there is only the yes or no flag, so every policy but "auto" turns into
  // asking. A finer policy thus falls to the side that asks, not to the one that accepts.
  if (!has(protocol::MarnFeature::receivePolicy)) {
    co_await setAskBeforeReceiving(std::move(d), policy != "auto");
    co_return;
  }
  client::ServiceResult<void> r = co_await service_->setReceivePolicy(d.deviceId, policy);
  if (!r.ok()) fail(r.error(), d.name());
}

AppModel::Task AppModel::setAskBeforeReceiving(protocol::TrustedDevice d, bool ask) {
  client::ServiceResult<void> r = co_await service_->setRequireApproval(d.deviceId, ask);
  if (!r.ok()) fail(r.error(), "");
}

// Devices.

std::optional<protocol::TrustedDevice> AppModel::device(const std::optional<std::string>& id) const {
  // No id and an id that isn't listed both give nothing. The device comes back as a copy, so a
  // caller may keep it across a wait while the list changes.
  if (!id) return std::nullopt;
  for (const protocol::TrustedDevice& d : devices.get()) {
    if (d.deviceId == *id) return d;
  }
  return std::nullopt;
}

std::optional<bool> AppModel::identityChanged(const std::optional<std::string>& id) const {
  if (!id) return std::nullopt;
  // Looks up one key, so a reader is told only when this device's value changes. Nothing means the
  // id has no entry, which is different from a known false.
  const bool* changed = identityChangedById_.find(*id);
  return changed != nullptr ? std::optional(*changed) : std::nullopt;
}

// Together with changedDevices this splits the device list in two: each device is in exactly one
// of them, in the list's order.
std::vector<protocol::TrustedDevice> AppModel::trustedDevices() const {
  std::vector<protocol::TrustedDevice> out;
  for (const protocol::TrustedDevice& d : devices.get()) {
    if (!d.identityChanged()) out.push_back(d);
  }
  return out;
}

std::vector<protocol::TrustedDevice> AppModel::changedDevices() const {
  std::vector<protocol::TrustedDevice> out;
  for (const protocol::TrustedDevice& d : devices.get()) {
    if (d.identityChanged()) out.push_back(d);
  }
  return out;
}

std::vector<protocol::NearbyDevice> AppModel::unpairedNearby() const {
  std::vector<protocol::NearbyDevice> out;
  for (const protocol::NearbyDevice& n : nearby.get()) {
    if (!n.trustedDeviceId) out.push_back(n);
  }
  return out;
}

std::optional<strings::Connection> AppModel::connection(const protocol::TrustedDevice& d) const {
  // The sources are asked in order: a changed identity hides any connection, then comes the live
  // connect state, then the reported reachability, and last the status of the previous contact.
  if (d.identityChanged()) return std::nullopt;
  const auto byPath = [](const std::optional<std::string>& path) {
    // Only "lan" counts as local; any other path, and a missing one, counts as internet.
    return path == "lan" ? strings::Connection::localDirect : strings::Connection::internetDirect;
  };
  const std::map<std::string, protocol::ConnectUpdate>& live = connects.get();
  if (auto u = live.find(d.deviceId); u != live.end() && u->second.state == "connected") {
    return byPath(u->second.path ? u->second.path : d.path);
  }
  // "unknown" ends the search with no answer, while a value not listed here falls through to the
  // last status.
  if (d.reachability) {
    if (*d.reachability == "local_direct") return strings::Connection::localDirect;
    if (*d.reachability == "internet_direct") return strings::Connection::internetDirect;
    if (*d.reachability == "not_reachable") return strings::Connection::notReachable;
    if (*d.reachability == "unknown") return std::nullopt;
  }
  if (!d.lastStatus) return std::nullopt;
  if (*d.lastStatus == "connected") {
    // The path decides if there is one, otherwise the first address. A connected device with
    // neither is taken as local.
    if (d.path) return byPath(d.path);
    if (d.addresses.empty()) return strings::Connection::localDirect;
    return strings::Texts::isLocal(d.addresses.front()) ? strings::Connection::localDirect
                                                        : strings::Connection::internetDirect;
  }
  if (*d.lastStatus == "unreachable" || *d.lastStatus == "not_trusted") return strings::Connection::notReachable;
  return std::nullopt;
}

bool AppModel::refusesThisComputer(const protocol::TrustedDevice& d) const {
  const std::optional<strings::Connection> now = connection(d);
  // The last status may be older than the connection, so a direct connection now outweighs an
  // earlier "not_trusted".
  return d.lastStatus == "not_trusted" && !(now && isDirect(*now));
}

std::int64_t AppModel::waitingCount(const protocol::TrustedDevice& d) const {
  // The count that came with the device wins. Without it the listed sends to this device that
  // aren't final are counted, running ones included.
  if (d.pendingTransfers) return *d.pendingTransfers;
  const auto& all = transfers.get();
  return std::count_if(all.begin(), all.end(), [&](const protocol::TransferInfo& t) {
    return t.deviceId == d.deviceId && t.isSend() && !t.isFinal();
  });
}

std::optional<protocol::ConnectUpdate> AppModel::connectState(const protocol::TrustedDevice& d) const {
  const std::map<std::string, protocol::ConnectUpdate>& live = connects.get();
  auto u = live.find(d.deviceId);
  if (u == live.end()) return std::nullopt;
  return u->second;
}

std::optional<std::string> AppModel::connectText(const protocol::TrustedDevice& d) const {
  const std::optional<protocol::ConnectUpdate> u = connectState(d);
  if (!u) return std::nullopt;
  const std::string name = strings::SafeText::isolated(d.name());
  if (u->state == "looking") {
    // The rest is held at zero once the time has passed. With expiresAt 100 and now 40.5, 59.5
    // seconds are left, which clock rounds up to 1:00.
    if (u->expiresAt)
      return strings::L10n::macConnectLookingTime(name, model_text::clock(std::max(0.0, *u->expiresAt - now())));
    return strings::L10n::macConnectLooking(name);
  }
  if (u->state == "connecting") return strings::L10n::macConnectConnecting(name);
  // Any other state, "connected" among them, has no line of its own. From here on the attempt has
  // failed, and the codes without a sentence below get the general error text.
  if (u->state != "failed") return std::nullopt;
  if (!u->error) return strings::L10n::macConnectFailed();
  const std::string& code = u->error->code;
  if (code == "unreachable") return strings::L10n::macConnectFailed() + " " + strings::L10n::limitsRouter();
  if (code == "not_found") return strings::L10n::historyRetryUnpaired();
  if (code == "pairing_service_off") {
    return hasPairingService() ? strings::L10n::errorServiceOff() : strings::L10n::macConnectUnavailable();
  }
  if (code == "no_pair_secret") return strings::L10n::deviceConnectPairAgain();
  if (code == "pairing_service_unavailable") return strings::L10n::errorServiceUnreachable();
  if (code == "peer_not_there") return strings::L10n::errorCodePeerNotThere();
  return strings::Texts::error(u->error, d.name(), "", false);
}

std::optional<std::string> AppModel::checkText(const protocol::TrustedDevice& d) const {
  const std::string name = strings::SafeText::isolated(d.name());
  // A running check comes before any stored result, so an old answer never shows beside a new
  // check.
  if (checking.get().contains(d.deviceId)) return strings::L10n::macCheckRunning(name);
  const std::map<std::string, protocol::DeviceCheck>& all = checks.get();
  auto c = all.find(d.deviceId);
  if (c == all.end()) return std::nullopt;
  const protocol::DeviceCheck& check = c->second;
  if (check.ok) {
    // Either field is enough to call it local; when neither says so, the sentence names the
    // internet connection.
    const bool local = check.path == "lan" || check.reachability == "local_direct";
    return strings::L10n::macCheckOk(
        name, local ? strings::L10n::statusLocalDirect() : strings::L10n::statusInternetDirect());
  }
  if (check.error && check.error->code == "identity_mismatch") return strings::L10n::errorIdentity(name);
  if (check.error && check.error->code == "not_trusted") return strings::L10n::attentionNotTrusted(name);
  return strings::L10n::macCheckFailed(name);
}

AppModel::Task AppModel::connect(protocol::TrustedDevice d) {
  if (!pairingServiceOn()) co_return;
  const std::string id = d.deviceId;
  // Shown before the service answers, and in place of what an earlier attempt left behind. If the
  // call succeeds this entry is left as it is.
  connects.mutate([&](std::map<std::string, protocol::ConnectUpdate>& all) {
    all.insert_or_assign(id, protocol::ConnectUpdate{id, "looking", std::nullopt, std::nullopt, std::nullopt});
  });
  client::ServiceResult<void> r = co_await service_->connectNow(id);
  if (r.ok()) co_return;
  const protocol::MarnError* e = client::marnError(r.error());
  // An error that isn't the service's own becomes "internal", so the failed entry always carries a
  // code for connectText to read.
  protocol::MarnError error = e != nullptr ? *e : protocol::MarnError{"internal", "", std::nullopt};
  connects.mutate([&](std::map<std::string, protocol::ConnectUpdate>& all) {
    all.insert_or_assign(id, protocol::ConnectUpdate{id, "failed", std::nullopt, error, std::nullopt});
  });
}

AppModel::Task AppModel::cancelConnect(protocol::TrustedDevice d) {
  (void)co_await service_->cancelConnect(d.deviceId);
  // Looked up after the wait, since the state may have moved on meanwhile. Only an entry still
  // running is removed; an attempt that already ended keeps its result.
  const std::map<std::string, protocol::ConnectUpdate>& all = connects.get();
  if (auto u = all.find(d.deviceId); u != all.end() && u->second.isRunning()) {
    connects.mutate([&](std::map<std::string, protocol::ConnectUpdate>& live) { live.erase(d.deviceId); });
  }
}

void AppModel::networkChanged(std::string reason) {
  if (!phase.get().isReady()) return;
  // A coroutine lambda without captures: its frame keeps the parameters, whereas captures would be
  // gone with the lambda when this function returns. The shared pointer keeps the service alive
  // until the call ends.
  auto tell = [](std::shared_ptr<client::MarnService> service, std::string why) -> Task {
    (void)co_await service->networkChanged(std::move(why));
  };
  detach(tell(service_, std::move(reason)));
}

AppModel::Task AppModel::rename(protocol::TrustedDevice d, std::string typed) {
  const std::string trimmed(strings::unicode::trim(typed, strings::unicode::isWhitespaceOrNewline));
  std::optional<std::string> name;
  // An empty name, or the one the peer gives itself, is sent as no name. With the peer called
  // Studio, " Studio " sends nothing and " Desk " sends "Desk".
  if (!trimmed.empty() && trimmed != d.peerName) name = trimmed;
  client::ServiceResult<void> r = co_await service_->renameDevice(d.deviceId, std::move(name));
  if (!r.ok()) fail(r.error(), "");
}

AppModel::Task AppModel::removeTrust(protocol::TrustedDevice d) {
  client::ServiceResult<void> r = co_await service_->revokeDevice(d.deviceId);
  if (!r.ok()) fail(r.error(), "");
}

AppModel::Task AppModel::removeAllTrust() {
  // A copy, because the device list may change during each wait and would break the loop. The
  // devices go one after another, and a failure is reported without stopping the rest.
  const std::vector<protocol::TrustedDevice> snapshot = devices.get();
  for (const protocol::TrustedDevice& d : snapshot) co_await removeTrust(d);
}

AppModel::Task AppModel::cancelWaiting(protocol::TrustedDevice d) {
  // Copied for the same reason as in removeAllTrust. The loop picks the sends that waitingCount
  // counts from the list.
  const std::vector<protocol::TransferInfo> snapshot = transfers.get();
  for (const protocol::TransferInfo& t : snapshot) {
    if (t.deviceId != d.deviceId || !t.isSend() || t.isFinal()) continue;
    client::ServiceResult<void> r = co_await service_->cancelTransfer(t.transferId);
    if (!r.ok()) fail(r.error(), "");
  }
}

AppModel::Task AppModel::check(protocol::TrustedDevice d) {
  const std::string id = d.deviceId;
  if (checking.get().contains(id)) co_return;
  {
    // Readers see the check begin and the old result go as one change. The block closes the batch
    // before the wait below.
    const NotifyBatch batch;
    checking.mutate([&](std::set<std::string>& ids) { ids.insert(id); });
    checks.mutate([&](std::map<std::string, protocol::DeviceCheck>& all) { all.erase(id); });
  }
  client::ServiceResult<void> r = co_await service_->checkDevice(id);
  // Success only means the check was started, so the id stays in the running set; a failure to
  // start takes it out, or check would refuse this device from then on.
  if (!r.ok()) checking.mutate([&](std::set<std::string>& ids) { ids.erase(id); });
}

// True only when the service took the addresses. Text that can't be read as addresses sets a
// problem and sends nothing, so the caller can leave the typed text in place on false.
boost::asio::awaitable<bool> AppModel::addAddress(std::string typed, protocol::TrustedDevice d) {
  std::optional<std::vector<std::string>> list = strings::Texts::addresses(typed);
  if (!list) {
    problem.set(strings::L10n::macAddressInvalid());
    co_return false;
  }
  client::ServiceResult<void> r = co_await service_->addAddresses(d.deviceId, std::move(*list));
  if (r.ok()) co_return true;
  fail(r.error(), d.name());
  co_return false;
}

AppModel::Task AppModel::removeAddress(std::string address, protocol::TrustedDevice d) {
  client::ServiceResult<void> r = co_await service_->removeAddress(d.deviceId, std::move(address));
  if (!r.ok()) fail(r.error(), d.name());
}

}  // namespace marn::kit::model

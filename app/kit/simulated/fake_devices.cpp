// The simulated service's paired devices, nearby devices and connections; their addresses,
// connection details, checks and re-pairing.
#include <algorithm>
#include <cmath>

#include "app/kit/simulated/fake_marn_service.h"
#include "app/kit/simulated/fake_rules.h"
#include "app/kit/strings/texts.h"
#include "app/kit/strings/unicode.h"

namespace marn::kit::simulated {

namespace {

// Plays the device side of the service from lists held in memory. A client call passes gate, if it
// has one, then works under mu_, writes its name to the log, changes the lists and emits the event
// a listener would see. The simulate hooks stand for what other computers do and change the same
// lists. connectAttempt and addDeviceAddresses take no lock of their own. Transfers share this
// state: removing a device or bringing it back in reach also moves the transfers that belong to
// it.
protocol::MarnError noDevice() { return fake::error("not_found", "no such device"); }

}  // namespace

client::MarnService::Call<std::vector<protocol::TrustedDevice>> FakeMarnService::devices() {
  // gate gives either a refusal, which ends the call, or nothing. It is awaited before the lock is
  // taken, so mu_ is not held while the coroutine is suspended. The other gated calls keep this
  // order.
  if (auto refusal = co_await gate("list_devices"))
    co_return fake::refused<std::vector<protocol::TrustedDevice>>(std::move(*refusal));
  Lock lock(mu_);
  co_return deviceList_;
}

client::MarnService::Call<std::vector<protocol::NearbyDevice>> FakeMarnService::nearby() {
  if (auto refusal = co_await gate("list_nearby"))
    co_return fake::refused<std::vector<protocol::NearbyDevice>>(std::move(*refusal));
  Lock lock(mu_);
  // While the status does not look for nearby devices the answer is an empty list, not an error,
  // and nearbyList_ keeps its entries.
  if (statusValue_.looksForNearby()) co_return nearbyList_;
  co_return std::vector<protocol::NearbyDevice>{};
}

client::MarnService::Done FakeMarnService::renameDevice(std::string deviceId, std::optional<std::string> name) {
  if (auto refusal = co_await gate("rename_device")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  // Logged before the device is looked up, so a call for an unknown device shows in the log too.
  // An absent name is logged as "nil".
  log("rename_device:" + name.value_or("nil"));
  protocol::TrustedDevice* d = findDevice(deviceId);
  if (d == nullptr) co_return fake::refused<void>(noDevice());
  d->localName = std::move(name);
  emit({client::MarnEvent::DevicesChanged{deviceList_}});
  co_return fake::done();
}

client::MarnService::Done FakeMarnService::revokeDevice(std::string deviceId) {
  if (auto refusal = co_await gate("revoke_device")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  log("revoke_device");
  // Only the null test is used and the pointer is not kept, because the erase below shifts or
  // destroys the elements it could point to.
  if (findDevice(deviceId) == nullptr) co_return fake::refused<void>(noDevice());
  std::erase_if(deviceList_, [&](const protocol::TrustedDevice& d) { return d.deviceId == deviceId; });
  // The ids are gathered first and update runs afterwards, so the loop over transferList_ is
  // finished before anything changes the transfers. A transfer that has already ended keeps its
  // state and its error.
  std::vector<std::string> open;
  for (const protocol::TransferInfo& t : transferList_) {
    if (t.deviceId == deviceId && !fake::ended(t.state)) open.push_back(t.transferId);
  }
  for (const std::string& id : open) {
    update(id, [](protocol::TransferInfo& t) {
      t.state = "cancelled";
      t.error = fake::error("not_trusted", "trust removed");
    });
  }
  emit({client::MarnEvent::DevicesChanged{deviceList_}});
  co_return fake::done();
}

client::MarnService::Done FakeMarnService::setRequireApproval(std::string deviceId, bool required) {
  if (auto refusal = co_await gate("set_device_require_approval")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  log(std::string("set_device_require_approval:") + fake::boolText(required));
  protocol::TrustedDevice* d = findDevice(deviceId);
  if (d == nullptr) co_return fake::refused<void>(noDevice());
  d->requireApproval = required;
  // Approval and policy are two views of one choice and must change together: true gives "ask",
  // false gives "auto". setReceivePolicy keeps the same pair from the other side.
  d->receivePolicy = required ? "ask" : "auto";
  emit({client::MarnEvent::DevicesChanged{deviceList_}});
  co_return fake::done();
}

client::MarnService::Done FakeMarnService::setReceivePolicy(std::string deviceId, std::string policy) {
  if (auto refusal = co_await gate("set_device_receive_policy")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  log("set_device_receive_policy:" + policy);
  // Checked before the lookup, so a bad policy for an unknown device is answered with
  // "invalid_request", not "not_found".
  if (policy != "default" && policy != "ask" && policy != "auto")
    co_return fake::refused<void>(fake::error("invalid_request", "policy"));
  protocol::TrustedDevice* d = findDevice(deviceId);
  if (d == nullptr) co_return fake::refused<void>(noDevice());
  // Must come before the move on the next line, which leaves policy without a dependable value.
  // "default" and "ask" both give true here, and only "auto" gives false.
  d->requireApproval = policy != "auto";
  d->receivePolicy = std::move(policy);
  emit({client::MarnEvent::DevicesChanged{deviceList_}});
  co_return fake::done();
}

client::MarnService::Done FakeMarnService::setReceiveDir(std::string deviceId, std::optional<std::string> directory) {
  if (auto refusal = co_await gate("set_device_receive_dir")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  log("set_device_receive_dir");
  protocol::TrustedDevice* d = findDevice(deviceId);
  if (d == nullptr) co_return fake::refused<void>(noDevice());
  d->receiveDir = std::move(directory);
  emit({client::MarnEvent::DevicesChanged{deviceList_}});
  co_return fake::done();
}

// Replaces the whole address list and leaves userAddresses as it is, whereas addDeviceAddresses
// adds to both. There is no gate here, so the only refusal is for an unknown device.
client::MarnService::Done FakeMarnService::setAddresses(std::string deviceId, Strings addresses) {
  Lock lock(mu_);
  log("set_device_addresses");
  protocol::TrustedDevice* d = findDevice(deviceId);
  if (d == nullptr) co_return fake::refused<void>(noDevice());
  d->addresses = std::move(addresses);
  emit({client::MarnEvent::DevicesChanged{deviceList_}});
  co_return fake::done();
}

// Connecting over the internet path.

client::MarnService::Done FakeMarnService::connectNow(std::string deviceId) {
  if (auto refusal = co_await gate("connect_now")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  log("connect_now");
  // The refusals have a fixed order: service off, then unknown device, then no pair secret. With
  // the service off, even an unknown id gets "pairing_service_off".
  if (!pairingServiceOn())
    co_return fake::refused<void>(fake::error("pairing_service_off", "the pairing service is off"));
  const protocol::TrustedDevice* d = findDevice(deviceId);
  if (d == nullptr) co_return fake::refused<void>(noDevice());
  if (d->hasPairSecret == false)
    co_return fake::refused<void>(fake::error("no_pair_secret", "paired before connect existed"));
  // The id is captured by value because the coroutine and its parameters may be gone when the
  // timer fires. Without autoplay_ the attempt stays at "looking" until simulateConnect is called.
  if (autoplay_) after(1.5, [deviceId](FakeMarnService& s) { s.simulateConnect(deviceId); });
  emit({client::MarnEvent::ConnectUpdated{{.deviceId = deviceId, .state = "looking"}}});
  co_return fake::done();
}

client::MarnService::Done FakeMarnService::cancelConnect(std::string deviceId) {
  if (auto refusal = co_await gate("cancel_connect")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  log("cancel_connect");
  // The device is not looked up, so any id gets this event. The call itself succeeds, and the
  // cancelling is told as a "failed" update whose error code is "cancelled".
  emit({client::MarnEvent::ConnectUpdated{
      {.deviceId = std::move(deviceId), .state = "failed", .error = fake::error("cancelled", "cancelled here")}}});
  co_return fake::done();
}

client::MarnService::Call<std::vector<protocol::DeviceConnection>> FakeMarnService::connections() {
  if (auto refusal = co_await gate("list_connections"))
    co_return fake::refused<std::vector<protocol::DeviceConnection>>(std::move(*refusal));
  Lock lock(mu_);
  co_return connectionList_;
}

void FakeMarnService::simulateConnect(const std::string& deviceId) {
  Lock lock(mu_);
  connectAttempt(deviceId);
}

// The caller must hold mu_, as simulateConnect does. With connectError_ set, the attempt ends in
// one "failed" event and neither list changes. Otherwise the events run "connecting", "connected",
// then the device list, and the connection is stored before "connected" is emitted, so it is
// already listed by then.
void FakeMarnService::connectAttempt(const std::string& deviceId) {
  if (connectError_) {
    emit({client::MarnEvent::ConnectUpdated{{.deviceId = deviceId, .state = "failed", .error = connectError_}}});
    return;
  }
  emit({client::MarnEvent::ConnectUpdated{{.deviceId = deviceId, .state = "connecting"}}});
  connectionList_.push_back({deviceId, "hole_punched"});
  emit({client::MarnEvent::ConnectUpdated{{.deviceId = deviceId, .state = "connected", .path = "hole_punched"}}});
  protocol::TrustedDevice* d = findDevice(deviceId);
  // The lookup comes last, so an id that is not in the list still gets the connection events and
  // only the device fields and their event are skipped.
  if (d == nullptr) return;
  d->lastStatus = "connected";
  d->path = "ipv4_direct";
  emit({client::MarnEvent::DevicesChanged{deviceList_}});
}

void FakeMarnService::simulateReachable(const std::string& deviceId, bool reachable) {
  Lock lock(mu_);
  if (protocol::TrustedDevice* d = findDevice(deviceId)) {
    d->lastStatus = reachable ? "connected" : "unreachable";
    // The optional is spelled out because a plain string literal and nullopt have no common type.
    // A device out of reach has no path.
    d->path = reachable ? std::optional<std::string>("lan") : std::nullopt;
    emit({client::MarnEvent::DevicesChanged{deviceList_}});
  }
  // Losing reach leaves transfers alone. Coming back in reach goes on to wake the waiting ones,
  // whether or not the device was found above.
  if (!reachable) return;
  std::vector<std::string> waiting;
  for (const protocol::TransferInfo& t : transferList_) {
    if (t.deviceId == deviceId && t.state == "waiting_for_device") waiting.push_back(t.transferId);
  }
  for (const std::string& id : waiting) {
    update(id, [](protocol::TransferInfo& t) {
      // The error and the next attempt time belong to the wait that is now over, so they are
      // cleared together with the change of state.
      t.state = "connecting";
      t.error.reset();
      t.nextAttemptAt.reset();
    });
  }
}

void FakeMarnService::simulateRefused(const std::string& deviceId) {
  Lock lock(mu_);
  protocol::TrustedDevice* d = findDevice(deviceId);
  if (d == nullptr) return;
  // This status makes a later checkDevice fail. Its error code is then "unreachable", since only
  // "identity_mismatch" has a code of its own there.
  d->lastStatus = "not_trusted";
  d->reachability = "not_reachable";
  d->path.reset();
  emit({client::MarnEvent::DevicesChanged{deviceList_}});
}

void FakeMarnService::simulateNearby(std::vector<protocol::NearbyDevice> devices) {
  Lock lock(mu_);
  // The list is kept whole even when it is not announced: while lanVisible is false, the event
  // carries an empty list.
  nearbyList_ = std::move(devices);
  emit({client::MarnEvent::NearbyChanged{statusValue_.lanVisible ? nearbyList_
                                                                 : std::vector<protocol::NearbyDevice>{}}});
}

void FakeMarnService::simulateIdentityChanged(const std::string& deviceId, std::optional<std::string> seen) {
  Lock lock(mu_);
  protocol::TrustedDevice* d = findDevice(deviceId);
  if (d == nullptr) return;
  // checkDevice reads this exact word to choose its error code, so the two places must agree.
  d->lastStatus = "identity_mismatch";
  d->reachability = "not_reachable";
  // Cleared first so that a call without a seen identity does not leave an earlier one on the
  // device.
  d->mismatch.reset();
  if (seen) {
    d->mismatch = protocol::SeenIdentity{.deviceId = fake::demoId(15),
                                         .fingerprint = std::move(*seen),
                                         .address = "192.168.1.44:47470",
                                         .seenAt = now(),
                                         .knownDevice = false};
  }
  emit({client::MarnEvent::DevicesChanged{deviceList_}});
}

// Addresses, connection details, checks and re-pairing.

Expected<void, protocol::MarnError> FakeMarnService::addDeviceAddresses(const std::string& deviceId,
                                                                        const Strings& addresses) {
  // Takes no lock itself; addAddresses holds mu_ around the call. Every address is checked before
  // anything changes, so one bad entry refuses the whole list and leaves the device as it was.
  for (const std::string& a : addresses) {
    if (!strings::Texts::addresses(a)) return fake::error("invalid_request", "not an address with a port");
  }
  protocol::TrustedDevice* d = findDevice(deviceId);
  if (d == nullptr) return noDevice();
  auto given = [&](const std::string& a) {
    return std::find(addresses.begin(), addresses.end(), a) != addresses.end();
  };
  // Addresses already present are taken out and then added at the end, which avoids a second copy
  // and puts them last. With a, b stored and a, c given, the result is b, a, c. checkDevice looks
  // at the front entry, so the order matters.
  std::erase_if(d->addresses, given);
  d->addresses.insert(d->addresses.end(), addresses.begin(), addresses.end());
  // An absent user list starts as an empty one and gets the same treatment, so afterwards the
  // field holds a list even if nothing was given.
  Strings user = d->userAddresses.value_or(Strings{});
  std::erase_if(user, given);
  user.insert(user.end(), addresses.begin(), addresses.end());
  d->userAddresses = std::move(user);
  emit({client::MarnEvent::DevicesChanged{deviceList_}});
  return {};
}

client::MarnService::Done FakeMarnService::addAddresses(std::string deviceId, Strings addresses) {
  if (auto refusal = co_await gate("add_device_addresses")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  log("add_device_addresses");
  Expected<void, protocol::MarnError> added = addDeviceAddresses(deviceId, addresses);
  if (!added.ok()) co_return fake::refused<void>(std::move(added.error()));
  co_return fake::done();
}

client::MarnService::Done FakeMarnService::removeAddress(std::string deviceId, std::string address) {
  if (auto refusal = co_await gate("remove_device_address")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  log("remove_device_address");
  protocol::TrustedDevice* d = findDevice(deviceId);
  // The null test must stand first, since the search reads through d. An unknown device and an
  // unknown address get the same answer.
  if (d == nullptr || std::find(d->addresses.begin(), d->addresses.end(), address) == d->addresses.end())
    co_return fake::refused<void>(fake::error("not_found", "no such address"));
  std::erase(d->addresses, address);
  // The user list is optional, and the address is removed from both lists so that they do not
  // disagree about it.
  if (d->userAddresses) std::erase(*d->userAddresses, address);
  emit({client::MarnEvent::DevicesChanged{deviceList_}});
  co_return fake::done();
}

// The argument is unnamed because it has no effect: the answer is one fixed text. It starts with
// the "marnc1." that applyConnectionDetails looks for, so it can be fed straight back.
client::MarnService::Call<std::string> FakeMarnService::createConnectionDetails(std::optional<Strings>) {
  return answered<std::string>("create_connection_details", [=, this]() -> client::ServiceResult<std::string> {
    log("create_connection_details");
    return std::string(
        "marnc1.eyJrIjoieG5zeXk2eTJneHMzemZxd3JzZnp5b24yaHpjdXhsYXltcTR0emsybWFiN2R3ZTNobnJwYyIsIm4iOiJNYWMgU3R1ZGlv"
        "IiwiYSI6WyIyMDMuMC4xMTMuMjA6NDc0NzAiXX0.4ec8d1ec");
  });
}

client::MarnService::Call<std::string> FakeMarnService::applyConnectionDetails(std::string details) {
  return answered<std::string>("apply_connection_details", [=, this]() -> client::ServiceResult<std::string> {
    log("apply_connection_details");
    // White space is taken out first, so details broken over several lines still pass. Only the
    // prefix is examined; the rest does not affect the result.
    if (!strings::unicode::withoutWhiteSpace(details).starts_with("marnc1."))
      return fake::refused<std::string>(fake::error("invalid_request", "not connection details"));
    // The details do not choose a device: the first one in the list gets the address. With no
    // device there is nothing to add to, and front() on an empty list would be undefined.
    if (deviceList_.empty()) return fake::refused<std::string>(fake::error("not_trusted", "pair first"));
    const std::string first = deviceList_.front().deviceId;
    // The helper does not log, so its step is logged here under the name addAddresses uses. The
    // log shows "apply_connection_details" and then "add_device_addresses".
    log("add_device_addresses");
    Expected<void, protocol::MarnError> added = addDeviceAddresses(first, {"203.0.113.44:47470"});
    if (!added.ok()) return fake::refused<std::string>(std::move(added.error()));
    return first;
  });
}

client::MarnService::Done FakeMarnService::checkDevice(std::string deviceId) {
  if (auto refusal = co_await gate("check_device")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  log("check_device");
  protocol::TrustedDevice* d = findDevice(deviceId);
  if (d == nullptr) co_return fake::refused<void>(noDevice());
  // A device without a status yet counts as reachable. Any status other than "connected" fails the
  // check, so the outcome is set beforehand through hooks such as simulateReachable or
  // simulateRefused.
  const bool ok = !d->lastStatus || d->lastStatus == "connected";
  // Only the first address decides, and a device with none counts as local. A first address that
  // is not local gives "internet_direct" and the path "ipv4_direct".
  const bool local = d->addresses.empty() || strings::Texts::isLocal(d->addresses.front());
  protocol::DeviceCheck check{.deviceId = deviceId, .ok = ok};
  if (ok) {
    d->reachability = local ? "local_direct" : "internet_direct";
    d->lastStatus = "connected";
    // Drops the fraction of a second: 1000.7 becomes 1000.
    d->lastConnectedAt = std::floor(now());
    d->path = local ? "lan" : "ipv4_direct";
    check.path = d->path;
    if (!d->addresses.empty()) check.address = d->addresses.front();
  } else {
    d->reachability = "not_reachable";
    // lastStatus is read here but not changed on failure, so repeating the check gives the same
    // result. The check then has no path and no address.
    check.error =
        fake::error(d->lastStatus == "identity_mismatch" ? "identity_mismatch" : "unreachable", "no address answered");
  }
  check.reachability = d->reachability;
  // The changed device goes out before the check's result, so a listener that receives the result
  // has already been sent the matching list.
  emit({client::MarnEvent::DevicesChanged{deviceList_}});
  emit({client::MarnEvent::DeviceChecked{std::move(check)}});
  co_return fake::done();
}

client::MarnService::Call<protocol::RepairStarted> FakeMarnService::repairDevice(std::string deviceId,
                                                                                 protocol::RepairWay way) {
  return answered<protocol::RepairStarted>(
      "repair_device", [=, this]() -> client::ServiceResult<protocol::RepairStarted> {
        log("repair_device");
        if (findDevice(deviceId) == nullptr) return fake::refused<protocol::RepairStarted>(noDevice());
        // Set before any way of pairing starts, so the target is already known while the pairing
        // calls below run.
        repairTarget_ = deviceId;

        // Five of the ways yield a pairing id or an error, and this turns either into the answer.
        // Open and CreateInvitation build their own, since they give a time and not an id.
        auto started =
            [](Expected<std::string, protocol::MarnError> id) -> client::ServiceResult<protocol::RepairStarted> {
          if (!id.ok()) return fake::refused<protocol::RepairStarted>(std::move(id.error()));
          return protocol::RepairStarted{.pairingId = std::move(id.value())};
        };
        // A local struct cannot use the function's variables, so the service and the helper are
        // handed in as references. The object lives only for the visit below, while both still
        // exist.
        struct Visit {
          FakeMarnService& s;
          decltype(started)& begin;
          client::ServiceResult<protocol::RepairStarted> operator()(const protocol::RepairWay::Invitation& w) {
            s.log("pair_with_invitation");
            return begin(s.pairInvitation(w.code));
          }
          client::ServiceResult<protocol::RepairStarted> operator()(const protocol::RepairWay::Addresses& w) {
            s.log("pair_with_address");
            return begin(s.pairAddress(w.addresses));
          }
          client::ServiceResult<protocol::RepairStarted> operator()(const protocol::RepairWay::Nearby& w) {
            s.log("pair_with_nearby");
            return begin(s.pairNearby(w.shortID));
          }
          client::ServiceResult<protocol::RepairStarted> operator()(const protocol::RepairWay::Code& w) {
            s.log("pair_with_code");
            return begin(s.pairCode(w.code));
          }
          client::ServiceResult<protocol::RepairStarted> operator()(const protocol::RepairWay::Open& w) {
            // Opens nothing and logs nothing further: it only reports the seconds asked for, or 60
            // when none were given.
            return protocol::RepairStarted{.seconds = w.seconds.value_or(60)};
          }
          client::ServiceResult<protocol::RepairStarted> operator()(const protocol::RepairWay::CreateInvitation& w) {
            s.log("create_invitation");
            // The answer carries the seconds openWindow returned, not those asked for.
            const std::int64_t seconds = s.openWindow(w.seconds);
            return protocol::RepairStarted{.invitation = fake::demoInvitation(), .seconds = seconds};
          }
          client::ServiceResult<protocol::RepairStarted> operator()(const protocol::RepairWay::CreateCode&) {
            s.log("create_pairing_code");
            return begin(s.offerCode());
          }
        };
        return std::visit(Visit{*this, started}, way.way);
      });
}

}  // namespace marn::kit::simulated

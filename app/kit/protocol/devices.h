/*
 * Plain value records about other devices: each compares member by member and lists its members in
 * fields() as pairs of a name and a member pointer, so general code can walk a record without
 * naming them. The records share no state; they relate through device ids held as text, and
 * TrustedDevice also embeds a SeenIdentity. An empty optional means that no value was given, which
 * equality keeps apart from false, zero and empty text. The helpers work out their answers from
 * the members at each call, so nothing needs refreshing after a member is set.
 */
#pragma once
// Paired devices, devices nearby, live links and the course of a connect attempt.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/kit/protocol/marn_error.h"
#include "app/kit/protocol/record_fields.h"

namespace marn::kit::protocol {

// A different identity that answered at an address of a paired device.
struct SeenIdentity {
  std::optional<std::string> deviceId{};
  std::string fingerprint{};
  std::optional<std::string> address{};
  std::optional<double> seenAt{};
  std::optional<bool> knownDevice{};

  // Covers every member, so an absent knownDevice differs from a false one; a NaN in seenAt would
  // make a record unequal even to its own copy.
  bool operator==(const SeenIdentity&) const = default;
  // A new member must be added to this list by hand: without it the code still compiles and
  // equality sees the member, but code working from the list does not.
  static constexpr auto fields() {
    return std::tuple{field("deviceId", &SeenIdentity::deviceId), field("fingerprint", &SeenIdentity::fingerprint),
                      field("address", &SeenIdentity::address), field("seenAt", &SeenIdentity::seenAt),
                      field("knownDevice", &SeenIdentity::knownDevice)};
  }
};

struct TrustedDevice {
  std::string deviceId{};
  std::string peerName{};
  // An empty text here counts as no name in name(), yet equality still tells it from an absent
  // one.
  std::optional<std::string> localName{};
  std::string os{};
  std::string fingerprint{};
  std::optional<double> pairedAt{};
  std::optional<double> lastConnectedAt{};
  std::optional<std::string> lastStatus{};
  bool requireApproval = false;
  std::vector<std::string> addresses{};
  std::optional<std::int64_t> pendingTransfers{};
  std::optional<std::string> path{};
  std::optional<bool> hasPairSecret{};
  // Held by value, so SeenIdentity has to be complete above. identityChanged() reads lastStatus
  // and not this member.
  std::optional<SeenIdentity> mismatch{};
  std::optional<std::vector<std::string>> userAddresses{};
  std::optional<std::string> reachability{};
  std::optional<bool> connectedNow{};
  std::optional<std::string> receivePolicy{};
  std::optional<std::string> receiveDir{};

  // The reference points into this record: it must not outlive the record, nor a change of
  // deviceId.
  const std::string& id() const { return deviceId; }
  // The user's name for the device when there is one (untrimmed), else the device's own.
  const std::string& name() const { return localName && !localName->empty() ? *localName : peerName; }
  // The match is exact, and an absent status equals no text, so a device without a status answers
  // false.
  bool identityChanged() const { return lastStatus == "identity_mismatch"; }
  // Stands for the peer of a guest session where a device is expected.
  static TrustedDevice guest(std::string session, std::string name) {
    // Members not set below keep their defaults. With session "s1" and name "Laptop", id() gives
    // "s1" and name() gives "Laptop", because localName stays absent.
    TrustedDevice d{};
    d.deviceId = std::move(session);
    d.peerName = std::move(name);
    // The member's default is false, so a guest would otherwise pass as a device that needs no
    // approval.
    d.requireApproval = true;
    return d;
  }

  bool operator==(const TrustedDevice&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("deviceId", &TrustedDevice::deviceId),
                      field("peerName", &TrustedDevice::peerName),
                      field("localName", &TrustedDevice::localName),
                      field("os", &TrustedDevice::os),
                      field("fingerprint", &TrustedDevice::fingerprint),
                      field("pairedAt", &TrustedDevice::pairedAt),
                      field("lastConnectedAt", &TrustedDevice::lastConnectedAt),
                      field("lastStatus", &TrustedDevice::lastStatus),
                      field("requireApproval", &TrustedDevice::requireApproval),
                      field("addresses", &TrustedDevice::addresses),
                      field("pendingTransfers", &TrustedDevice::pendingTransfers),
                      field("path", &TrustedDevice::path),
                      field("hasPairSecret", &TrustedDevice::hasPairSecret),
                      field("mismatch", &TrustedDevice::mismatch),
                      field("userAddresses", &TrustedDevice::userAddresses),
                      field("reachability", &TrustedDevice::reachability),
                      field("connectedNow", &TrustedDevice::connectedNow),
                      field("receivePolicy", &TrustedDevice::receivePolicy),
                      field("receiveDir", &TrustedDevice::receiveDir)};
  }
};

struct NearbyDevice {
  std::string shortId{};
  std::string name{};
  std::vector<std::string> addresses{};
  std::optional<std::string> trustedDeviceId{};

  const std::string& id() const { return shortId; }

  bool operator==(const NearbyDevice&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("shortId", &NearbyDevice::shortId), field("name", &NearbyDevice::name),
                      field("addresses", &NearbyDevice::addresses),
                      field("trustedDeviceId", &NearbyDevice::trustedDeviceId)};
  }
};

struct DeviceConnection {
  std::string deviceId{};
  std::optional<std::string> path{};

  bool operator==(const DeviceConnection&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("deviceId", &DeviceConnection::deviceId), field("path", &DeviceConnection::path)};
  }
};

struct ConnectUpdate {
  std::string deviceId{};
  std::string state{};
  std::optional<std::string> path{};
  std::optional<MarnError> error{};
  std::optional<double> expiresAt{};

  // Just these two states count as running; the empty default and any state not listed here answer
  // false.
  bool isRunning() const { return state == "looking" || state == "connecting"; }

  bool operator==(const ConnectUpdate&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("deviceId", &ConnectUpdate::deviceId), field("state", &ConnectUpdate::state),
                      field("path", &ConnectUpdate::path), field("error", &ConnectUpdate::error),
                      field("expiresAt", &ConnectUpdate::expiresAt)};
  }
};

}  // namespace marn::kit::protocol

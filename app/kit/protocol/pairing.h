/*
 * These records are filled by the record reader, which matches JSON members to the names in each
 * fields() table and stops at the first fault. All but InvitationResult carry a pairingId, by
 * which records of the same attempt can be brought together. The reader checks types and required
 * members only: texts such as state and role may hold any word, and no record checks that its
 * members agree with each other.
 */
#pragma once
// The course of a pairing attempt as the daemon reports it, and the codes it makes.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "app/kit/protocol/devices.h"
#include "app/kit/protocol/guests.h"
#include "app/kit/protocol/marn_error.h"
#include "app/kit/protocol/record_fields.h"

namespace marn::kit::protocol {

// Only pairingId and state are required. The state stays text, so a word the application does not
// know still decodes and has to be handled where it is used.
struct PairingUpdate {
  std::string pairingId{};
  std::string state{};
  std::optional<std::string> role{};
  std::optional<std::string> entry{};

  bool operator==(const PairingUpdate&) const = default;
  // Adding a member takes a line here as well as the declaration; without it the JSON member is
  // ignored and the default stays.
  static constexpr auto fields() {
    return std::tuple{field("pairingId", &PairingUpdate::pairingId), field("state", &PairingUpdate::state),
                      field("role", &PairingUpdate::role), field("entry", &PairingUpdate::entry)};
  }
};

// Says more than PairingPeer must: deviceId, fingerprint and peerOs are required here and optional
// there.
struct PairingRequest {
  std::string pairingId{};
  std::string deviceId{};
  std::string fingerprint{};
  std::string peerName{};
  std::string peerOs{};
  std::optional<std::string> entry{};
  // Required, so the 0 is only the start value of a record not yet read. 30 and 30.0 are accepted,
  // 30.5 is a fault, and a negative number passes unchecked.
  std::int64_t approvalWindowSecs = 0;
  std::optional<std::string> remoteAddress{};
  std::optional<std::string> path{};
  std::optional<bool> guest{};

  bool operator==(const PairingRequest&) const = default;
  // The key rule raises just the first letter of a piece, so "peer_os" arrives as "peerOs"; an
  // entry spelled "peerOS" would not be found.
  static constexpr auto fields() {
    return std::tuple{field("pairingId", &PairingRequest::pairingId),
                      field("deviceId", &PairingRequest::deviceId),
                      field("fingerprint", &PairingRequest::fingerprint),
                      field("peerName", &PairingRequest::peerName),
                      field("peerOs", &PairingRequest::peerOs),
                      field("entry", &PairingRequest::entry),
                      field("approvalWindowSecs", &PairingRequest::approvalWindowSecs),
                      field("remoteAddress", &PairingRequest::remoteAddress),
                      field("path", &PairingRequest::path),
                      field("guest", &PairingRequest::guest)};
  }
};

// Only pairingId and peerName are required, so code that needs the fingerprint or the device must
// first test that it is there.
struct PairingPeer {
  std::string pairingId{};
  std::optional<std::string> role{};
  std::optional<std::string> entry{};
  std::optional<std::string> deviceId{};
  std::optional<std::string> fingerprint{};
  std::string peerName{};
  std::optional<std::string> peerOs{};
  std::optional<std::string> remoteAddress{};
  std::optional<std::string> path{};

  bool operator==(const PairingPeer&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("pairingId", &PairingPeer::pairingId),
                      field("role", &PairingPeer::role),
                      field("entry", &PairingPeer::entry),
                      field("deviceId", &PairingPeer::deviceId),
                      field("fingerprint", &PairingPeer::fingerprint),
                      field("peerName", &PairingPeer::peerName),
                      field("peerOs", &PairingPeer::peerOs),
                      field("remoteAddress", &PairingPeer::remoteAddress),
                      field("path", &PairingPeer::path)};
  }
};

// The code and its display form are two separate required texts, and neither is derived from the
// other here. As text a code keeps its leading zeros; a JSON number in its place is a fault and is
// not converted.
struct PairingVerify {
  std::string pairingId{};
  std::string deviceId{};
  std::string fingerprint{};
  std::string peerName{};
  std::string peerOs{};
  std::string code{};
  std::string codeDisplay{};
  // Optional, unlike approvalWindowSecs of PairingRequest, so an absent window has to be told
  // apart from one of 0 seconds.
  std::optional<std::int64_t> confirmWindowSecs{};
  std::optional<bool> guest{};

  bool operator==(const PairingVerify&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("pairingId", &PairingVerify::pairingId),
                      field("deviceId", &PairingVerify::deviceId),
                      field("fingerprint", &PairingVerify::fingerprint),
                      field("peerName", &PairingVerify::peerName),
                      field("peerOs", &PairingVerify::peerOs),
                      field("code", &PairingVerify::code),
                      field("codeDisplay", &PairingVerify::codeDisplay),
                      field("confirmWindowSecs", &PairingVerify::confirmWindowSecs),
                      field("guest", &PairingVerify::guest)};
  }
};

// Reading does not tie ok to the other members: a record with ok true and an error, or with ok
// false and none, decodes as well.
struct PairingFinished {
  std::string pairingId{};
  bool ok = false;
  std::optional<TrustedDevice> device{};
  // A null error reads as absent, but an empty object is a present error and fails the whole
  // record at "error.code".
  std::optional<MarnError> error{};
  std::optional<std::string> replacedDeviceId{};
  std::optional<GuestInfo> guestSession{};

  bool operator==(const PairingFinished&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("pairingId", &PairingFinished::pairingId),
                      field("ok", &PairingFinished::ok),
                      field("device", &PairingFinished::device),
                      field("error", &PairingFinished::error),
                      field("replacedDeviceId", &PairingFinished::replacedDeviceId),
                      field("guestSession", &PairingFinished::guestSession)};
  }
};

// A pairing code this computer made for the other person to type.
struct PairingCode {
  std::string pairingId{};
  std::string code{};
  // May be absent while the code itself may not, so the code is the part that can be relied on.
  std::optional<std::string> link{};
  std::int64_t seconds = 0;

  bool operator==(const PairingCode&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("pairingId", &PairingCode::pairingId), field("code", &PairingCode::code),
                      field("link", &PairingCode::link), field("seconds", &PairingCode::seconds)};
  }
};

// Both members are required, and there is no pairingId to match this result with other records.
struct InvitationResult {
  std::string invitation{};
  std::int64_t seconds = 0;

  bool operator==(const InvitationResult&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("invitation", &InvitationResult::invitation), field("seconds", &InvitationResult::seconds)};
  }
};

}  // namespace marn::kit::protocol

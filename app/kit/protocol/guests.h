/*
 * Plain value records for guest sessions, with equality over all members and a fields() list that
 * names each member for general code. GuestInfo and GuestEnded are tied only by the text in
 * sessionId, and nothing here checks that the session named by one exists in the other. None of
 * the records holds shared state.
 */
#pragma once
// Guest sessions as the application sees them: a session, its end, and an invitation.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/kit/protocol/marn_error.h"
#include "app/kit/protocol/record_fields.h"

namespace marn::kit::protocol {

struct GuestInfo {
  std::string sessionId{};
  // This and state are free texts that default to empty; no set of allowed values is enforced
  // here.
  std::string role{};
  std::optional<std::string> deviceId{};
  std::optional<std::string> fingerprint{};
  std::string name{};
  std::optional<std::string> os{};
  std::string state{};
  std::optional<std::string> path{};
  std::optional<double> expiresAt{};
  std::optional<double> resumeUntil{};
  // An absent list differs from an empty one, in equality as well.
  std::optional<std::vector<std::string>> transfers{};

  bool operator==(const GuestInfo&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("sessionId", &GuestInfo::sessionId), field("role", &GuestInfo::role),
                      field("deviceId", &GuestInfo::deviceId),   field("fingerprint", &GuestInfo::fingerprint),
                      field("name", &GuestInfo::name),           field("os", &GuestInfo::os),
                      field("state", &GuestInfo::state),         field("path", &GuestInfo::path),
                      field("expiresAt", &GuestInfo::expiresAt), field("resumeUntil", &GuestInfo::resumeUntil),
                      field("transfers", &GuestInfo::transfers)};
  }
};

struct GuestEnded {
  std::string sessionId{};
  std::string reason{};
  std::optional<MarnError> error{};

  bool operator==(const GuestEnded&) const = default;
  // Each name must stay paired with its own member: sessionId and reason have the same type, so a
  // swap would compile.
  static constexpr auto fields() {
    return std::tuple{field("sessionId", &GuestEnded::sessionId), field("reason", &GuestEnded::reason),
                      field("error", &GuestEnded::error)};
  }
};

// Which members are filled depends on the way of inviting; the others come as null.
struct GuestInvitation {
  // All three members default to absent, so test each one before reading it.
  std::optional<std::string> pairingId{};
  std::optional<std::string> invitation{};
  std::optional<std::int64_t> seconds{};

  bool operator==(const GuestInvitation&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("pairingId", &GuestInvitation::pairingId),
                      field("invitation", &GuestInvitation::invitation), field("seconds", &GuestInvitation::seconds)};
  }
};

}  // namespace marn::kit::protocol

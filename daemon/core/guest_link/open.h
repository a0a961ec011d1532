#pragma once
// Opening and joining a guest session: the host's invitation (a pairing code through the
// service, a text, or a short pairing window for a computer nearby), the guest's join, and the
// step that turns a completed guest pairing into a session with its first link.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "daemon/core/guest/session.h"
#include "daemon/core/node/node.h"

namespace marn::guest_link {

// A pairing code through the pairing service; the code follows in a "pairing_code" event.
struct ByCode {};
struct ByText {
  std::optional<std::uint64_t> seconds;
  std::optional<std::vector<AddrPort>> addresses;
};
struct Nearby {
  std::optional<std::uint64_t> seconds;
};
using GuestWay = std::variant<ByCode, ByText, Nearby>;

// Members left empty are written as null.
struct GuestInvitation {
  std::optional<std::string> pairing_id;
  std::optional<std::string> invitation;
  std::optional<std::uint64_t> seconds;
};

Result<GuestInvitation> create_guest_invitation(const node::Node& node, const GuestWay& way);

// The code as typed; overwritten with zeros once read.
struct JoinByCode {
  std::string code;
};
struct JoinByInvitation {
  std::string text;
};
struct JoinByShortId {
  std::string short_id;
};
struct JoinByAddresses {
  std::vector<AddrPort> addresses;
};
using GuestJoin = std::variant<JoinByCode, JoinByInvitation, JoinByShortId, JoinByAddresses>;

// The pairing id of the guest pairing started.
Result<std::string> join_guest(const node::Node& node, GuestJoin join);

// The session a completed guest pairing makes: attached to the pairing's connection, or
// linked by a task of its own when the pairing ran through the service.
Result<records::GuestInfo> guest_established(const node::Node& node, guest::PairingOutcome outcome);

}  // namespace marn::guest_link

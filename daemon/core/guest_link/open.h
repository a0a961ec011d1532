#pragma once
// Opening and joining a guest session: the host's invitation (a pairing code through the
// service, a text, or a short pairing window for a computer nearby), the guest's join, and the
// step that turns a completed guest pairing into a session with its first link (GuestLink,
// guest_link.h).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "daemon/common/addr_port.h"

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

}  // namespace marn::guest_link

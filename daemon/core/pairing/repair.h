#pragma once
// Re-pairing a device whose key changed: a pairing marked with the old device hands that
// device's place over to the new identity when it succeeds (Pairing::repair_device).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "daemon/common/addr_port.h"

namespace marn::pairing {

// The ways of starting a re-pairing that this node can take.
struct RepairVia {
  struct Invitation {
    std::string text;
  };
  struct Addresses {
    std::vector<AddrPort> list;
  };
  struct ShortId {
    std::string short_id;
  };
  // A pairing code typed by the user; overwritten with zeros once used.
  struct Code {
    std::string text;
  };
  // Offers a pairing code.
  struct CreateCode {};
  // Opens the pairing window for the device.
  struct OpenWindow {
    std::optional<std::uint64_t> seconds;
  };
  // Opens the window for the device together with an invitation.
  struct CreateInvitation {
    std::optional<std::uint64_t> seconds;
    std::optional<std::vector<AddrPort>> addresses;
  };
  std::variant<Invitation, Addresses, ShortId, Code, CreateCode, OpenWindow, CreateInvitation> way;
};

}  // namespace marn::pairing

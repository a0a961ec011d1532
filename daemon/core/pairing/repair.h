#pragma once
// Re-pairing a device whose key changed: a pairing marked with the old device hands that
// device's place over to the new identity when it succeeds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/node/node.h"
#include "daemon/core/records/pairing_started.h"

namespace marn::pairing {

// Replaces an earlier mark of the same pairing.
void mark_repair(const node::Node& node, std::string_view pairing_id, const DeviceId& old_id);

// The replaced device, when the take-over happened. `known`: the new id was paired before
// the pairing began. Drops the mark in every case; reports no failure.
boost::asio::awaitable<std::optional<DeviceId>> finish_repair(node::Node node, std::string pairing_id, DeviceId new_id,
                                                              bool known);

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

// Starts a pairing that replaces the paired device `id` when it succeeds: a dial marked as
// re-pairing it, or a window that expects it. The unknown-device error for an id that is not
// paired; errors of the started operation unchanged, with nothing marked.
Result<records::RepairStarted> repair_device(const node::Node& node, const DeviceId& id, RepairVia via);

}  // namespace marn::pairing

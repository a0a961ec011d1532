#pragma once
// The addresses two devices exchange through the pairing service to reach each other: what
// this computer offers, and which of the other device's are worth a dial or a punch.
#include <optional>
#include <vector>

#include "daemon/common/addr_port.h"
#include "daemon/rendezvous/client.h"

namespace marn::reach {

using rendezvous::ServiceCandidate;

// Both the list this computer offers and the one it acts on from the other device.
inline constexpr std::size_t kMostCandidates = 8;

// The public address the reflector saw (marked reflexive), then the listening addresses;
// each address once, at most kMostCandidates. The router's mapped address is not offered
// here; invitations and connection details offer it.
std::vector<ServiceCandidate> offered_candidates(const std::optional<AddrPort>& reflexive,
                                                 const std::vector<AddrPort>& listening);

// An address a datagram can be sent to: not unspecified, multicast or broadcast, port not 0.
// An IPv4-mapped IPv6 address is judged as the IPv4 address it holds.
bool is_dialable(const AddrPort& address);
// The other device's list is outside input: the dialable ones in their order, at most
// kMostCandidates.
std::vector<ServiceCandidate> usable_candidates(std::vector<ServiceCandidate> received);

}  // namespace marn::reach

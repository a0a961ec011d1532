#pragma once
// The address reflector's exchange (a STUN Binding request and its success answer, RFC 5389),
// shared by everything that asks a reflector where its socket is seen from. Pure bytes: the
// sending and waiting belong to the caller.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "daemon/common/addr_port.h"

namespace marn::reflect {

using TransactionId = std::array<std::uint8_t, 12>;

inline constexpr std::size_t kRequestSize = 64;

// A Binding request padded to 64 bytes (a PADDING attribute of 40 zero bytes), so that the
// answer is never larger than what was asked of the reflector's link.
std::array<std::uint8_t, kRequestSize> binding_request(const TransactionId& id);

// The reflexive address of a Binding success answer to the request `id`; nothing for every
// datagram that is not exactly that (the first XOR-MAPPED-ADDRESS decides).
std::optional<AddrPort> parse_response(std::span<const std::uint8_t> answer, const TransactionId& id);

}  // namespace marn::reflect

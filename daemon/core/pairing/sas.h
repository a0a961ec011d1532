#pragma once
// The pairing hashes and the six-digit verification code. Pure functions over 32-byte values:
// both daemons of one pairing must pass the same values in the same order to agree.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/common/ids.h"

namespace marn::pairing::sas {

using Bytes32 = std::array<std::uint8_t, 32>;

// The joiner's pledge to its nonce, sent before it sees the inviter's.
Bytes32 commitment(const Bytes32& joiner_nonce, const DeviceId& joiner, const DeviceId& inviter);
// Binds the TLS session (its exported value), both ids and both nonces; joiner first.
Bytes32 transcript_hash(const Bytes32& exporter, const DeviceId& joiner, const DeviceId& inviter,
                        const Bytes32& joiner_nonce, const Bytes32& inviter_nonce);
// What a pairing that ends in a guest session uses in place of the transcript.
Bytes32 guest_transcript(const Bytes32& transcript);
// Six ASCII digits, leading zeros kept. Note the order: inviter first.
std::string verification_code(const Bytes32& transcript, const DeviceId& inviter, const DeviceId& joiner);
// "123 456" for a six-digit code; any other text comes back as it is.
std::string display(std::string_view code);

}  // namespace marn::pairing::sas

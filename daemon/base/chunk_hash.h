#pragma once
// The hash that names one chunk of a file: the sender lists it, the receiver checks it.
#include <cstdint>
#include <span>

#include "daemon/base/blake3.h"

namespace marn {

inline blake3::Hash hash_chunk(std::span<const std::uint8_t> bytes) { return blake3::hash(bytes); }

}  // namespace marn

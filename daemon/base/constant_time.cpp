/*
 * Compares equal-sized spans with sodium_memcmp; two empty ones are equal without calling it.
 */
#include "daemon/base/constant_time.h"

#include <sodium.h>

namespace marn {

bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace marn

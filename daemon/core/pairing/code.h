#pragma once
// Pairing by a short code through the pairing service. One side offers a code (one at a time)
// and waits for the other; the other types the code and joins. Both waits run as tasks of
// their own, report through pairing events and end in the pairing's final steps, with the
// service's relay carrying the last messages (Pairing::create_pairing_code,
// Pairing::pair_with_code).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace marn::pairing {

// The active code as "get_pairing_code" shows it; code, link and seconds_left are absent
// until the service has created the code.
struct PairingCodeInfo {
  std::string pairing_id;
  std::optional<std::string> code;
  std::optional<std::string> link;
  std::optional<std::uint64_t> seconds_left;
};

// Whole seconds left of a code granted `lifetime` at `known_at`, rounded up to the second
// from whole milliseconds; 0 once it has run out.
std::uint64_t code_seconds_left(std::chrono::milliseconds lifetime, std::chrono::steady_clock::time_point known_at,
                                std::chrono::steady_clock::time_point now);

}  // namespace marn::pairing

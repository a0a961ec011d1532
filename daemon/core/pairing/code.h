#pragma once
// Pairing by a short code through the pairing service. One side offers a code (one at a time)
// and waits for the other; the other types the code and joins. Both waits run as tasks of
// their own, report through pairing events and end in the pairing's final steps, with the
// service's relay carrying the last messages.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/node/node.h"
#include "daemon/rendezvous/client.h"

namespace marn::pairing {

// The active code as "get_pairing_code" shows it; code, link and seconds_left are absent
// until the service has created the code.
struct PairingCodeInfo {
  std::string pairing_id;
  std::optional<std::string> code;
  std::optional<std::string> link;
  std::optional<std::uint64_t> seconds_left;
};

// Withdraws the earlier code, if any, and starts a new one; the code follows in a
// "pairing_code" event.
Result<std::string> create_pairing_code(const node::Node& node);
// A malformed code fails at once, and nothing starts. The text is overwritten with zeros.
Result<std::string> pair_with_code(const node::Node& node, std::string& code);
std::optional<PairingCodeInfo> pairing_code(const node::Node& node);
// not_found when no code is active; the withdrawn pairing is reported as cancelled.
Result<void> cancel_pairing_code(const node::Node& node);
// Withdraws the active code when it is the pairing `pairing_id`'s; false when it is not.
bool cancel_pairing_code_of(const node::Node& node, std::string_view pairing_id);

// Ends the code on offer and the joins not yet in their final steps with pairing_service_off,
// once the settings have switched the service off.
void end_code_pairings_without_service(const node::Node& node);

// Whole seconds left of a code granted `lifetime` at `known_at`, rounded up to the second
// from whole milliseconds; 0 once it has run out.
std::uint64_t code_seconds_left(std::chrono::milliseconds lifetime, std::chrono::steady_clock::time_point known_at,
                                std::chrono::steady_clock::time_point now);

// The final steps of a pairing whose code handshake is done; they report their own end.
boost::asio::awaitable<void> finish_code_pairing(node::Node node, std::string pairing_id,
                                                 rendezvous::JoinedPairing joined);

}  // namespace marn::pairing

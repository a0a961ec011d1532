#pragma once
// What every TLS session of the layer offers, by name.
#include <string>
#include <vector>

namespace marn::quic {

// The TLS 1.3 cipher suites and key-exchange groups, in order of preference; the
// sessions' priority string is made from the same list.
std::vector<std::string> cipher_suites();
std::vector<std::string> key_exchange_groups();

}  // namespace marn::quic

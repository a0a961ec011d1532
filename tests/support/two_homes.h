#pragma once
// Two home networks on the internet, in network namespaces (root only). Each home is a
// computer's local network behind its own router, which translates addresses with nftables
// masquerade and drops what arrives unasked; the "internet" namespace routes between the two
// routers and holds the services: coturn's turnserver as the address reflector, and whatever
// the test listens on at kServices. A translator can be made symmetric: a new outside port
// for every destination. Everything is removed again with the object.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/netns.h"

namespace marn::test {

class TwoHomes {
public:
  static constexpr const char* kServices = "81.2.3.3";
  static constexpr const char* kReflector = "81.2.3.3:3478";

  struct Home {
    std::string lan, router;  // namespace names
    std::string host;         // the computer's address in its local network
    std::string outside;      // the router's address on the internet
  };

  static std::vector<std::string> programs() { return {"ip", "nft", "turnserver"}; }

  // `symmetric_b`: home b's translator gives every destination a port of its own.
  // `service_port`: a TCP port of the internet namespace that each computer reaches as
  // 127.0.0.1 with the same port, so that a plain ws:// service URL serves from any home.
  TwoHomes(const std::filesystem::path& dir, std::uint16_t service_port, bool symmetric_b = false);
  ~TwoHomes();
  TwoHomes(const TwoHomes&) = delete;
  TwoHomes& operator=(const TwoHomes&) = delete;

  // Bytes the internet namespace counted: sent to and from the service port, and UDP that it
  // routed between the two homes.
  std::uint64_t service_bytes() const;
  std::uint64_t routed_udp_bytes() const;

  Home a, b;
  std::string internet;

private:
  std::uint64_t counter(const std::string& name) const;

  std::filesystem::path dir_;
  std::uint16_t service_port_;
  std::unique_ptr<Background> turnserver_;
};

}  // namespace marn::test

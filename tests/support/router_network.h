#pragma once
// A home network in three network namespaces (root only): the computer's local network, the
// router, and the internet side. The router does NAT with nftables and runs miniupnpd, which
// answers NAT-PMP and PCP on port 5351; the internet side runs coturn's turnserver as a plain
// STUN server. Everything is removed again with the object.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/netns.h"

namespace marn::test {

// coturn's turnserver as a plain STUN server on `ip` port 3478 in the namespace, its files in
// `dir`; stopped with the object.
std::unique_ptr<Background> start_stun_server(const std::string& netns, const std::string& ip,
                                              const std::filesystem::path& dir);

class RouterNetwork {
public:
  static constexpr const char* kLanRouter = "192.168.77.1";
  static constexpr const char* kLanHost = "192.168.77.2";
  static constexpr const char* kWanRouter = "81.2.3.1";  // public, but only inside these namespaces
  static constexpr const char* kWanPeer = "81.2.3.2";
  static constexpr const char* kReflector = "81.2.3.2:3478";

  // The programs it needs, for a skip message when one is missing.
  static std::vector<std::string> programs() { return {"ip", "nft", "miniupnpd", "natpmpc", "turnserver"}; }

  explicit RouterNetwork(const std::filesystem::path& dir);
  ~RouterNetwork();
  RouterNetwork(const RouterNetwork&) = delete;
  RouterNetwork& operator=(const RouterNetwork&) = delete;

  // Runs a program in a namespace; its output and error text.
  static std::string in_netns(const std::string& netns, std::vector<std::string> argv, int* status = nullptr);
  // Whether the router answers NAT-PMP as users' clients see it (natpmpc), within `limit`.
  bool router_answers(std::chrono::milliseconds limit) const;
  // The router's port forwards as its rule set shows them now.
  std::string forwards() const;
  std::string router_log() const;

  std::string lan, router, wan;

private:
  std::filesystem::path dir_;
  std::unique_ptr<Background> miniupnpd_;
  std::unique_ptr<Background> turnserver_;
};

}  // namespace marn::test

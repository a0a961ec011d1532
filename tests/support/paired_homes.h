#pragma once
// Two paired marn-cored processes, each in its own home network of TwoHomes, with the test
// pairing service on the internet between them (root only). They pair by code through the
// service, so neither knows an address of the other that it could dial. The send queue's
// internet look runs every kLookEvery seconds, at the same moments on both sides.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/daemon_process.h"
#include "tests/support/pairing_service.h"
#include "tests/support/two_homes.h"

namespace marn::test {

class PairedHomes {
public:
  static constexpr std::uint16_t kServicePort = 18443;
  static constexpr const char* kLookEvery = "30";

  struct Computer {
    std::filesystem::path data;
    std::filesystem::path downloads;
    std::string device_id;
    std::unique_ptr<DaemonProcess> daemon;
  };

  // The programs it needs, and root: a reason to skip, or none.
  static std::optional<std::string> missing();
  // The test pairing service on the homes' internet, at kServicePort.
  static std::unique_ptr<PairingService> service_on(const TwoHomes& homes);
  // What makes a daemon in a home use that service and the reflector, and reach out over the
  // internet.
  static Json internet_settings();

  // Builds the homes below `root`, pairs the two and stops them; `symmetric_b` as for TwoHomes.
  PairedHomes(const std::filesystem::path& root, bool symmetric_b);
  ~PairedHomes();

  // Starts the computer's daemon in its home and waits for "ready".
  void start(Computer& side);
  // Sends `source` through a's queue to b; the transfer id.
  std::string queue_send(const std::filesystem::path& source);
  // Where b puts what it receives.
  std::filesystem::path receiving() const { return b.downloads / "Ondrix Marn"; }
  // The daemon's first "connect_updated" of `state` for the other computer, in at most three
  // look slots.
  std::optional<Json> connect_update(Computer& side, std::string_view state);

  Computer a, b;
  std::unique_ptr<TwoHomes> homes;
  std::unique_ptr<PairingService> service;

private:
  const TwoHomes::Home& home_of(const Computer& side) const { return &side == &a ? homes->a : homes->b; }
  const Computer& other(const Computer& side) const { return &side == &a ? b : a; }
};

}  // namespace marn::test

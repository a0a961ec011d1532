#pragma once
// Two real marn-cored processes on loopback that trust each other and know each other's
// address, as after a pairing, without pairing: each is started once to make its identity,
// the other is written into its trusted devices, and both are started again.
#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/daemon_process.h"

namespace marn::test {

// Where a side of a pair runs: its network namespace (none: this one) and the address it binds.
struct PairSite {
  std::string netns;
  std::string host = "127.0.0.1";
};

class TrustedPair {
public:
  struct Side {
    std::unique_ptr<DaemonProcess> daemon;
    std::filesystem::path data_dir;
    std::filesystem::path downloads;  // the downloads folder it was started with
    std::string device_id;
    std::string device_name;
    std::string address;  // "<host>:<port>"
    DaemonProcess::Place place;
  };

  using Where = PairSite;

  // Below `root`, which must exist: the data folders and downloads folders of "a" and "b".
  // `extra` goes to both command lines.
  explicit TrustedPair(const std::filesystem::path& root, const std::vector<std::string>& extra = {},
                       const std::array<Where, 2>& where = {});

  Side& a() { return sides_[0]; }
  Side& b() { return sides_[1]; }

  // Each side takes what the other sends without asking.
  void accept_automatically();

  // Kills the side's daemon with SIGKILL, as a crash would, and waits for it to end.
  void kill(Side& side);
  // Starts the side's daemon again on its data folder and its port, so the other side's
  // address for it still holds; `extra` goes after the pair's own arguments.
  void start(Side& side, const std::vector<std::string>& extra = {});

private:
  std::array<Side, 2> sides_;
  std::vector<std::string> extra_;
};

// Pairs two running daemons by an invitation that `window` makes and `joiner` uses, both
// approving and confirming, as users do; each keeps the pair secret. The failures are test
// failures.
void pair_by_invitation(DaemonProcess& window, DaemonProcess& joiner);
// The same by a code that `inviter` offers through its pairing service and `joiner` types;
// both must have the service set.
void pair_by_code(DaemonProcess& inviter, DaemonProcess& joiner);

// Bytes of `size` that differ from chunk to chunk and from `seed` to seed, so that a piece
// received twice or in the wrong place shows.
std::string patterned_bytes(std::size_t size, unsigned seed = 0);

}  // namespace marn::test

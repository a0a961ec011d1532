#pragma once
// One queued send between the two daemons of a trusted pair while either daemon is killed
// with SIGKILL at random moments and started again, and the checks that the send still ends
// whole and exactly once. Shared by the end-to-end suite (small data) and a benchmark (large).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/trusted_pair.h"

namespace marn::test {

struct KillPlan {
  std::uint32_t seed = 1;
  int rounds = 10;
  // Each kill comes between these times after the receiver has reported data under way in
  // the send's current attempt (at once when the send has ended).
  std::chrono::milliseconds earliest{100};
  std::chrono::milliseconds latest{1500};
  // After a kill of the receiver the sender's running attempt lasts until its connection's
  // idle time-out (30 s): false kills and restarts the sender as well, which ends it at once.
  bool sender_waits_out_receiver = true;
  // For the send to end after the last restart.
  std::chrono::milliseconds finish_limit{60'000};
};

struct KillRound {
  char side = 'a';  // 'a' the sender, 'b' the receiver
  std::chrono::milliseconds after{0};
  bool sender_too = false;  // the sender was killed and restarted right after the receiver
  // The receiver's highest "bytes_done" reported for the transfer before the kill, and the
  // "resumed_bytes" its next receive attempt started from (nothing seen: none came).
  std::uint64_t received = 0;
  std::optional<std::uint64_t> resumed_at;
};

struct KillReport {
  std::string transfer_id;
  std::vector<KillRound> rounds;
  // What did not hold, one line each; empty when the send ended whole and exactly once.
  std::vector<std::string> faults;
  std::chrono::milliseconds total{0};
  // Bytes received again: over every kill with a resumed attempt, received minus resumed_at.
  std::uint64_t resent() const;
};

// Queues `sources` (files or folders) from side a to side b, which must take it without
// asking, kills and restarts sides by the seeded plan, then waits for the end and checks:
// after each kill of the sender, every stored job file of its queue parses; after each kill
// of the receiver, every file in its receiving folder outside the staging folder is a whole
// copy of its source; at the end, the receiving folder holds exactly the sources, byte for
// byte, no staging is left, both sides recorded the transfer completed, the sender's stored
// queue parses and the receiver's history holds the transfer once.
KillReport run_kill_rounds(TrustedPair& pair, const std::vector<std::filesystem::path>& sources, const KillPlan& plan);

}  // namespace marn::test

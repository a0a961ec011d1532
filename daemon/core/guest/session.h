#pragma once
// A guest session as the guest table holds it, what a guest pairing hands over, and the step
// a finished guest pairing sets off.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/async/async_mutex.h"
#include "daemon/async/clock.h"
#include "daemon/common/addr_port.h"
#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/guest/key.h"
#include "daemon/core/records/guest_info.h"
#include "daemon/quic/connection.h"

namespace marn::guest {

// One guest session. Dropping it zeroes its key.
struct Session {
  std::string session_id;
  records::GuestRole role = records::GuestRole::host;
  DeviceId device_id;
  std::string fingerprint;
  std::string name;
  std::string os;
  std::vector<AddrPort> addresses;
  bool dialer = false;  // this side makes the links; the other waits for them
  SessionKey key;
  records::GuestState state = records::GuestState::connecting;
  std::optional<records::PathKind> path;
  std::uint64_t created_at = 0;
  std::uint64_t expires_at = 0;
  std::optional<std::uint64_t> resume_until;
  std::vector<std::string> transfers;
  // Rebuilt at start-up: the transfers whose journals it took over.
  std::optional<std::vector<std::string>> restored_transfers;
  bool restored = false;
  std::optional<quic::Connection> link;
  std::uint64_t link_generation = 0;  // lets a watcher tell that its link was replaced
  std::int32_t running = 0;
  async::MonoTime last_active{};
  bool redialing = false;
  async::AsyncMutex send_lock;  // one send of the session at a time, in the order they waited

  records::GuestInfo info() const;
};

// What a completed guest pairing hands over.
struct PairingOutcome {
  DeviceId peer_id;
  std::string peer_name;
  std::string peer_os;
  std::vector<AddrPort> addresses;
  std::array<std::uint8_t, 32> transcript{};  // the pairing transcript; zeroed when dropped
  bool joiner = false;
  std::optional<SessionKey> pair_secret;
  std::optional<quic::Connection> connection;  // none when the pairing ran through the service

  PairingOutcome() = default;
  PairingOutcome(const PairingOutcome&) = default;
  PairingOutcome& operator=(const PairingOutcome&) = default;
  ~PairingOutcome();
};

// Steps of the guest sessions that lower concerns set off; every node is built with them.
struct GuestLinks {
  std::function<Result<records::GuestInfo>(PairingOutcome)> established;
};

}  // namespace marn::guest

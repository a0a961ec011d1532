#pragma once
// The pairing exchange: the commit-reveal opening of both sides over a message channel, and
// the final steps over any carrier of final messages (decision, codes, confirmation, saving),
// which the pairing runs (Pairing::complete_pairing_with_id).
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/async/clock.h"
#include "daemon/core/pairing/final_msg.h"
#include "daemon/core/pairing/sas.h"
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/wire/message.h"
#include "daemon/platform/secret_bytes.h"
#include "daemon/quic/connection.h"

namespace marn::pairing {

inline constexpr std::chrono::seconds kOpeningWait{10};
inline constexpr std::chrono::seconds kGuestAnnounceWait{10};
inline constexpr std::chrono::seconds kDecisionWait{310};
inline constexpr std::chrono::seconds kConfirmWindow{120};

// Peer messages of one pairing, one at a time in each direction.
class MessageChannel {
public:
  virtual ~MessageChannel() = default;
  virtual boost::asio::awaitable<Result<void>> send(const wire::Msg& msg) = 0;
  // Cancellable: a receive that loses against a deadline ends the pairing anyway.
  virtual boost::asio::awaitable<Result<wire::Msg>> recv() = 0;
};

// Both nonces of an opening; zeroed when dropped.
struct Nonces {
  sas::Bytes32 joiner{};
  sas::Bytes32 inviter{};
  Nonces() = default;
  Nonces(const Nonces&) = default;
  Nonces& operator=(const Nonces&) = default;
  ~Nonces();
};

// The joiner's opening: commitment, the inviter's nonce, the reveal.
boost::asio::awaitable<Result<Nonces>> joiner_opening(MessageChannel& channel, async::Clock& clock,
                                                      const DeviceId& joiner, const DeviceId& inviter, EntryPath entry);

struct InviterOpening {
  Nonces nonces;
  std::optional<EntryPath> entry;  // as the request named it
};

// The inviter's opening: the request, this side's nonce, the reveal checked against the
// commitment.
boost::asio::awaitable<Result<InviterOpening>> inviter_opening(MessageChannel& channel, async::Clock& clock,
                                                               const DeviceId& joiner, const DeviceId& inviter);

// What the final steps start from.
struct PairingStart {
  std::string peer_name;
  std::string peer_os;
  DeviceId peer_id;
  std::vector<AddrPort> addresses;
  sas::Bytes32 transcript{};
  PairingRole role = PairingRole::joiner;
  EntryPath entry = EntryPath::lan;
};

// Kept for the internet path once the pairing succeeds.
struct PairSecretGift {
  SecretBytes secret;  // 32 bytes
  std::optional<std::array<std::uint8_t, 16>> invitation_id;
};

struct FinalSteps {
  std::string pairing_id;
  PairingStart start;
  std::shared_ptr<FinalSender> sender;
  std::shared_ptr<FinalReceiver> receiver;
  bool guest = false;
  std::optional<PairSecretGift> pair_secret;
  // The connection the pairing ran over; a guest session keeps it as its first link.
  std::optional<quic::Connection> connection;
};

}  // namespace marn::pairing

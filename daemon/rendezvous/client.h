#pragma once
// The daemon's client of the pairing service: checking a typed code, creating a code and
// waiting for the other computer, joining with a typed code, and meeting a paired device in
// the service's mailboxes. A joined code pairing hands over two carriers of the final
// messages, served by a pump task on the pairing's connection. Failures leave as MarnError.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "daemon/async/channel.h"
#include "daemon/async/clock.h"
#include "daemon/async/one_shot.h"
#include "daemon/async/task.h"
#include "daemon/common/result.h"
#include "daemon/rendezvous/handshake.h"
#include "daemon/rendezvous/punch.h"
#include "daemon/rendezvous/transport.h"

namespace marn::rendezvous {

// What the node tells the service about this device.
struct ServiceContext {
  std::string url;
  HelloInput hello;  // the public address first, at most 8
  std::shared_ptr<const LocalIdentity> identity;
};

namespace pairing {
// An outgoing final message and the slot for the result of sending it.
struct Outgoing {
  struct Answer {
    async::OneShot<SignalResult<void>> shot;
    // An entry dropped unsent still ends its sender's wait.
    ~Answer() { shot.close(); }
  };
  Bytes sealed;
  std::unique_ptr<Answer> answer;
};
using Incoming = SignalResult<Bytes>;
inline constexpr std::size_t kOutgoingEntries = 4;
inline constexpr std::size_t kIncomingEntries = 8;
}  // namespace pairing

// Several tasks may send on one sender; each message goes out whole, in the order sealed.
class SealedSender {
public:
  SealedSender(Cipher cipher, async::BoundedChannel<pairing::Outgoing> queue, async::TaskHandle pump);
  ~SealedSender();  // closes the queue: the pump closes the connection and ends
  SealedSender(const SealedSender&) = delete;
  SealedSender& operator=(const SealedSender&) = delete;
  boost::asio::awaitable<Result<void>> send(FinalMsg message);

private:
  Cipher cipher_;
  async::BoundedChannel<pairing::Outgoing> queue_;
  async::TaskHandle pump_;
};

// Owned by one task.
class SealedReceiver {
public:
  SealedReceiver(Cipher cipher, async::BoundedChannel<pairing::Incoming> queue);
  ~SealedReceiver();
  SealedReceiver(const SealedReceiver&) = delete;
  SealedReceiver& operator=(const SealedReceiver&) = delete;
  boost::asio::awaitable<Result<FinalMsg>> recv();

private:
  Cipher cipher_;
  async::BoundedChannel<pairing::Incoming> queue_;
};

// A joined code pairing, for the node's final steps.
struct JoinedPairing {
  DeviceId peer;
  std::string name;
  std::string system;
  std::vector<AddrPort> addresses;
  Hash final_transcript{};
  PairingRole role = PairingRole::inviter;
  std::unique_ptr<SealedSender> sender;
  std::unique_ptr<SealedReceiver> receiver;
  std::array<std::uint8_t, 16> nonce{};
  Secret<32> signaling_secret;  // the new device's pair secret
};

struct Invitation {
  std::string display;
  std::string link;
  std::chrono::milliseconds ttl{0};
};

class SignalService;

// A created code waiting for the joiner; holds the open connection.
class Pending {
public:
  Invitation invitation() const;
  // Consumes the pending code.
  boost::asio::awaitable<Result<JoinedPairing>> wait(ServiceContext context) &&;

private:
  friend class SignalService;
  Pending(const SignalService& service, Conn conn, PairingCode code, std::chrono::milliseconds ttl);
  const SignalService* service_;
  Conn conn_;
  PairingCode code_;
  std::chrono::milliseconds ttl_;
  async::MonoTime created_mono_;
  async::WallTime created_wall_;
};

// An address of this device or of the peer offered to a meeting.
struct ServiceCandidate {
  AddrPort addr;
  bool reflexive = false;  // seen from outside, by the address reflector
  bool operator==(const ServiceCandidate&) const = default;
};

struct RendezvousRequest {
  std::string url;
  std::vector<ServiceCandidate> candidates;
  std::chrono::milliseconds limit{0};
  DeviceId own;
  DeviceId peer;
  Secret<32> pair_secret;
};

struct RendezvousResult {
  std::vector<ServiceCandidate> candidates;
  std::chrono::milliseconds start_delay{0};
  bool answering = false;
};

class SignalService {
public:
  static constexpr std::chrono::seconds kReplyTimeout{10};
  static constexpr std::chrono::seconds kPeerTimeout{20};
  static constexpr std::chrono::milliseconds kLongestTtl{600'000};

  // The clock and the executor outlive the service and every pump it starts.
  SignalService(async::Clock& clock, boost::asio::any_io_executor executor, TrustAnchors anchors = {});

  Result<void> check_code(std::string_view text) const;
  boost::asio::awaitable<Result<Pending>> create_code(std::string url) const;
  boost::asio::awaitable<Result<JoinedPairing>> join_code(std::string text, ServiceContext context) const;
  boost::asio::awaitable<Result<RendezvousResult>> rendezvous(RendezvousRequest request) const;

  async::Clock& clock() const { return clock_; }

private:
  friend class Pending;
  boost::asio::awaitable<SignalResult<Pending>> create(std::string url) const;
  boost::asio::awaitable<SignalResult<JoinedPairing>> join(std::string text, ServiceContext context) const;
  boost::asio::awaitable<SignalResult<JoinedPairing>> run_inviter(Pending& pending, const ServiceContext& context) const;
  boost::asio::awaitable<SignalResult<RendezvousResult>> meet(const RendezvousRequest& request) const;
  // The next "relay" of the other side within the limit.
  boost::asio::awaitable<SignalResult<Bytes>> next_relay(Conn& conn, std::chrono::nanoseconds limit) const;
  // Hands the connection to a pump and the ciphers to the carriers.
  JoinedPairing finish(Conn conn, Established established) const;

  async::Clock& clock_;
  boost::asio::any_io_executor executor_;
  TrustAnchors anchors_;
};

// The kind of one of this device's addresses in a meeting.
CandidateKind candidate_kind(const ServiceCandidate& candidate);

}  // namespace marn::rendezvous

#pragma once
// Hole-punch signalling: two paired devices that cannot reach each other tell each other
// their address candidates in sealed notes and agree on when both start punching.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "daemon/async/clock.h"
#include "daemon/rendezvous/mailbox.h"
#include "daemon/rendezvous/transport.h"

namespace marn::rendezvous::punch {

inline constexpr std::size_t kMostCandidates = 8;
inline constexpr std::uint32_t kStartInMs = 300;
inline constexpr std::uint32_t kLargestStartInMs = 5000;
inline constexpr std::uint32_t kMostAnswers = 3;
inline constexpr std::uint32_t kMostOffers = 3;

// Wall-clock milliseconds since 1970; 0 before it.
std::uint64_t now_unix_ms(const async::Clock& clock);

// One meeting, owned by the task that runs it.
struct Meeting {
  PairLink link;
  bool answering = false;  // this device's id is the smaller one
  std::uint64_t attempt = 0;
  std::vector<mailbox::Candidate> candidates;
  std::uint64_t last_note_ts = 0;
  std::uint32_t offers_sent = 0;
  std::uint32_t answers_sent = 0;
  std::optional<std::vector<mailbox::Candidate>> pending;
};

struct Outcome {
  std::vector<mailbox::Candidate> candidates;
  std::chrono::milliseconds start_delay{0};
  bool answering = false;
};

// Seals the message with the next note time and posts it to the peer's mailbox.
boost::asio::awaitable<SignalResult<void>> post(Conn& conn, Meeting& meeting, const PunchMsg& message,
                                                const async::Clock& clock);
// The own offer, as first posted and as posted again.
PunchMsg own_offer(const Meeting& meeting);
// Receives and answers until the meeting is agreed; the caller bounds it in time.
boost::asio::awaitable<SignalResult<Outcome>> wait_loop(Conn& conn, Meeting& meeting, const async::Clock& clock);

}  // namespace marn::rendezvous::punch

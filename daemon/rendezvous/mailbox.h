#pragma once
// Mailbox links of two paired devices and the sealed notes they leave each other at the
// service: only the two can name the mailboxes and read the notes, the service cannot alter
// them undetected, and a note is not taken twice within one meeting.
#include <array>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "daemon/common/addr_port.h"
#include "daemon/common/ids.h"
#include "daemon/rendezvous/crypto.h"
#include "daemon/rendezvous/errors.h"
#include "daemon/rendezvous/messages.h"

namespace marn::rendezvous {

enum class CandidateKind : std::uint8_t { lan, ipv6, forwarded_v4, reflexive };
inline constexpr std::array<std::string_view, 4> kCandidateKindNames = {"lan", "ipv6", "forwarded_v4", "reflexive"};

namespace mailbox {
// An address of a device offered to a meeting.
struct Candidate {
  CandidateKind kind = CandidateKind::lan;
  AddrPort addr;
  bool operator==(const Candidate&) const = default;
};
}  // namespace mailbox

// The body of every note: the hole-punch messages.
namespace punch_msg {
struct Offer {
  std::uint64_t attempt = 0;
  std::vector<mailbox::Candidate> candidates;
  bool operator==(const Offer&) const = default;
};
struct Answer {
  std::uint64_t attempt = 0;  // the offer answered
  std::uint64_t reply = 0;    // the answering side's own attempt
  std::vector<mailbox::Candidate> candidates;
  std::uint32_t start_in_ms = 0;
  bool operator==(const Answer&) const = default;
};
struct Ack {
  std::uint64_t attempt = 0;  // the reply acknowledged
  bool operator==(const Ack&) const = default;
};
}  // namespace punch_msg
using PunchMsg = std::variant<punch_msg::Offer, punch_msg::Answer, punch_msg::Ack>;

inline constexpr std::size_t kNoteSize = 1064;
inline constexpr std::size_t kNoteTextLimit = 1022;

class PairLink {
public:
  // From the pair secret of the two devices and their ids; the peer's derivation gives the
  // same link seen from the other side.
  static PairLink derive(std::span<const std::uint8_t, 32> pair_secret, const DeviceId& own, const DeviceId& peer);

  const MailboxId& inbox() const { return inbox_; }
  const MailboxId& outbox() const { return outbox_; }
  std::uint64_t newest_ts() const { return newest_ts_; }

  // A note for the peer's mailbox: {"v":1,"ts":ts, the members...}, padded and sealed.
  SignalResult<Bytes> seal_value(const nlohmann::ordered_json& members, std::uint64_t ts) const;
  SignalResult<Bytes> seal_value(const PunchMsg& message, std::uint64_t ts) const;
  // A note from this device's mailbox, newer than every note taken before.
  SignalResult<PunchMsg> open_value(std::span<const std::uint8_t> note);

private:
  MailboxId inbox_;
  MailboxId outbox_;
  Secret<32> send_key_;
  Secret<32> open_key_;
  std::uint64_t newest_ts_ = 0;
};

}  // namespace marn::rendezvous
